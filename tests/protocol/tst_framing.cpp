// The framing table: a request wrapped for each line, where a reply ends in a stream of bytes,
// its check, and its PDU laid out alike on both lines.

#include "protocol/framing.h"
#include "support/frames.h"

#include <QTest>

using namespace orvane::protocol;
using namespace orvane::test;

// Declared as metatypes so QTest::addColumn and QFETCH can carry these enums through the data
// tables below.
Q_DECLARE_METATYPE(orvane::protocol::FramingKind)
Q_DECLARE_METATYPE(orvane::protocol::ReplyFault)

namespace {

// A read of two registers at unit 1 with function 3, transaction 7 over Modbus TCP.
const Frame8 kRequest = [] {
    // The last two bytes start at zero and sealRequest fills them with the request's CRC, so the
    // RTU row of wrap_data ends in those two bytes.
    Frame8 f{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0, 0};
    sealRequest(f);
    return f;
}();
// Every reply test in this file checks against this one expectation: two registers of unit 1 with
// function 3, under transaction 7.
const ReplyExpectation kRead = ReplyExpectation::read(kRequest, 7);

} // namespace

class TstFraming : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wrap_data()
    {
        QTest::addColumn<FramingKind>("kind");
        QTest::addColumn<QByteArray>("wire");
        // On RTU the sealed request goes out unchanged, CRC included.
        QTest::newRow("rtu 010300000002c40b") << FramingKind::Rtu << QByteArray::fromHex("010300000002C40B");
        // Modbus TCP drops the CRC and puts six header bytes in front: transaction 0007, protocol
        // id 0000 and length 0006, the count of the unit, the function and the four request bytes
        // behind it.
        QTest::newRow("mbap 000700000006010300000002") << FramingKind::ModbusTcp
                                                       << QByteArray::fromHex("000700000006010300000002");
    }
    void wrap()
    {
        QFETCH(FramingKind, kind);
        QFETCH(QByteArray, wire);
        const Framing &f = framingOf(kind);
        QCOMPARE(toByteArray(f.wrap(kRequest, 7)), wire);
        // framingOf must hand back the framing of the kind asked for, not merely one that wraps
        // alike.
        QCOMPARE(f.kind, kind);
    }

    void replyLength()
    {
        // An RTU reply to a two-register read is unit, function, byte count, four register bytes
        // and two CRC bytes, 9 in all.
        QCOMPARE(framingOf(FramingKind::Rtu).replyLength(kRead), 9u);
        // Modbus TCP trades the two CRC bytes for the six header bytes: 9 - 2 + 6 = 13; the
        // address query goes the same way, 6 - 2 + 6 = 10.
        QCOMPARE(framingOf(FramingKind::ModbusTcp).replyLength(kRead), 13u);
        QCOMPARE(framingOf(FramingKind::Rtu).replyLength(ReplyExpectation::addressQuery()), 6u);
        QCOMPARE(framingOf(FramingKind::ModbusTcp).replyLength(ReplyExpectation::addressQuery()), 10u);
    }

    // Each row a stream as it stands after some bytes have arrived.
    void replyExtent_data()
    {
        QTest::addColumn<FramingKind>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("size");
        const int incomplete = int(FrameExtent::State::Incomplete);
        const int broken = int(FrameExtent::State::Broken);
        const int whole = int(FrameExtent::State::Whole);
        const auto rtu = FramingKind::Rtu;
        const auto tcp = FramingKind::ModbusTcp;
        // With nothing received, the size is the whole reply the expectation asks for, so a reader
        // knows how many bytes to wait for.
        QTest::newRow("rtu nothing yet: the reply asked for") << rtu << QByteArray() << incomplete << 9;
        QTest::newRow("rtu half a reply") << rtu << QByteArray::fromHex("0103040001") << incomplete << 9;
        QTest::newRow("rtu whole") << rtu << withCrc("0103040001FFFF") << whole << 9;
        // Bytes after the reply do not join it: the extent stays at 9.
        QTest::newRow("rtu whole, more behind") << rtu << withCrc("0103040001FFFF") + "\x01" << whole << 9;
        // Once the function byte has its high bit set, the size asked for drops to 5: unit,
        // function, exception code and CRC.
        QTest::newRow("rtu exception, begun") << rtu << QByteArray::fromHex("0183") << incomplete << 5;
        QTest::newRow("rtu exception") << rtu << withCrc("018302") << whole << 5;
        QTest::newRow("tcp nothing yet: the ADU asked for") << tcp << QByteArray() << incomplete << 13;
        // Once the six header bytes are in, the length field rules over the expectation: 6 + 3 =
        // 9.
        QTest::newRow("tcp header says 3 more") << tcp << QByteArray::fromHex("000700000003") << incomplete << 9;
        QTest::newRow("tcp exception") << tcp << QByteArray::fromHex("000700000003018302") << whole << 9;
        // A nonzero protocol id makes the stream broken with size 0, and the next row shows this
        // is known from the first four bytes, before the length arrives.
        QTest::newRow("tcp protocol id 7, length 3") << tcp << QByteArray::fromHex("000700070003018302") << broken << 0;
        QTest::newRow("tcp protocol id 7, before the length") << tcp << QByteArray::fromHex("00070007") << broken << 0;
        // Of two replies back to back, only the first, 9 bytes, is the extent.
        QTest::newRow("tcp glued replies") << tcp << QByteArray::fromHex("000700000003018302000800000003018302")
                                           << whole << 9;
    }
    void replyExtent()
    {
        QFETCH(FramingKind, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(int, size);
        const FrameExtent extent = framingOf(kind).replyExtent(bytesOf(bytes), kRead);
        QCOMPARE(int(extent.state), state);
        QCOMPARE(int(extent.size), size);
    }

    // The same answers on both lines come to the same check and the same PDU.
    void checkAndPdu_data()
    {
        QTest::addColumn<QByteArray>("rtu");
        QTest::addColumn<ReplyFault>("fault");
        // Each RTU reply is also wrapped for Modbus TCP in checkAndPdu, so both framings must give
        // the same fault.
        QTest::newRow("good") << withCrc("0103040001FFFF") << ReplyFault::None;
        QTest::newRow("exception 02") << withCrc("018302") << ReplyFault::Exception;
        QTest::newRow("another unit") << withCrc("0203040001FFFF") << ReplyFault::OtherAddress;
        QTest::newRow("another function") << withCrc("0104040001FFFF") << ReplyFault::OtherFunction;
        QTest::newRow("byte count of one register") << withCrc("0103020001FFFF") << ReplyFault::WrongCount;
    }
    void checkAndPdu()
    {
        QFETCH(QByteArray, rtu);
        QFETCH(ReplyFault, fault);
        const Framing &serial = framingOf(FramingKind::Rtu);
        const Framing &tcp = framingOf(FramingKind::ModbusTcp);
        // Wrapping the RTU reply with transaction 7 drops its CRC and adds the header, giving an
        // ADU whose transaction matches kRead's.
        const QByteArray adu = toByteArray(tcp.wrap(bytesOf(rtu), 7));
        QCOMPARE(serial.check(bytesOf(rtu), kRead).fault, fault);
        QCOMPARE(tcp.check(bytesOf(adu), kRead).fault, fault);
        // The PDU here keeps the unit byte in front: it is the RTU frame with only its two CRC
        // bytes taken off.
        const QByteArray pdu = rtu.first(rtu.size() - 2);
        QCOMPARE(toByteArray(serial.pduOf(bytesOf(rtu))), pdu);
        QCOMPARE(toByteArray(tcp.pduOf(bytesOf(adu))), pdu);
    }

    // What the line itself can tell, knowing no request: a Modbus TCP frame's end or a broken
    // header, and of a serial frame nothing.
    void ownExtent()
    {
        const Framing &tcp = framingOf(FramingKind::ModbusTcp);
        // Two bytes are short of a header, so the size asked for is the six header bytes; with the
        // header in, it is 6 plus the length field.
        QCOMPARE(tcp.ownExtent(bytesOf(QByteArray::fromHex("0007"))), (FrameExtent{FrameExtent::State::Incomplete, 6}));
        QCOMPARE(tcp.ownExtent(bytesOf(QByteArray::fromHex("000700000003"))), (FrameExtent{FrameExtent::State::Incomplete, 9}));
        QCOMPARE(tcp.ownExtent(bytesOf(QByteArray::fromHex("000700000003018302"))), (FrameExtent{FrameExtent::State::Whole, 9}));
        QCOMPARE(tcp.ownExtent(bytesOf(QByteArray::fromHex("000700070003018302"))), (FrameExtent{FrameExtent::State::Broken, 0}));
        // An RTU frame carries no length, so without a request the extent stays Incomplete at size
        // 0, even for a whole exception frame.
        QCOMPARE(framingOf(FramingKind::Rtu).ownExtent(bytesOf(withCrc("018302"))),
                 (FrameExtent{FrameExtent::State::Incomplete, 0}));
    }

    void transactionAndHeaderFaults()
    {
        const Framing &tcp = framingOf(FramingKind::ModbusTcp);
        // Transaction 6 against an expectation of 7 is stale, though the rest of the reply is
        // good.
        QCOMPARE(tcp.check(bytesOf(QByteArray::fromHex("0006000000070103040001FFFF")), kRead).fault,
                 ReplyFault::StaleTransaction);
        // The same frame that replyExtent calls broken for its protocol id is a BadHeader fault
        // here.
        QCOMPARE(tcp.check(bytesOf(QByteArray::fromHex("000700070003018302")), kRead).fault, ReplyFault::BadHeader);
        QCOMPARE(tcp.transactionOf(bytesOf(QByteArray::fromHex("0006000000070103040001FFFF"))), std::optional<std::uint16_t>(6));
        // RTU frames carry no transaction, so transactionOf gives nothing.
        QCOMPARE(framingOf(FramingKind::Rtu).transactionOf(bytesOf(withCrc("0103040001FFFF"))), std::nullopt);
        QVERIFY(tcp.pduOf({}).empty());
        // A header whose length field promises two bytes that never came yields an empty PDU, as
        // does no input at all.
        QVERIFY(tcp.pduOf(bytesOf(QByteArray::fromHex("000100000002"))).empty());
        // The address answer may be a lone byte: it is the unit, with no CRC to take off.
        QCOMPARE(toByteArray(framingOf(FramingKind::Rtu).pduOf(bytesOf(QByteArray::fromHex("26")))), QByteArray::fromHex("26"));
        // Two bytes are likewise handed back whole, with nothing removed.
        QCOMPARE(toByteArray(framingOf(FramingKind::Rtu).pduOf(bytesOf(QByteArray::fromHex("2601")))), QByteArray::fromHex("2601"));
    }
};

// No application object is built: none of these tests runs an event loop.
QTEST_APPLESS_MAIN(TstFraming)
#include "tst_framing.moc"
