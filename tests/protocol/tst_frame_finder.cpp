// Frames found in the bytes of a line that another master polls: each row a stream of pieces and
// what each piece should be heard as, checked with the stream whole, cut in two at every
// position and fed byte by byte.

#include "protocol/frame_finder.h"
#include "support/frames.h"

#include <QTest>

#include <utility>
#include <vector>

using namespace orvane::protocol;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Bytes of a stream and what the finder should make of them: empty for bytes at which no frame
// begins (they are skipped), else the frame as describe() writes it.
struct Part
{
    QByteArray bytes;
    QString heard;
};
using Stream = QList<Part>;

QString describe(const HeardFrame &f)
{
    static const char *const kinds[] = {"read", "read", "exception", "query", "answer"};
    QString text = f.direction() == Direction::Request ? u"request "_s : u"reply "_s;
    text += QLatin1StringView(kinds[int(f.kind)]);
    if (f.paired())
        text += f.kind == HeardKind::AddressReply ? u" for the query"_s : u" for %1+%2"_s.arg(f.start()).arg(f.count());
    return text;
}

QByteArray readRequest(int address, int function, int start, int count)
{
    Frame8 f{std::uint8_t(address), std::uint8_t(function), std::uint8_t(start >> 8), std::uint8_t(start),
             std::uint8_t(count >> 8), std::uint8_t(count), 0, 0};
    sealRequest(f);
    return toByteArray(f);
}

// A read reply of `count` registers whose values tell them apart.
QByteArray reply(int address, int function, int count)
{
    std::vector<std::uint16_t> values;
    for (int r = 0; r < count; ++r)
        values.push_back(std::uint16_t(2000 + 100 * address + r));
    return toByteArray(readReply(std::uint8_t(address), std::uint8_t(function), values));
}

const QByteArray kQuery = QByteArray::fromHex("FA250200000199FE");

// A frame with what was skipped before it, as heard() writes it.
QString entry(const QString &heard, const QByteArray &bytes, const QByteArray &skipped)
{
    QString text = heard + u": "_s + QString::fromLatin1(bytes.toHex(' '));
    if (!skipped.isEmpty())
        text += u" after %1 skipped: %2"_s.arg(skipped.size()).arg(QString::fromLatin1(skipped.toHex(' ')));
    return text;
}

// The frames, and last the bytes skipped behind the last of them.
QStringList expectedOf(const Stream &stream)
{
    QStringList out;
    QByteArray skipped;
    for (const Part &p : stream) {
        if (p.heard.isEmpty()) {
            skipped += p.bytes;
            continue;
        }
        out << entry(p.heard, p.bytes, std::exchange(skipped, {}));
    }
    out << u"trailing %1"_s.arg(QString::fromLatin1(skipped.toHex(' ')));
    return out;
}

QString countsText(const HeardCounts &c)
{
    return u"bytes %1, skipped %2, requests %3, replies %4, unpaired %5"_s.arg(c.bytes).arg(c.skipped).arg(c.requests)
        .arg(c.replies).arg(c.unpairedReplies);
}

QString expectedCounts(const Stream &stream)
{
    HeardCounts c;
    for (const Part &p : stream) {
        c.bytes += std::uint64_t(p.bytes.size());
        if (p.heard.isEmpty())
            c.skipped += std::uint64_t(p.bytes.size());
        else if (p.heard.startsWith(u"request"))
            ++c.requests;
        else {
            ++c.replies;
            if (!p.heard.contains(u" for "))
                ++c.unpairedReplies;
        }
    }
    return countsText(c);
}

} // namespace

Q_DECLARE_METATYPE(Stream)

