/*
 * Checks one simulated module and the burst adapter that stands in for a serial adapter's timer.
 * The module checks feed byte chunks through the local feed helper and compare the concatenated
 * replies as hex. They cover reads with functions 3 and 4, exceptions and the address query. They
 * also cover recovery after bad CRCs, garbage and split frames, fault settings that spoil the
 * first replies, line silence discarding a partial frame, and seeded readings that drift within
 * bounds. The burst checks put single bytes in at given millisecond times and count what each take
 * returns.
 */
#include "sim/burst.h"
#include "sim/module.h"
#include "support/frames.h"

#include <QTest>

using namespace orvane;
using namespace orvane::sim;
using namespace orvane::test;

namespace {

// Address 5, register 0 pinned to -1.00, register 1 to 45.50, register 9 to 0x1234, channel 2 faulty.
ModuleSetup fixtureSetup()
{
    ModuleSetup setup;
    setup.address = 5;
    // 0xFF9C is -100 as a 16-bit two's complement word, so the value is in hundredths: -1.00.
    setup.pinned[0] = 0xFF9C;
    // 4550 hundredths reads as 45.50.
    setup.pinned[1] = 4550;
    setup.pinned[9] = 0x1234;
    // Index 1 is channel 2, which the "fault channel 2" row reads back as FFFF in registers 2 and
    // 3.
    setup.faulty[1] = true;
    setup.seed = 7;
    return setup;
}

// Returns the bytes of every reply the module makes to one chunk, concatenated; an empty array
// when nothing is answered.
QByteArray feed(Module &module, const QByteArray &bytes)
{
    QByteArray out;
    for (const Reply &reply : module.receive(bytesOf(bytes)))
        out += toByteArray(reply.bytes);
    return out;
}

} // namespace

