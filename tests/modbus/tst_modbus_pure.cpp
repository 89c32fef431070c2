/*
 * Checks the Modbus helpers that need no line: the CRC appended to a frame and checked on it, a
 * byte as hex text, decimal text rounded to a whole number in two ways, a double narrowed to a
 * byte, and two register bytes turned into a value. The data functions give each input with what
 * it must yield, and the paired test functions fetch those columns and compare.
 */
#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "modbus/numbers.h"
#include "modbus/register_value.h"

#include <QTest>

#include <cmath>

using namespace orvane;

// Lets QTest columns and QFETCH carry optional doubles, where an empty optional means the text or
// register gives no value.
Q_DECLARE_METATYPE(std::optional<double>)

class TstModbusPure : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void crc_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("wire");  // the two CRC bytes as they go out
        QTest::newRow("020300000008") << QByteArray::fromHex("020300000008") << QByteArray::fromHex("443F");
        QTest::newRow("fa2502000001") << QByteArray::fromHex("FA2502000001") << QByteArray::fromHex("99FE");
        QTest::newRow("01030000000a") << QByteArray::fromHex("01030000000A") << QByteArray::fromHex("C5CD");
        QTest::newRow("check 123456789") << QByteArray("123456789") << QByteArray::fromHex("374B");
        // An empty input still yields two CRC bytes, the register's starting value, since no byte
        // has been folded in.
        QTest::newRow("no byte") << QByteArray() << QByteArray::fromHex("FFFF");
    }
    void crc()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, wire);
        // appendCrc grows the vector by two bytes, so the input is copied into a vector first and
        // the CRC is read just past the original bytes.
        std::vector<std::uint8_t> frame(bytes.begin(), bytes.end());
        appendCrc(frame);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame.data()) + bytes.size(), 2), wire);
        // The empty case is exempt from the match check, but flipping a bit of the last CRC byte
        // must break the match for every case, including the empty one.
        QVERIFY(bytes.isEmpty() || crcMatches(frame));
        frame.back() ^= 1;
        QVERIFY(!crcMatches(frame));
    }

    void hex_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00";
        QTest::newRow("10") << 10 << "0A";
        QTest::newRow("15") << 15 << "0F";
        QTest::newRow("16") << 16 << "10";
        QTest::newRow("255") << 255 << "FF";
    }
    void hex()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        // Always two uppercase digits, with a leading zero below 16.
        QCOMPARE(QString::fromStdString(formatHex(std::uint8_t(value))), text);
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
        // The two roundings part on fractions and ties: 1.9 goes down to 1 but to 2; -0.5 goes
        // down to -1 but ties to the even 0; 2.5 and 4.5 stay, while 3.5 goes up to 4.
        QTest::newRow("1.9") << "1.9" << std::optional(1.0) << std::optional(2.0);
        QTest::newRow("-0.5") << "-0.5" << std::optional(-1.0) << std::optional(0.0);
        QTest::newRow("2.5") << "2.5" << std::optional(2.0) << std::optional(2.0);
        QTest::newRow("3.5") << "3.5" << std::optional(3.0) << std::optional(4.0);
        QTest::newRow("4.5") << "4.5" << std::optional(4.0) << std::optional(4.0);
        QTest::newRow("60000.5") << "60000.5" << std::optional(60000.0) << std::optional(60000.0);
        QTest::newRow("60000.6") << "60000.6" << std::optional(60000.0) << std::optional(60001.0);
        QTest::newRow("leading point") << ".5" << std::optional(0.0) << std::optional(0.0);
        QTest::newRow("trailing point") << "7." << std::optional(7.0) << std::optional(7.0);
        QTest::newRow("exponent") << "1E2" << std::optional(100.0) << std::optional(100.0);
        QTest::newRow("exponent signed") << "25e-1" << std::optional(2.0) << std::optional(2.0);
        // Underflow reads as 0, while overflow such as 1e999 gives no value, as does any text that
        // is not a plain decimal.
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
        // isNumeric must accept exactly the texts that give a value.
        QCOMPARE(isNumeric(s), down.has_value());
        QCOMPARE(wholeRoundedDown(s), down);
        QCOMPARE(wholeRoundedHalfEven(s), halfEven);
    }

    // Only whole values from 0 to 255 become bytes; anything outside that range, and NaN, gives
    // nothing.
    void bytes()
    {
        QCOMPARE(asByte(0.0), std::optional<std::uint8_t>(0));
        QCOMPARE(asByte(255.0), std::optional<std::uint8_t>(255));
        QCOMPARE(asByte(256.0), std::nullopt);
        QCOMPARE(asByte(-1.0), std::nullopt);
        QCOMPARE(asByte(NAN), std::nullopt);
    }

    void registers_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<std::optional<double>>("value");
        QTest::newRow("0") << 0 << std::optional(0.0);
        QTest::newRow("5") << 5 << std::optional(0.05);
        QTest::newRow("20000") << 20000 << std::optional(200.0);
        // Raw values are hundredths, and above 20000 they count as negative, raw minus 65536:
        // 20001 - 65536 = -45535, so -455.35, and 65436 gives -100, so -1.00.
        QTest::newRow("20001") << 20001 << std::optional(-455.35);
        QTest::newRow("65436") << 65436 << std::optional(-1.0);
        QTest::newRow("65534") << 65534 << std::optional(-0.02);
        // 65535 is the fault mark and gives no value, not -0.01.
        QTest::newRow("65535 fault") << 65535 << std::optional<double>();
    }
    void registers()
    {
        QFETCH(int, raw);
        QFETCH(std::optional<double>, value);
        // The raw value is split into its high byte, passed first, and its low byte.
        const auto got = registerValue(std::uint8_t(raw >> 8), std::uint8_t(raw & 0xFF));
        QCOMPARE(got.has_value(), value.has_value());
        if (value)
            QVERIFY(std::fabs(*got - *value) < 1e-9);
    }
};

// Runs the tests without building an application object.
QTEST_APPLESS_MAIN(TstModbusPure)
#include "tst_modbus_pure.moc"
