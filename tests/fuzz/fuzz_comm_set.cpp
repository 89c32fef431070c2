// The reader of comm.set on arbitrary content, and the one property that matters to a user:
// whatever a save wrote, or a hand-edited line with blanks and any line end, reads back as the
// port and rate it holds.

#include "fuzz_check.h"
#include "serial/settings_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

using namespace orvane;

namespace {

std::unique_ptr<QTemporaryDir> folder;

bool same(StoredPort a, StoredPort b) { return a.port == b.port && a.rate == b.rate; }

QByteArray blanks(FuzzedDataProvider &in)
{
    QByteArray out;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
        out += in.ConsumeBool() ? ' ' : '\t';
    return out;
}

QByteArray pick(FuzzedDataProvider &in, std::initializer_list<const char *> choices)
{
    const auto *it = choices.begin() + in.ConsumeIntegralInRange<std::size_t>(0, choices.size() - 1);
    return QByteArray(*it);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = std::make_unique<QTemporaryDir>();
    FUZZ_CHECK(folder->isValid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const StoredPort any = parseCommSet(raw);
    // Whatever was read is stored again as the save would write it, and reads back unchanged.
    FUZZ_CHECK(same(parseCommSet(QByteArray::number(any.port) + ',' + QByteArray::number(any.rate) + "\r\n"), any));

    FuzzedDataProvider in(data, size);
    const StoredPort wanted{in.ConsumeIntegral<std::int16_t>(), in.ConsumeIntegral<std::int32_t>()};
    const QByteArray port = QByteArray::number(wanted.port);
    const QByteArray rate = QByteArray::number(wanted.rate);

    FUZZ_CHECK(same(parseCommSet(port + ',' + rate + "\r\n"), wanted));

    // A hand-edited line: blanks around each number, a comma or a line end between them, and
    // after the second one any line end, a comma or the end of the file, then anything.
    QByteArray line = blanks(in) + port + blanks(in);
    line += pick(in, {",", "\r\n", "\n", "\r"});
    line += blanks(in) + rate + blanks(in);
    const QByteArray end = pick(in, {"\r\n", "\n", "\r", ",", ""});
    line += end;
    // The save syncs the file to disk, which is slow: one input in 256 is plenty.
    const bool roundTrip = in.ConsumeIntegral<std::uint8_t>() == 0xA5;
    if (!end.isEmpty())
        line += QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());
    FUZZ_CHECK(same(parseCommSet(line), wanted));

    // Now and then through a real file, written by the save itself.
    if (roundTrip) {
        const QString path = folder->filePath(QStringLiteral("comm.set"));
        FUZZ_CHECK(writeCommSet(path, wanted.port, wanted.rate));
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly));
        FUZZ_CHECK(file.readAll() == port + ',' + rate + "\r\n");
        FUZZ_CHECK(same(readCommSet(path), wanted));
    }
    return 0;
}