class TstSimCore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        // Each chunk is handed to the module as one read from the line; the replies are concatenated.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QByteArray>("replies");

        // read01 and reply01 are reused by the framing rows below, so those rows all expect the
        // same answer to registers 0 and 1.
        const QByteArray read01 = withCrc("050300000002");
        const QByteArray reply01 = withCrc("050304FF9C11C6");
        QTest::newRow("fn 3, negative pinned value") << QList{read01} << reply01;
        QTest::newRow("fn 4") << QList{withCrc("050400000002")} << withCrc("050404FF9C11C6");
        QTest::newRow("fault channel 2") << QList{withCrc("050300020002")} << withCrc("050304FFFFFFFF");
        // Registers 8 to 10 give 0, then pinned 0x1234 for register 9, then 0.
        QTest::newRow("registers above 7 read 0 unless pinned")
            << QList{withCrc("050300080003")} << withCrc("050306000012340000");
        QTest::newRow("last register") << QList{withCrc("050300170001")} << withCrc("0503020000");
        // Function 6 is not served: the reply sets the high bit of the function (0x86) and carries
        // exception 01.
        QTest::newRow("fn 6: exception 01") << QList{withCrc("050600000001")} << withCrc("058601");
        QTest::newRow("count 0: exception 02") << QList{withCrc("050300000000")} << withCrc("058302");
        QTest::newRow("beyond register 23: exception 02") << QList{withCrc("050300170002")} << QByteArray::fromHex("0583028130");
        // 0x19 is 25 registers, one more than the 24 the module holds (0 to 23).
        QTest::newRow("25 registers: exception 02") << QList{withCrc("050400000019")} << withCrc("058402");
        // A start of 0x0100 is rejected even though its low byte would be register 0.
        QTest::newRow("start high byte: exception 02") << QList{withCrc("050301000001")} << withCrc("058302");
        QTest::newRow("address query") << QList{QByteArray::fromHex("FA250200000199FE")} << QByteArray::fromHex("05250105D0B0");
        QTest::newRow("other address") << QList{withCrc("020300000002")} << QByteArray();
        QTest::newRow("broadcast") << QList{withCrc("000300000002")} << QByteArray();
        // The query address 0xFA is answered only for function 0x25; a read to it gets silence.
        QTest::newRow("other function to the query address") << QList{withCrc("FA0300000001")} << QByteArray();

        QByteArray badCrc = read01;
        // Flipping the low bit of the last CRC byte makes the frame fail its check; the next row
        // shows the module still answers a good frame after it.
        badCrc[7] = char(badCrc[7] ^ 0x01);
        QTest::newRow("bad CRC") << QList{badCrc} << QByteArray();
        QTest::newRow("bad CRC, then a good frame") << QList{badCrc, read01} << reply01;
        QTest::newRow("garbage before a frame") << QList{QByteArray::fromHex("00FF13") + read01} << reply01;
        QTest::newRow("garbage, frame split behind it")
            << QList{QByteArray::fromHex("AA55") + read01.left(3), read01.mid(3)} << reply01;
        QTest::newRow("byte by byte") << [&] {
            QList<QByteArray> bytes;
            for (char c : read01)
                bytes.append(QByteArray(1, c));
            return bytes;
        }() << reply01;
        QTest::newRow("two frames in one read, both answered")
            << QList{read01 + withCrc("050600000001")} << reply01 + withCrc("058601");
        // The other module's frame has to be skipped as a whole; otherwise its bytes and read01's
        // could be misread as a frame and read01 lost.
        QTest::newRow("a frame to another module does not swallow ours")
            << QList{withCrc("020300000002") + read01} << reply01;
    }
    void answers()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QByteArray, replies);
        // A fresh module for each row, so no buffered bytes or counters carry over between rows.
        Module module(fixtureSetup());
        QByteArray out;
        for (const QByteArray &chunk : chunks)
            out += feed(module, chunk);
        QCOMPARE(out.toHex(' '), replies.toHex(' '));
    }

    void faulty_replies_data()
    {
        // Two reads of registers 0 and 1 of the fixture's module; the faults hold for the first.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("answer as 9") << "answer-as" << withCrc("090304FF9C11C6");
        QTest::newRow("wrong function") << "wrong-function" << withCrc("050404FF9C11C6");
        // Byte count 06 is claimed while only four data bytes follow.
        QTest::newRow("wrong count") << "wrong-count" << withCrc("050306FF9C11C6");
        QTest::newRow("exception 04") << "exception" << withCrc("058304");
        // The exception frame is followed by 16 zero bytes of padding.
        QTest::newRow("exception padded") << "exception+pad" << withCrc("058304") + QByteArray(16, '\0');
    }
    void faulty_replies()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, first);
        ModuleSetup setup = fixtureSetup();
        // first = 1 limits every fault to the first read; the third compare shows the second read
        // answered cleanly.
        setup.faults.first = 1;
        if (fault == u"answer-as")
            setup.faults.answerAs = 9;
        if (fault == u"wrong-function")
            setup.faults.wrongFunction = true;
        if (fault == u"wrong-count")
            setup.faults.wrongCount = true;
        if (fault.startsWith(u"exception"))
            setup.faults.exception = 4;
        if (fault.endsWith(u"+pad"))
            setup.faults.pad = 16;
        Module module(setup);
        const QByteArray read01 = withCrc("050300000002");
        QCOMPARE(feed(module, read01).toHex(' '), first.toHex(' '));
        // The address query is no read: it neither counts nor is spoilt.
        QCOMPARE(feed(module, QByteArray::fromHex("FA250200000199FE")).toHex(' '), QByteArray("05 25 01 05 d0 b0"));
        QCOMPARE(feed(module, read01).toHex(' '), withCrc("050304FF9C11C6").toHex(' '));
    }

    void silence_drops_partial_frame()
    {
        Module module(fixtureSetup());
        const QByteArray read01 = withCrc("050300000002");
        QCOMPARE(feed(module, read01.left(5)), QByteArray());
        // The five bytes wait in the buffer, as a frame still arriving.
        QCOMPARE(module.buffered(), std::size_t(5));
        module.lineSilent();
        // Without the silence the old five bytes and this frame would hide each other's boundary.
        QCOMPARE(feed(module, read01).toHex(' '), withCrc("050304FF9C11C6").toHex(' '));
        QCOMPARE(module.buffered(), std::size_t(0));
    }

    void readings_drift_plausibly()
    {
        ModuleSetup setup;
        setup.seed = 42;
        // Both modules get the same setup, so each step of a must equal the same step of b; the
        // default address answers reads sent to 1.
        Module a(setup);
        Module b(setup);
        const QByteArray readAll = withCrc("010300000008");
        QByteArray previous = feed(a, readAll);
        QCOMPARE(feed(b, readAll), previous);  // the same seed gives the same readings
        bool moved = false;
        for (int i = 0; i < 2000; ++i) {
            const QByteArray reply = feed(a, readAll);
            QCOMPARE(feed(b, readAll), reply);
            // 21 bytes is address, function and count (3), eight registers (16) and CRC (2).
            QCOMPARE(reply.size(), 21);
            for (int r = 0; r < 8; ++r) {
                const auto value = [r](const QByteArray &frame) {
                    // Each register is big-endian at bytes 3+2r and 4+2r.
                    return int(quint8(frame[3 + 2 * r])) << 8 | quint8(frame[4 + 2 * r]);
                };
                const int now = value(reply);
                // Even registers must stay within 2000..3000 and move at most 5 per read; odd ones
                // within 3000..7000 and at most 20.
                const int low = r % 2 == 0 ? 2000 : 3000;
                const int high = r % 2 == 0 ? 3000 : 7000;
                QVERIFY2(now >= low && now <= high, qPrintable(QString::number(now)));
                QVERIFY(qAbs(now - value(previous)) <= (r % 2 == 0 ? 5 : 20));
                moved = moved || now != value(previous);
            }
            previous = reply;
        }
        // Guards against readings that stay within bounds only because they never change.
        QVERIFY(moved);
    }

    // The adapter's bursts: what has come by each tick of its timer, whatever the gaps between.
    void bursts_data()
    {
        QTest::addColumn<int>("latencyMs");
        QTest::addColumn<QList<int>>("arrivalsMs");  // one byte each
        QTest::addColumn<QList<int>>("takesMs");
        QTest::addColumn<QList<int>>("bursts");      // bytes handed over at each take
        // At latency 16, ticks fall at 16, 32, and so on, from the epoch: the five bytes by 10 ms
        // are held at the take at 15 and all come out at 16.
        QTest::newRow("two frames in one tick: glued") << 16 << QList{1, 2, 3, 9, 10} << QList{15, 16} << QList{0, 5};
        // Bytes at 12 and 14 ms are released at the 16 tick, those at 17 and 19 at the 32 tick: a
        // frame crossing a tick is cut in two.
        QTest::newRow("a frame across a tick: split") << 16 << QList{12, 14, 17, 19} << QList{16, 32} << QList{2, 2};
        QTest::newRow("a late take gets both ticks' bytes") << 16 << QList{5, 20} << QList{40} << QList{2};
        // With latency 0, every take returns what has arrived, so each byte comes alone.
        QTest::newRow("latency 0: each byte as it comes") << 0 << QList{1, 2, 7} << QList{1, 2, 7} << QList{1, 1, 1};
    }
    void bursts()
    {
        QFETCH(int, latencyMs);
        QFETCH(QList<int>, arrivalsMs);
        QFETCH(QList<int>, takesMs);
        QFETCH(QList<int>, bursts);
        using namespace std::chrono;
        // A default time_point serves as the epoch, so arrival and take times are plain offsets
        // from it.
        const auto epoch = BurstDelivery::Clock::time_point{};
        BurstDelivery adapter(milliseconds(latencyMs), epoch);
        QList<int> got;
        qsizetype next = 0;
        for (int take : takesMs) {
            // Only bytes that arrived by this take's time are put in, so the adapter never holds a
            // byte from the future; each byte's value is its index.
            for (; next < arrivalsMs.size() && arrivalsMs[next] <= take; ++next)
                adapter.put(std::array{std::uint8_t(next)}, epoch + milliseconds(arrivalsMs[next]));
            got << int(adapter.take(epoch + milliseconds(take)).size());
        }
        QCOMPARE(got, bursts);
        // After the last take nothing may be left behind.
        QVERIFY(adapter.empty());
    }
};

QTEST_APPLESS_MAIN(TstSimCore)
#include "tst_sim_core.moc"
