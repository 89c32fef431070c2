/*
 * Checks the serial side of the protocol core piece by piece: the CRC and its byte order, hex
 * text, the parsing and rounding of numbers typed as text, the eight-byte read request built from
 * four optional numbers and parsed back, the replies a device sends, the checks made on a reply
 * with the status text each fault records, and the text and decoding of register values. Request
 * frames are built in two steps, a body whose CRC bytes are zero and then sealRequest, and each
 * request test follows that order. Each data-driven slot keeps its rows in a _data slot beside the
 * test that fetches them.
 */
#include "modbus/readings.h"
#include "protocol/checks.h"
#include "protocol/crc.h"
#include "protocol/frames.h"
#include "protocol/hex.h"
#include "protocol/numeric.h"
#include "protocol/registers.h"
#include "support/frames.h"

#include <QTest>

#include <charconv>
#include <cmath>

using namespace orvane::protocol;
using namespace orvane::test;

// Declared so optional doubles can go in QTest columns; an empty optional means the text is
// refused.
Q_DECLARE_METATYPE(std::optional<double>)

class TstProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void crc_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("wire");  // the two CRC bytes as they go out
        // These inputs reappear as requests later in the file, so their CRCs recur there.
        QTest::newRow("020300000008") << QByteArray::fromHex("020300000008") << QByteArray::fromHex("443F");
        QTest::newRow("fa2502000001") << QByteArray::fromHex("FA2502000001") << QByteArray::fromHex("99FE");
        QTest::newRow("01030000000a") << QByteArray::fromHex("01030000000A") << QByteArray::fromHex("C5CD");
        // The ASCII digits 1 to 9, the usual check input for a CRC; its value 0x4B37 goes out as
        // 37 4B.
        QTest::newRow("check 123456789") << QByteArray("123456789") << QByteArray::fromHex("374B");
        // With no bytes the CRC is its starting value, FFFF.
        QTest::newRow("no byte") << QByteArray() << QByteArray::fromHex("FFFF");
    }
    void crc()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, wire);
        Bytes frame(bytes.begin(), bytes.end());
        appendCrc(frame);
        // appendCrc adds exactly two bytes after the data, low byte first.
        QCOMPARE(toByteArray(frame).mid(bytes.size()), wire);
        // crcOf returns the value as a number: low byte from wire[0], high from wire[1], so 44 3F
        // is 0x3F44.
        QCOMPARE(crcOf(bytesOf(bytes)), quint16(quint8(wire[0]) | quint8(wire[1]) << 8));
        // Empty input is exempt from the match check.
        QVERIFY(bytes.isEmpty() || crcMatches(frame));
        // Flipping the lowest bit of the last CRC byte must make the frame fail.
        frame.back() ^= 1;
        QVERIFY(!crcMatches(frame));
    }

    void hex_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00";
        // Two uppercase digits, zero-padded below 16.
        QTest::newRow("10") << 10 << "0A";
        QTest::newRow("15") << 15 << "0F";
        QTest::newRow("16") << 16 << "10";
        QTest::newRow("255") << 255 << "FF";
    }
    void hex()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(hexByte(std::uint8_t(value))), text);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("down");
        QTest::addColumn<std::optional<double>>("halfEven");
        const std::optional<double> none;
        QTest::newRow("plain") << "8" << std::optional(8.0) << std::optional(8.0);
        QTest::newRow("blanks around") << " \t 8  " << std::optional(8.0) << std::optional(8.0);
        QTest::newRow("plus sign") << "+3" << std::optional(3.0) << std::optional(3.0);
        // roundedDown floors, so 1.9 gives 1 and -0.5 gives -1; roundedHalfEven sends a tie to the
        // even neighbour: 2.5 to 2, 3.5 to 4, -0.5 to 0.
        QTest::newRow("1.9") << "1.9" << std::optional(1.0) << std::optional(2.0);
        QTest::newRow("-0.5") << "-0.5" << std::optional(-1.0) << std::optional(0.0);
        QTest::newRow("2.5") << "2.5" << std::optional(2.0) << std::optional(2.0);
        QTest::newRow("3.5") << "3.5" << std::optional(3.0) << std::optional(4.0);
        QTest::newRow("4.5") << "4.5" << std::optional(4.0) << std::optional(4.0);
        QTest::newRow("60000.5") << "60000.5" << std::optional(60000.0) << std::optional(60000.0);
        // 60000.5 is a tie and rounds to the even 60000, while 60000.6 goes up.
        QTest::newRow("60000.6") << "60000.6" << std::optional(60000.0) << std::optional(60001.0);
        QTest::newRow("leading point") << ".5" << std::optional(0.0) << std::optional(0.0);
        QTest::newRow("trailing point") << "7." << std::optional(7.0) << std::optional(7.0);
        QTest::newRow("exponent") << "1E2" << std::optional(100.0) << std::optional(100.0);
        QTest::newRow("exponent signed") << "25e-1" << std::optional(2.0) << std::optional(2.0);
        // An exponent too small underflows to 0 and is taken; one too large is refused.
        QTest::newRow("tiny") << "1e-999" << std::optional(0.0) << std::optional(0.0);
        QTest::newRow("huge") << "1e999" << none << none;
        QTest::newRow("empty") << "" << none << none;
        QTest::newRow("blanks only") << "   " << none << none;
        QTest::newRow("letters") << "abc" << none << none;
        QTest::newRow("digits then letters") << "12a" << none << none;
        QTest::newRow("two points") << "1.2.3" << none << none;
        QTest::newRow("sign alone") << "-" << none << none;
        QTest::newRow("point alone") << "." << none << none;
        QTest::newRow("exponent alone") << "1e" << none << none;
        QTest::newRow("blank inside") << "1 2" << none << none;
        QTest::newRow("comma") << "1,5" << none << none;
        // Only plain decimal text passes: hex, inf, nan, a comma for the point and a full-width
        // digit are all refused.
        QTest::newRow("hex") << "0x10" << none << none;
        QTest::newRow("inf") << "inf" << none << none;
        QTest::newRow("nan") << "nan" << none << none;
        QTest::newRow("full-width digit") << QString::fromUtf8("\xEF\xBC\x91") << none << none;
    }
    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, down);
        QFETCH(std::optional<double>, halfEven);
        const std::string s = text.toStdString();
        // isNumeric agrees with roundedDown: a text is numeric exactly when it rounds to a value.
        QCOMPARE(isNumeric(s), down.has_value());
        QCOMPARE(roundedDown(s), down);
        QCOMPARE(roundedHalfEven(s), halfEven);
    }

    void bytes()
    {
        QCOMPARE(asByte(0.0), std::optional<std::uint8_t>(0));
        QCOMPARE(asByte(255.0), std::optional<std::uint8_t>(255));
        // Only 0 to 255 fit a byte; values outside, and NaN, give nothing.
        QCOMPARE(asByte(256.0), std::nullopt);
        QCOMPARE(asByte(-1.0), std::nullopt);
        QCOMPARE(asByte(NAN), std::nullopt);
    }

    void traces()
    {
        const QByteArray bytes = QByteArray::fromHex("00030F10FF");
        // Commands get a space after each byte and replies a space before, so an empty reply
        // traces as nothing.
        QCOMPARE(QString::fromStdString(commandTrace(bytesOf(bytes))), "00 03 0F 10 FF ");
        QCOMPARE(QString::fromStdString(receiveTrace(bytesOf(bytes))), " 00 03 0F 10 FF");
        QCOMPARE(QString::fromStdString(receiveTrace({})), QString());
    }

    void readRequests_data()
    {
        // The four boxes as whole numbers, NAN for a box that holds no number, and the frame.
        QTest::addColumn<QList<double>>("boxes");  // address, function, start, count
        QTest::addColumn<QByteArray>("frame");
        auto row = [](const char *hex, QList<double> boxes) { QTest::newRow(hex) << boxes << QByteArray::fromHex(hex); };
        row("020300000008443f", {2, 3, 0, 8});
        row("01030000000ac5cd", {1, 3, 0, 10});
        // Rows of six bytes get their CRC from withCrc in the test; rows of eight already carry
        // it.
        row("010300000018", {1, 3, 0, 24});
        row("010400ff0001", {1, 4, 255, 1});
        row("000300000001", {300, 3, 0, 1});  // a value that does not fit a byte leaves its 0
        // A start of 256 leaves both start bytes 0, while 255 in the row above fills the low byte:
        // the start too must fit a byte.
        row("010300000001", {1, 3, 256, 1});
        // A negative function likewise becomes 0, and all-NaN boxes give an all-zero body.
        row("010000000001", {1, -1, 0, 1});
        row("000000000000", {NAN, NAN, NAN, NAN});
    }
    void readRequests()
    {
        QFETCH(QList<double>, boxes);
        QFETCH(QByteArray, frame);
        // A NaN cell stands for an empty box and is passed on as an empty optional.
        auto box = [&](int i) { return std::isnan(boxes[i]) ? std::nullopt : std::optional(boxes[i]); };
        Frame8 request = readRequestBody({box(0), box(1), box(2), box(3)});
        // The body holds the six request bytes with both CRC bytes still zero.
        QCOMPARE(toByteArray(request), frame.left(6) + QByteArray(2, '\0'));
        sealRequest(request);
        QCOMPARE(toByteArray(request), frame.size() == 8 ? frame : withCrc(frame));
        const auto parsed = parseRequest(request);
        QVERIFY(parsed && !isAddressQuery(*parsed));
        // The address is byte 0; count is compared with byte 5, the low count byte, which holds
        // each count these rows use.
        QCOMPARE(parsed->address, request[0]);
        QCOMPARE(parsed->count, request[5]);
    }

    void addressQuery()
    {
        Frame8 query = addressQueryBody();
        // The sealed CRC, 99 FE, is the one the fa2502000001 row of crc_data gives.
        QCOMPARE(toByteArray(query), QByteArray::fromHex("FA25020000010000"));
        sealRequest(query);
        QCOMPARE(toByteArray(query), QByteArray::fromHex("FA250200000199FE"));
        const auto parsed = parseRequest(query);
        // The query parses and is told apart from a read.
        QVERIFY(parsed && isAddressQuery(*parsed));
    }

    void parsedRequests()
    {
        // Only the first eight bytes of the sealed frame are parsed.
        const auto wide = parseRequest(std::span<const std::uint8_t, 8>(bytesOf(withCrc("0504012C0102")).first<8>()));
        QVERIFY(wide);
        QCOMPARE(wide->address, 5);
        QCOMPARE(wide->function, 4);
        QCOMPARE(wide->start, 300);  // both bytes, high-order first
        // Count 01 02 is 0x0102, or 258.
        QCOMPARE(wide->count, 258);
        // The sealed frame of the 020300000008 row with its last CRC byte off by one, so parsing
        // refuses it.
        const QByteArray badCrc = QByteArray::fromHex("020300000008443E");
        QVERIFY(!parseRequest(std::span<const std::uint8_t, 8>(bytesOf(badCrc).first<8>())));
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("frame");
        // Each register goes out high byte first after a byte count of 4, two bytes per register.
        const std::uint16_t registers[] = {0x09C4, 0xFF9C};
        QTest::newRow("01030409c4ff9c") << toByteArray(readReply(1, 3, registers)) << withCrc("01030409C4FF9C");
        // The exception reply sets the high bit of the function, 03 to 83 and 06 to 86, followed
        // by the code.
        QTest::newRow("018302c0f1") << toByteArray(exceptionReply(1, 3, kIllegalDataAddress)) << QByteArray::fromHex("018302C0F1");
        QTest::newRow("058601") << toByteArray(exceptionReply(5, 6, kIllegalFunction)) << withCrc("058601");
        QTest::newRow("05250105d0b0") << toByteArray(addressReply(5)) << QByteArray::fromHex("05250105D0B0");
    }
    void replies()
    {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, frame);
        // Compared as spaced hex so a failure shows the two frames byte by byte.
        QCOMPARE(built.toHex(' '), frame.toHex(' '));
    }

    void readReplyChecks_data()
    {
        // Every row answers a read of two registers from address 1 with function 3 (nine bytes).
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason");  // empty: a good reply
        const QByteArray good = withCrc("01030409C4FF9C");
        // XOR with 0x10 flips one bit of the byte at the given index; the rows use 8 (CRC), 4
        // (register) and 0 (address).
        const auto changed = [&](int at) {
            QByteArray bytes = good;
            bytes[at] = char(bytes[at] ^ 0x10);
            return bytes;
        };
        QTest::newRow("01030409c4ff9c, good") << good << "";
        QTest::newRow("bytes beyond the reply are not looked at") << good + QByteArray::fromHex("FF00") << "";
        // Any changed byte fails on the CRC before address, function or count are looked at.
        QTest::newRow("last CRC byte changed") << changed(8) << "CRC错误";
        QTest::newRow("a register byte changed") << changed(4) << "CRC错误";
        QTest::newRow("the address byte changed") << changed(0) << "CRC错误";
        // Frames too short for the reply, down to none at all, are reported with the CRC status.
        QTest::newRow("0103 short") << withCrc("0103") << "CRC错误";
        QTest::newRow("nothing") << QByteArray() << "CRC错误";
        QTest::newRow("02030409c4ff9c, another device") << withCrc("02030409C4FF9C") << "地址不符";
        QTest::newRow("01040409c4ff9c, another function") << withCrc("01040409C4FF9C") << "功能码不符";
        QTest::newRow("01030609c4ff9c, count of three registers") << withCrc("01030609C4FF9C") << "字节数不符";
        QTest::newRow("018302c0f1, alone") << QByteArray::fromHex("018302C0F1") << "异常码02";
        // The buffer may run past a 5-byte exception; the function's high bit selects the
        // exception length, so the zero padding is not read.
        QTest::newRow("018302c0f1, padded") << QByteArray::fromHex("018302C0F1 00000000") << "异常码02";
        // The exception code appears in the status as two uppercase hex digits.
        QTest::newRow("01830b, code 0B") << withCrc("01830B") + QByteArray(4, '\0') << "异常码0B";
        // The address is checked before the exception, and the CRC before both.
        QTest::newRow("028302, another device's exception") << withCrc("028302") + QByteArray(4, '\0') << "地址不符";
        QTest::newRow("018302 with a bad CRC") << QByteArray::fromHex("018302C0F0 00000000") << "CRC错误";
    }
    void readReplyChecks()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        const ReplyCheck check = checkReadReply(1, 3, 2, bytesOf(reply));
        // ok() is true only for rows with an empty reason, and each fault's recorded text is the
        // reason given.
        QCOMPARE(check.ok(), reason.isEmpty());
        QCOMPARE(orvane::recordedStatusText(orvane::replyStatus(check)), reason);
    }

    void addressReplyChecks_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        // 0x01 and 0x3F pass while 0x00, 0x40 and 0xFA fail, and the 3f row passes with every
        // later byte zero.
        QTest::newRow("01") << QByteArray::fromHex("012501010000") << true;
        QTest::newRow("3f") << QByteArray::fromHex("3F0000000000") << true;
        QTest::newRow("00") << QByteArray::fromHex("002501000000") << false;
        QTest::newRow("40") << QByteArray::fromHex("402501400000") << false;
        QTest::newRow("fa") << QByteArray::fromHex("FA2501FA0000") << false;
        // Nothing received also gives the out-of-range status.
        QTest::newRow("nothing") << QByteArray() << false;
    }
    void addressReplyChecks()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        const ReplyCheck check = checkAddressReply(bytesOf(reply));
        QCOMPARE(check.ok(), ok);
        QCOMPARE(orvane::recordedStatusText(orvane::replyStatus(check)), ok ? QString() : QStringLiteral("地址超出范围"));
    }

    void valueTexts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Always two decimal places, with the sign kept for small negatives.
        QTest::newRow("0") << 0.0 << "0.00";
        QTest::newRow("0.05") << 0.05 << "0.05";
        QTest::newRow("25") << 25.0 << "25.00";
        QTest::newRow("200") << 200.0 << "200.00";
        QTest::newRow("-0.02") << -0.02 << "-0.02";
        QTest::newRow("-455.35") << -455.35 << "-455.35";
    }
    void valueTexts()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(valueText(value)), text);
    }

    // Every value a register can hold reads as the double's own rounding to two places, and so
    // do values between hundredths, which no register gives.
    void valueTextsOfEveryRegister()
    {
        const auto reference = [](double value) {
            char text[32];
            // Fixed format with precision 2 rounds the double's exact binary value, the reference
            // valueText must match.
            const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
            return std::string(text, result.ptr);
        };
        // All 65536 raw values are tried; 65535 yields no value and is skipped.
        for (int raw = 0; raw <= 0xFFFF; ++raw) {
            const std::optional<double> value = registerValue(std::uint8_t(raw >> 8), std::uint8_t(raw));
            if (value && valueText(*value) != reference(*value))
                QFAIL(qPrintable(QStringLiteral("raw %1: %2, not %3")
                                     .arg(raw)
                                     .arg(QString::fromStdString(valueText(*value)), QString::fromStdString(reference(*value)))));
        }
        // Values no register gives: negative zero, tiny values that round to zero, decimals like
        // 0.005 and 2.675 whose doubles lie off the tie, and magnitudes far beyond a register.
        for (const double value : {-0.0, -1e-9, 1e-9, -0.004, 0.004, 0.005, 0.015, 1e12, -1e12, 2.675, 1e-300})
            QCOMPARE(valueText(value), reference(value));
    }

    void registers_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<std::optional<double>>("value");
        QTest::newRow("0") << 0 << std::optional(0.0);
        QTest::newRow("5") << 5 << std::optional(0.05);
        QTest::newRow("20000") << 20000 << std::optional(200.0);
        // Raw values above 20000 read as negative: 20001 - 65536 = -45535, or -455.35, and 65436
        // gives -100, or -1.00.
        QTest::newRow("20001") << 20001 << std::optional(-455.35);
        QTest::newRow("65436") << 65436 << std::optional(-1.0);
        QTest::newRow("65534") << 65534 << std::optional(-0.02);
        // 65535 marks a fault and yields no value.
        QTest::newRow("65535 fault") << 65535 << std::optional<double>();
    }
    void registers()
    {
        QFETCH(int, raw);
        QFETCH(std::optional<double>, value);
        const auto got = registerValue(std::uint8_t(raw >> 8), std::uint8_t(raw & 0xFF));
        QCOMPARE(got.has_value(), value.has_value());
        if (value)
            QVERIFY(std::fabs(*got - *value) < 1e-9);
    }
};

// No application object: none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TstProtocol)
#include "tst_protocol.moc"
