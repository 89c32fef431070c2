#include "serial/settings_file.h"

#include "protocol/numeric.h"
#include "serial/config_folder.h"

#include <QFile>
#include <QSaveFile>

#include <limits>

namespace orvane {

namespace {

// The line is a few bytes; a huge file is not read past what could still be its first line.
constexpr qint64 kReadLimit = 64 * 1024;

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// One field: up to a comma or a line end. Moves pos past the separator (CR LF counts as one).
QByteArray nextField(const QByteArray &content, qsizetype &pos)
{
    const qsizetype start = pos;
    while (pos < content.size() && content[pos] != ',' && !isLineEnd(content[pos]))
        ++pos;
    QByteArray field = content.mid(start, pos - start);
    if (pos < content.size()) {
        const char sep = content[pos++];
        if (sep == '\r' && pos < content.size() && content[pos] == '\n')
            ++pos;
    }
    return field;
}

template <typename Int>
Int fieldValue(const QByteArray &field)
{
    // A stored number is whole; a fraction is rounded as an assignment to a whole field would.
    const auto whole = protocol::roundedHalfEven(std::string_view(field.constData(), size_t(field.size())));
    if (!whole || *whole < std::numeric_limits<Int>::min() || *whole > std::numeric_limits<Int>::max())
        return 0;
    return static_cast<Int>(*whole);
}

} // namespace

StoredPort parseCommSet(const QByteArray &content)
{
    qsizetype pos = 0;
    const QByteArray first = nextField(content, pos);
    const QByteArray second = nextField(content, pos);
    return {fieldValue<std::int16_t>(first), fieldValue<std::int32_t>(second)};
}

StoredPort readCommSet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseCommSet(file.read(kReadLimit));
}

bool writeCommSet(const QString &path, std::int16_t port, std::int32_t rate, bool makeFolder)
{
    if (makeFolder && !makeFolderFor(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray line = QByteArray::number(port) + ',' + QByteArray::number(rate) + "\r\n";
    if (file.write(line) != line.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace orvane