class TstFrameFinder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void streams_data()
    {
        QTest::addColumn<Stream>("stream");
        const QByteArray read8 = readRequest(1, 3, 0, 8);
        const QByteArray reply8 = reply(1, 3, 8);
        const QString req = u"request read"_s;
        const QString paired8 = u"reply read for 0+8"_s;
        QByteArray badCrc = reply8;
        badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);

        QTest::newRow("a request and its reply") << Stream{{read8, req}, {reply8, paired8}};
        QTest::newRow("glued: two modules, both functions")
            << Stream{{readRequest(3, 3, 0, 8), req}, {reply(3, 3, 8), paired8},
                      {readRequest(17, 4, 2, 4), req}, {reply(17, 4, 4), u"reply read for 2+4"_s}};
        QTest::newRow("24 registers") << Stream{{readRequest(1, 4, 0, 24), req}, {reply(1, 4, 24), u"reply read for 0+24"_s}};
        QTest::newRow("noise before a frame")
            << Stream{{QByteArray::fromHex("55AA03"), {}}, {read8, req}, {reply8, paired8}};
        QTest::newRow("a reply without its request: listening began mid-exchange")
            << Stream{{reply8, u"reply read"_s}, {read8, req}, {reply8, paired8}};
        QTest::newRow("an exception pairs with its request")
            << Stream{{readRequest(1, 3, 0, 25), req}, {withCrc("018302"), u"reply exception for 0+25"_s}};
        QTest::newRow("an exception with no request") << Stream{{withCrc("058401"), u"reply exception"_s}};
        QTest::newRow("the address query and its answer")
            << Stream{{kQuery, u"request query"_s}, {withCrc("05250105"), u"reply answer for the query"_s}};
        QTest::newRow("the query's answer, whatever its bytes")
            << Stream{{kQuery, u"request query"_s}, {withCrc("3F0000AA"), u"reply answer for the query"_s}};
        QTest::newRow("an answer with no query before it") << Stream{{withCrc("05250105"), u"reply answer"_s}};
        QTest::newRow("a CRC that fails") << Stream{{read8, req}, {badCrc, {}}, {read8, req}, {reply8, paired8}};
        QTest::newRow("a byte count that does not fit the request")
            << Stream{{read8, req}, {reply(1, 3, 4), u"reply read"_s}};
        QTest::newRow("a reply from another address") << Stream{{read8, req}, {reply(2, 3, 8), u"reply read"_s}};
        QTest::newRow("a reply of the other function") << Stream{{read8, req}, {reply(1, 4, 8), u"reply read"_s}};
        QTest::newRow("a reply pairs once") << Stream{{read8, req}, {reply8, paired8}, {reply8, u"reply read"_s}};
        QTest::newRow("a request asked again after no reply")
            << Stream{{read8, req}, {read8, req}, {reply8, paired8}};
        QTest::newRow("a request to nobody, then the next module's")
            << Stream{{readRequest(9, 3, 0, 8), req}, {read8, req}, {reply8, paired8}};
        // A byte count is even, so 8 bytes whose third byte is 3 are a request (start 0x0300).
        QTest::newRow("byte count 3 would make 8 bytes: a request")
            << Stream{{readRequest(1, 3, 0x0300, 1), req}};
        // 01 03 02 00 00 B8 44 00: a request for 184 registers at 512, and also, in its first
        // seven bytes, a good reply of one register.
        const QByteArray ambiguous = QByteArray::fromHex("0103020000B84400");
        QTest::newRow("two lengths good, nothing asked: the request") << Stream{{ambiguous, u"request read"_s}};
        QTest::newRow("two lengths good, one register asked: its reply")
            << Stream{{readRequest(1, 3, 0, 1), req}, {ambiguous.first(7), u"reply read for 0+1"_s},
                      {ambiguous.sliced(7), {}}};
        QTest::newRow("a frame cut off at the end") << Stream{{read8, req}, {reply8.first(10), {}}};
        // 01 03 FA could begin a reply of 255 bytes: the frames behind wait for it, and are
        // still found once it cannot be.
        QTest::newRow("a broken reply between two exchanges")
            << Stream{{read8, req}, {reply8, paired8}, {read8, req}, {badCrc, {}}, {read8, req}, {reply8, paired8}};
        QTest::newRow("noise that could begin the longest reply")
            << Stream{{QByteArray::fromHex("0103FA"), {}}, {read8, req}, {reply8, paired8}};
    }
    void streams()
    {
        QFETCH(Stream, stream);
        QByteArray bytes;
        for (const Part &p : stream)
            bytes += p.bytes;

        // The cuts: none, in two at every position, and after every byte.
        std::vector<std::vector<qsizetype>> cuts{{}};
        for (qsizetype at = 1; at < bytes.size(); ++at)
            cuts.push_back({at});
        std::vector<qsizetype> everyByte;
        for (qsizetype at = 1; at < bytes.size(); ++at)
            everyByte.push_back(at);
        cuts.push_back(everyByte);

        for (const auto &cut : cuts) {
            FrameFinder finder;
            QStringList heard;
            const auto take = [&](const std::vector<HeardFrame> &frames) {
                for (const HeardFrame &f : frames) {
                    QVERIFY(crcMatches(f.bytes));
                    QCOMPARE(f.before.first.size(), std::size_t(f.before.count));
                    heard << entry(describe(f), toByteArray(f.bytes), toByteArray(f.before.first));
                }
            };
            qsizetype from = 0;
            for (qsizetype i = 0; i <= qsizetype(cut.size()); ++i) {
                const qsizetype to = i < qsizetype(cut.size()) ? cut[std::size_t(i)] : bytes.size();
                take(finder.feed(bytesOf(bytes.sliced(from, to - from))));
                QVERIFY(finder.buffered() < kLongestHeardFrame);
                from = to;
            }
            take(finder.flush());
            QCOMPARE(finder.skipped().count, std::uint64_t(finder.skipped().first.size()));
            heard << u"trailing %1"_s.arg(QString::fromLatin1(toByteArray(finder.takeSkipped().first).toHex(' ')));
            QCOMPARE(finder.skipped().count, 0u);
            const QString where = cut.size() == 1 ? u"cut at %1"_s.arg(cut[0]) : u"%1 cuts"_s.arg(cut.size());
            QVERIFY2(heard == expectedOf(stream), qPrintable(where + u": "_s + heard.join(u" | "_s)));
            QCOMPARE(countsText(finder.counts()), expectedCounts(stream));
            QCOMPARE(finder.buffered(), 0u);
        }
    }

    // A long stretch without a frame (a line heard at the wrong rate) keeps only its first bytes;
    // taken, the next frame counts from there.
    void a_long_stretch_keeps_its_first_bytes()
    {
        FrameFinder finder;
        const QByteArray noise(1000, char(0x55));
        QVERIFY(finder.feed(bytesOf(noise)).empty());
        QCOMPARE(finder.skipped().count, std::uint64_t(1000 - finder.buffered()));
        QCOMPARE(finder.skipped().first, Bytes(kLongestHeardFrame, 0x55));
        const Skipped taken = finder.takeSkipped();
        QCOMPARE(taken.count, std::uint64_t(1000 - finder.buffered()));
        const std::size_t held = finder.buffered();
        const std::vector<HeardFrame> frames = finder.feed(bytesOf(readRequest(1, 3, 0, 8)));
        QCOMPARE(frames.size(), 1u);
        QCOMPARE(frames[0].before.count, std::uint64_t(held));
        QCOMPARE(finder.counts().skipped, 1000u);
    }
};

QTEST_APPLESS_MAIN(TstFrameFinder)
#include "tst_frame_finder.moc"
