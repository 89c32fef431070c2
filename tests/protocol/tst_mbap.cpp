// Modbus TCP framing in the protocol core: the request's ADU, where an ADU ends in a stream of
// bytes, and the checks of a reply with their reasons.

#include "modbus/readings.h"
#include "protocol/checks.h"
#include "protocol/mbap.h"
#include "support/frames.h"

#include <QTest>

using namespace orvane::protocol;
using namespace orvane::test;

// Needed so the ReplyFault column can be added and fetched.
Q_DECLARE_METATYPE(orvane::protocol::ReplyFault)

class TstMbap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void request_data()
    {
        QTest::addColumn<int>("transaction");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("adu");
        // The transaction goes out high byte first, the protocol id is 0000 and the length 6, for
        // unit, function and four bytes; the frame's CRC is not carried over.
        QTest::newRow("000100000006010300000008") << 1 << withCrc("010300000008")
                                                  << QByteArray::fromHex("000100000006010300000008");
        // A transaction of 0xFFFF shows the full 16-bit range is kept.
        QTest::newRow("ffff00000006fa2502000001") << 0xFFFF << withCrc("FA2502000001")
                                                  << QByteArray::fromHex("FFFF00000006FA2502000001");
        QTest::newRow("12340000000611040002000a") << 0x1234 << withCrc("11040002000A")
                                                  << QByteArray::fromHex("12340000000611040002000A");
    }
    void request()
    {
        QFETCH(int, transaction);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, adu);
        // The int column is narrowed to uint16_t, which each row's transaction fits.
        QCOMPARE(toByteArray(mbapFrame(std::uint16_t(transaction), bytesOf(frame))), adu);
        // An 8-byte RTU request becomes 8 - 2 + 6 = 12 bytes, the size of each row's ADU.
        QCOMPARE(mbapLength(8), adu.size());
    }

    void firstAduOfAStream_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("size");
        const int incomplete = int(Adu::State::Incomplete);
        const int broken = int(Adu::State::Broken);
        const int whole = int(Adu::State::Whole);
        // Unlike FrameExtent, an incomplete Adu reports size 0, not the bytes still wanted.
        QTest::newRow("nothing") << QByteArray() << incomplete << 0;
        QTest::newRow("a header short of its length") << QByteArray::fromHex("00010000") << incomplete << 0;
        QTest::newRow("a PDU short of the length") << QByteArray::fromHex("000100000005010302") << incomplete << 0;
        QTest::newRow("exception reply") << QByteArray::fromHex("000100000003018302") << whole << 9;
        QTest::newRow("two replies in one") << QByteArray::fromHex("000100000003018302000200000003018302") << whole << 9;
        // A nonzero protocol id is refused as soon as its two bytes are in, without waiting for
        // the length.
        QTest::newRow("protocol id 1, known before the length") << QByteArray::fromHex("00010001") << broken << 0;
        // Lengths above 254 are refused; 254 is a unit byte plus the 253-byte PDU limit of Modbus.
        QTest::newRow("length 255") << QByteArray::fromHex("0001000000FF01") << broken << 0;
        QTest::newRow("length 65535") << QByteArray::fromHex("00010000FFFF") << broken << 0;
        // A length of 1 holds only the unit id and is refused as broken.
        QTest::newRow("length 1: a unit id without a function") << QByteArray::fromHex("00010000000101") << broken << 0;
        // Six header bytes, unit 01 and 253 further bytes make 260, matching a length field of
        // 254.
        QByteArray longest = QByteArray::fromHex("0001000000FE01");
        longest.append(253, '\x03');
        QTest::newRow("length 254, the longest") << longest << whole << 260;
    }
    void firstAduOfAStream()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(int, size);
        const Adu adu = firstAdu(bytesOf(bytes));
        QCOMPARE(int(adu.state), state);
        QCOMPARE(int(adu.size), size);
    }

    void readReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<ReplyFault>("fault");
        QTest::addColumn<int>("exceptionCode");
        // Answers to transaction 7, unit 1, function 3, two registers.
        auto row = [](const char *name, const char *hex, ReplyFault fault, int code = 0) {
            QTest::newRow(name) << QByteArray::fromHex(hex) << fault << code;
        };
        row("good", "0007000000070103040001FFFF", ReplyFault::None);
        // Bytes after the ADU's end are not read by the check.
        row("good, more behind it", "0007000000070103040001FFFF0008", ReplyFault::None);
        row("stale transaction", "0006000000070103040001FFFF", ReplyFault::StaleTransaction);
        row("protocol id 1", "0007000100070103040001FFFF", ReplyFault::BadHeader);
        row("length above 254", "000700000100" "0103040001FFFF", ReplyFault::BadHeader);
        // A reply shorter than its length field is a header fault, not a count fault.
        row("short of its length", "00070000000701030400", ReplyFault::BadHeader);
        row("no header", "0007", ReplyFault::BadHeader);
        row("another unit", "0007000000070203040001FFFF", ReplyFault::OtherAddress);
        // An exception from another unit is reported as OtherAddress: the unit is checked before
        // the exception.
        row("another unit's exception", "000700000003028302", ReplyFault::OtherAddress);
        row("exception 02", "000700000003018302", ReplyFault::Exception, 2);
        row("another function", "0007000000070104040001FFFF", ReplyFault::OtherFunction);
        row("byte count of one register", "0007000000070103020001FFFF", ReplyFault::WrongCount);
        // Length 5 leaves one register after unit, function and count, and length 8 one byte too
        // many; both are count faults, like a wrong byte count.
        row("length one register short", "0007000000050103040001", ReplyFault::WrongCount);
        row("length one byte long", "0007000000080103040001FFFF00", ReplyFault::WrongCount);
    }
    void readReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(ReplyFault, fault);
        QFETCH(int, exceptionCode);
        // Transaction 7, unit 1, function 3 and two registers: the request every row answers.
        const ReplyCheck check = checkMbapReadReply(7, 1, 3, 2, bytesOf(reply));
        QCOMPARE(check.fault, fault);
        // The exception code is 0 in every row but the exception row.
        QCOMPARE(int(check.exceptionCode), exceptionCode);
        // The recorded status text is empty exactly when there is no fault, so each fault here has
        // text of its own.
        QCOMPARE(orvane::recordedStatusText(orvane::replyStatus(check)).isEmpty(), fault == ReplyFault::None);
    }

    void addressReply()
    {
        // Transaction 3 with unit 0x11 passes; unit 0x40 in the same frame is out of range.
        QCOMPARE(checkMbapAddressReply(3, bytesOf(QByteArray::fromHex("00030000000411250200"))).fault, ReplyFault::None);
        QCOMPARE(checkMbapAddressReply(3, bytesOf(QByteArray::fromHex("00030000000440250200"))).fault,
                 ReplyFault::AddressOutOfRange);
        // The same good reply checked against transaction 4 is stale.
        QCOMPARE(checkMbapAddressReply(4, bytesOf(QByteArray::fromHex("00030000000411250200"))).fault,
                 ReplyFault::StaleTransaction);
        // BadHeader, which the serial checks never give, still has a status text of its own.
        QCOMPARE(orvane::recordedStatusText(orvane::replyStatus({ReplyFault::BadHeader})), u"报文头错误");
    }
};

QTEST_APPLESS_MAIN(TstMbap)
#include "tst_mbap.moc"
