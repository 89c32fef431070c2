// The read request, reply handling and the address query, end to end over a pseudo-terminal.

#include "support/tool_fixture.h"

#include "support/frames.h"
#include "serial/comm_control.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace orvane;
using namespace orvane::test;

namespace {

// Text colour that marks a value box as not filled from the latest reply; after a request goes
// out, all eight boxes are this colour until a reply fills them.
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
// The exact frame the address-query button sends, whatever the boxes hold; it is 8 bytes, which is
// why nextWrite reads 8.
const QByteArray kAddressQuery = QByteArray::fromHex("FA250200000199FE");

// A register read reply from address 1 with the given 16-bit registers.
QByteArray readReply(const QList<int> &registers)
{
    // Starts with address 1 and function 3; the byte count that follows is two per register, so
    // {0x09C4, 0xFF9C} gives 01 03 04 09 C4 FF 9C before withCrc.
    QByteArray r("\x01\x03", 2);
    r.append(char(registers.size() * 2));
    for (int v : registers) {
        // High byte first, then low byte, the order the tool decodes; 2500 (0x09C4) goes out as 09
        // C4.
        r.append(char(v >> 8));
        r.append(char(v & 0xFF));
    }
    return withCrc(r);
}

// Formats bytes the way txtState shows them: a space before each pair of uppercase hex digits, so
// 01 03 becomes " 01 03". txtCommand uses the other form, with a space after each pair (see
// request()).
QString trace(const QByteArray &bytes)
{
    QString t;
    for (char b : bytes)
        t += QStringLiteral(" %1").arg(quint8(b), 2, 16, QLatin1Char('0')).toUpper();
    return t;
}

// Fixture with a tool running on one pseudo-terminal line at port 1, 19200 baud, with helpers that
// fill the request boxes and read back the eight value boxes.
struct Exchange : ToolFixture
{
    Exchange()
    {
        // The line and the settings are set up before start(), so the tool starts with port 1 and
        // its saved rate.
        pty(1);
        writeSettings("1,19200\r\n");
        start();
    }
    PtyPair &line() { return pty(1); }
    void setBoxes(const QString &station, const QString &fun, const QString &start, const QString &count)
    {
        ui().txtStationID->setText(station);
        ui().txtFunID->setText(fun);
        ui().txtStartID->setText(start);
        ui().txtDataLength->setText(count);
    }
    void clickOnce() { QTest::mouseClick(ui().comDoOnce, Qt::LeftButton); }
    // What the tool writes next: the address query goes out whatever the boxes hold, so when
    // its frame is the first thing on the line, nothing was written before it.
    QByteArray nextWrite()
    {
        // cmdReadAdd sends kAddressQuery without checking the boxes, so the first 8 bytes read
        // must be that frame unless something else was written first.
        QTest::mouseClick(ui().cmdReadAdd, Qt::LeftButton);
        return line().read(8);
    }
    QStringList boxTexts()
    {
        QStringList t;
        for (auto *b : ui().txtValue)
            t << b->text();
        return t;
    }
    QList<bool> boxesRed()
    {
        QList<bool> r;
        // Reports each of the eight value boxes as red or not, in box order.
        for (auto *b : ui().txtValue)
            r << (FrmMain::textColor(b) == kRed);
        return r;
    }
};

} // namespace

// Each slot builds its own Exchange, so every test starts from a fresh tool and an empty line;
// each slot ending in _data feeds rows to the slot of the same name.
class TstExchange : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaultRequestAfterStartup()
    {
        Exchange x;
        x.clickOnce();
        // The boxes' defaults ask address 1, function 3, start 0, count 8.
        QCOMPARE(x.line().read(8), QByteArray::fromHex("010300000008440C"));
        QCOMPARE(x.ui().txtCommand->text(), QStringLiteral("01 03 00 00 00 08 44 0C "));
        QCOMPARE(x.state().CmdText, x.ui().txtCommand->text());
        // A read reply is 5 bytes plus two per register: 8 × 2 + 5 = 21, and the receive threshold
        // is set to the same value so one event fires for a whole reply.
        QCOMPARE(x.state().ReplyLength, 21);
        QCOMPARE(x.comm().rThreshold(), 21);
        QCOMPARE(x.state().ReplyMode, 1);
        // HiByte and LoByte hold the sent frame's last two bytes, 44 and 0C.
        QCOMPARE(x.state().HiByte, 0x44);
        QCOMPARE(x.state().LoByte, 0x0C);
        // After a read request the lamp is yellow, and every box goes red until a reply fills it.
        QCOMPARE(x.ui().frontLamp(), x.ui().ImgYellow);
        QCOMPARE(x.boxesRed(), QList<bool>(8, true));
        QVERIFY(x.sink.boxes.isEmpty());
    }

    void request_data()
    {
        // Each row fills the four boxes in this order.
        QTest::addColumn<QStringList>("boxes");  // station, function, start, count
        QTest::addColumn<QString>("message");    // empty: the request goes out
        // Only the first six bytes are listed; request() adds the check bytes with withCrc before
        // comparing.
        QTest::addColumn<QByteArray>("frame");   // bytes 0 to 5

        const QString address = QStringLiteral("你输入的设备地址格式有误!");
        const QString function = QStringLiteral("你输入的功能码格式有误!");
        const QString count = QStringLiteral("你输入的数据长度格式有误!");
        const QString start = QStringLiteral("你输入的起始地址格式有误!");
        const QString range = QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-24!");
        auto row = [](const char *name, QStringList b, QString m, const char *hex = "") {
            QTest::newRow(name) << b << m << QByteArray::fromHex(hex);
        };
        // The boxes are checked in the order address, function, count, start: with every box empty
        // only the address message appears.
        row("all empty: address first", {"", "", "", ""}, address);
        row("address letters", {"x", "3", "0", "8"}, address);
        row("function empty", {"1", " ", "0", "8"}, function);
        // Count is checked before start, so an empty start with count "z" reports the count.
        row("count before start", {"1", "3", "", "z"}, count);
        row("start letters", {"1", "3", "a", "8"}, start);
        row("count 25", {"1", "3", "0", "25"}, range);
        // Count must lie in 1-24; 0.5 is refused just as 0 is, while 24.9 goes out as 24, so the
        // fraction is dropped.
        row("count 0", {"1", "3", "0", "0"}, range);
        row("count 0.5", {"1", "3", "0", "0.5"}, range);
        row("count -3", {"1", "3", "0", "-3"}, range);
        row("count 24", {"1", "3", "0", "24"}, {}, "010300000018");
        row("count 24.9", {"1", "3", "0", "24.9"}, {}, "010300000018");
        row("count 15", {"1", "3", "0", "15"}, {}, "01030000000F");
        // The function code is rounded half to even: 3.5 and 4.5 both give 4, 2.5 gives 2.
        row("function 3.5", {"1", "3.5", "0", "1"}, {}, "010400000001");
        row("function 2.5", {"1", "2.5", "0", "1"}, {}, "010200000001");
        row("function 4.5", {"1", "4.5", "0", "1"}, {}, "010400000001");
        // The address drops its fraction: 2.9 goes out as 2.
        row("address 2.9", {"2.9", "3", "0", "1"}, {}, "020300000001");
        // Values above 255 go out as 0 in a single byte, as 300 does for both address and start.
        row("address 300 goes out as 0", {"300", "3", "0", "1"}, {}, "000300000001");
        row("start 300 goes out as 0", {"1", "3", "300", "1"}, {}, "010300000001");
        row("start 255", {"1", "3", "255", "1"}, {}, "010300FF0001");
        // Numbers in exponent form are accepted: 1E0 is address 1 and 1e1 is count 10 (0x0A).
        row("exponent", {"1E0", "3", "0", "1e1"}, {}, "01030000000A");
    }
    void request()
    {
        QFETCH(QStringList, boxes);
        QFETCH(QString, message);
        QFETCH(QByteArray, frame);

        Exchange x;
        x.setBoxes(boxes[0], boxes[1], boxes[2], boxes[3]);
        x.ui().txtCommand->setText(QStringLiteral("previous"));
        x.ui().txtState->setPlainText(QStringLiteral("previous"));
        x.clickOnce();

        // A refused request shows one box titled with the window's title and no icon, and changes
        // nothing else.
        if (!message.isEmpty()) {
            QCOMPARE(x.sink.texts(), QStringList{message});
            QCOMPARE(x.sink.boxes[0].title, x.ui().windowTitle());
            QCOMPARE(x.sink.boxes[0].icon, MessageSink::Icon::None);
            QCOMPARE(x.ui().txtCommand->text(), QStringLiteral("previous"));
            QCOMPARE(x.ui().txtState->toPlainText(), QStringLiteral("previous"));
            // Unlike a request that goes out, a refused one leaves the boxes uncoloured and the
            // lamp at not connected.
            QCOMPARE(x.boxesRed(), QList<bool>(8, false));
            QCOMPARE(x.ui().frontLamp(), x.ui().imgNotConnected);
            QVERIFY(x.state().CmdText.isEmpty());
            // Shows that nothing was written to the line before the address query.
            QCOMPARE(x.nextWrite(), kAddressQuery);
            return;
        }
        const QByteArray sent = withCrc(frame);
        QCOMPARE(x.line().read(8), sent);
        QVERIFY(x.sink.boxes.isEmpty());
        QString expected;
        // txtCommand shows each byte as two uppercase hex digits followed by a space.
        for (char b : sent)
            expected += QStringLiteral("%1 ").arg(quint8(b), 2, 16, QLatin1Char('0')).toUpper();
        QCOMPARE(x.ui().txtCommand->text(), expected);
        // frame[5] is the count byte, so count 15 expects 15 × 2 + 5 = 35.
        QCOMPARE(x.state().ReplyLength, frame[5] * 2 + 5);
        // Sending a request empties the reply trace.
        QVERIFY(x.ui().txtState->toPlainText().isEmpty());
    }

    void closedPort()
    {
        Exchange x;
        // The port is closed behind the tool's back, so the next request fails on sending.
        x.comm().setPortOpen(false);
        x.ui().txtCommand->setText(QStringLiteral("previous"));
        // The box comes first; the lamp and PortReady change only once it is closed.
        QList<bool> redWhileOpen, readyWhileOpen;
        x.sink.whileOpen = [&] {
            redWhileOpen << (x.ui().frontLamp() == x.ui().imgNotConnected);
            readyWhileOpen << (x.state().PortReady == kTrue);
        };
        x.ui().bringToFront(x.ui().ImgYellow);
        x.clickOnce();
        QCOMPARE(x.sink.texts(), QStringList{QStringLiteral("打开串口出错，请确定串口是否已被占用")});
        QCOMPARE(redWhileOpen, QList<bool>{false});
        QCOMPARE(readyWhileOpen, QList<bool>{true});
        QCOMPARE(x.ui().frontLamp(), x.ui().imgNotConnected);
        QCOMPARE(x.state().PortReady, kFalse);
        QCOMPARE(x.ui().txtCommand->text(), QStringLiteral("previous"));
        // The boxes turn red before the failure is found, and stay red.
        QCOMPARE(x.boxesRed(), QList<bool>(8, true));
        // Choosing the first port entry makes the tool usable again; the next write being the
        // address query shows the failed request left nothing behind on the line.
        ToolFixture::choose(x.ui().Combo1, 0);
        QCOMPARE(x.nextWrite(), kAddressQuery);
    }

    void replies_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("registers");
        // A box marked "red" must show "0" in red; any other text must appear in black.
        QTest::addColumn<QStringList>("texts");  // "red" marks a box left red with its "0"
        // Every reply adds one event, and each 65535 register adds one more.
        QTest::addColumn<int>("events");         // added to lblErrCounter by the reply

        const QString r = QStringLiteral("red");
        // 0x09C4 is 2500 and shows 25.00; 0xFF9C is 65436, taken as 65436 − 65536 = −100, and
        // shows −1.00.
        QTest::newRow("25.00 and -1.00") << "1" << 2 << QList<int>{0x09C4, 0xFF9C}
                                         << QStringList{"25.00", "-1.00", r, r, r, r, r, r} << 1;
        // Up to 20000 a register is its value over 100; 20001 shows 20001 − 65536 = −45535, that
        // is −455.35; 65534 gives −0.02; each 65535 shows a black "0" and adds an event, 1 + 2 =
        // 3.
        QTest::newRow("encodings") << "0" << 8 << QList<int>{0, 5, 20000, 20001, 65534, 65535, 65535, 1}
                                   << QStringList{"0.00", "0.05", "200.00", "-455.35", "-0.02", "0", "0", "0.01"} << 3;
        // Start 2 puts the first register in box 2, leaving boxes 0 and 1 red.
        QTest::newRow("start 2") << "2" << 8 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8}
                                 << QStringList{r, r, "0.01", "0.02", "0.03", "0.04", "0.05", "0.06"} << 1;
        // Start 12 places no register in any box, yet both 65535 registers are still counted.
        QTest::newRow("start 12: no box, faults counted") << "12" << 8 << QList<int>{65535, 0, 0, 0, 0, 0, 0, 65535}
                                                          << QStringList(8, r) << 3;
        // Start 13 lands on box 0 again, the same as start 1.
        QTest::newRow("start 13 is box 0") << "13" << 1 << QList<int>{100} << QStringList{"1.00", r, r, r, r, r, r, r} << 1;
        // Start −1 puts the first register four boxes before box 0, so box 0 shows the fifth
        // register, 0.05.
        QTest::newRow("start -1") << "-1" << 8 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8}
                                  << QStringList{"0.05", "0.06", "0.07", "0.08", r, r, r, r} << 1;
        // Only eight registers fit the eight boxes; the ninth, 65535, has no box but still adds an
        // event.
        QTest::newRow("ten registers") << "1" << 10 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 65535, 10}
                                       << QStringList{"0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0.08"} << 2;
    }
    void replies()
    {
        QFETCH(QString, start);
        QFETCH(int, count);
        QFETCH(QList<int>, registers);
        QFETCH(QStringList, texts);
        QFETCH(int, events);

        Exchange x;
        x.setBoxes(QStringLiteral("1"), QStringLiteral("3"), start, QString::number(count));
        x.clickOnce();
        QCOMPARE(x.line().read(8).size(), 8);
        // Taken after the request, so only the events the reply causes are compared.
        const int before = x.state().EventCount;
        const QByteArray reply = readReply(registers);
        x.line().write(reply.left(5));  // a reply may arrive in pieces
        x.line().write(reply.mid(5));
        // The lamp turns to connected only once the whole reply has been handled, so the checks
        // below wait for it.
        QTRY_COMPARE(x.ui().frontLamp(), x.ui().imgConnected);

        QCOMPARE(x.state().EventCount, before + events);
        QCOMPARE(x.ui().lblErrCounter->text(), QString::number(before + events));
        // The trace shows the whole reply, even though it arrived in two writes.
        QCOMPARE(x.ui().txtState->toPlainText(), trace(reply));
        for (int i = 0; i < 8; ++i) {
            const bool red = texts[i] == u"red";
            QCOMPARE(x.boxTexts()[i], red ? QStringLiteral("0") : texts[i]);
            QCOMPARE(x.boxesRed()[i], red);
            if (!red)
                QCOMPARE(FrmMain::textColor(x.ui().txtValue[i]), kBlack);
        }
    }

    void valueTextInEveryLocale_data()
    {
        // ASCII digits and hyphen-minus whatever the locale; only the decimal separator is its own.
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << QStringList{"25,00", "-1,00"};
        QTest::newRow("sv_SE") << QLocale(QLocale::Swedish, QLocale::Sweden) << QStringList{"25,00", "-1,00"};
        QTest::newRow("ar_EG") << QLocale(QLocale::Arabic, QLocale::Egypt) << QStringList{u"25٫00"_s, u"-1٫00"_s};
        QTest::newRow("fa_IR") << QLocale(QLocale::Persian, QLocale::Iran) << QStringList{u"25٫00"_s, u"-1٫00"_s};
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << QStringList{"25.00", "-1.00"};
    }
    void valueTextInEveryLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, texts);
        // The default locale is set before the fixture is built and restored before QVERIFY,
        // because a failing QVERIFY returns at once and would leave the locale set for later
        // tests.
        const QLocale before;
        QLocale::setDefault(locale);
        Exchange x;
        x.setBoxes(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2"));
        x.clickOnce();
        x.line().read(8);
        // 2500 and 65436, the same pair as the "25.00 and -1.00" row, formatted with each locale's
        // decimal separator.
        x.line().write(readReply({2500, 65436}));
        const bool shown = QTest::qWaitFor([&] { return x.ui().frontLamp() == x.ui().imgConnected; });
        QLocale::setDefault(before);
        QVERIFY(shown);
        QCOMPARE(x.boxTexts().mid(0, 2), texts);
    }

    void startAddressIsReadWhenTheReplyArrives()
    {
        Exchange x;
        x.setBoxes(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("1"));
        x.clickOnce();
        x.line().read(8);
        // The start box is changed after the request goes out; the reply still lands in box 0, so
        // the box is read when the reply is handled, and text that is not a number counts as box
        // 0.
        x.ui().txtStartID->setText(QStringLiteral("abc"));  // not a number: box 0
        x.ui().txtValue[0]->setText(QStringLiteral("x"));
        x.line().write(readReply({250}));
        QTRY_COMPARE(x.ui().txtValue[0]->text(), QStringLiteral("2.50"));
    }

    void longerReplyThanAnnounced()
    {
        Exchange x;
        x.setBoxes(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2"));
        x.clickOnce();
        x.line().read(8);
        // The control delivers what is waiting: the extra bytes arrive with the reply.
        x.comm().setRThreshold(0);
        const QByteArray reply = readReply({100, 200}) + QByteArray::fromHex("012C");
        x.line().write(reply);
        QTRY_COMPARE(x.comm().inBufferCount(), std::optional<int>(int(reply.size())));
        // Restoring the threshold and adding one byte lets a single receive event take everything
        // that is waiting.
        x.comm().setRThreshold(x.state().ReplyLength);
        x.line().write(QByteArray(1, '\0'));
        QTRY_COMPARE(x.ui().frontLamp(), x.ui().imgConnected);
        // The trace holds every byte read, 9 + 2 + 1, but only the two registers the request asked
        // for are decoded: box 2 stays red although the extra bytes follow the reply.
        QCOMPARE(x.ui().txtState->toPlainText(), trace(reply + QByteArray(1, '\0')));
        QCOMPARE(x.ui().txtState->toolTip(), QString());
        QCOMPARE(x.boxTexts().mid(0, 3), (QStringList{"1.00", "2.00", "0"}));
        QCOMPARE(x.boxesRed().mid(0, 3), (QList<bool>{false, false, true}));
    }

    void staleBytesNeverReachTheNextReply()
    {
        Exchange x;
        x.setBoxes(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2"));
        x.clickOnce();
        x.line().read(8);
        // An exception reply is shorter than the reply announced: it waits in the buffer.
        const QByteArray exception = QByteArray::fromHex("018302C0F1");
        x.line().write(exception);
        QTRY_COMPARE(x.comm().inBufferCount(), std::optional<int>(int(exception.size())));
        QCOMPARE(x.ui().frontLamp(), x.ui().ImgYellow);

        // The next request empties it, so the next reply is read from its own first byte.
        x.clickOnce();
        x.line().read(8);
        const QByteArray reply = readReply({2500, 65436});
        x.line().write(reply);
        // Had the five stale bytes stayed in the buffer, this reply would be read from the wrong
        // first byte.
        QTRY_COMPARE(x.ui().frontLamp(), x.ui().imgConnected);
        QCOMPARE(x.ui().txtState->toPlainText(), trace(reply));
        QCOMPARE(x.boxTexts().mid(0, 2), (QStringList{"25.00", "-1.00"}));
    }

    void shortReplyIsNotDecoded()
    {
        Exchange x;
        x.setBoxes(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("8"));
        x.clickOnce();
        x.line().read(8);
        // A threshold changed after the request (choosing a port does that) lets a short
        // reply through: one whole register and the first byte of the next. It is not a whole
        // reply, so nothing of it is shown, not even the fault mark it holds.
        x.comm().setRThreshold(6);
        const int before = x.state().EventCount;
        // The byte count 0x10 announces 16 data bytes, but only six bytes arrive in all; the FF FF
        // would read as a fault mark, yet EventCount rises by one only.
        x.line().write(QByteArray::fromHex("010310FFFFFF"));
        QTRY_COMPARE(x.state().EventCount, before + 1);
        QCOMPARE(x.ui().txtState->toPlainText(), QStringLiteral(" 01 03 10 FF FF FF"));
        QCOMPARE(x.ui().txtState->toolTip(), QStringLiteral("CRC错误"));
        QCOMPARE(x.boxesRed(), QList<bool>(8, true));
        // A failed reply leaves the lamp yellow and every box red.
        QCOMPARE(x.ui().frontLamp(), x.ui().ImgYellow);
    }

    void failingReplyThenAGoodOne_data()
    {
        // Replies to a read of two registers from address 1, start address 1.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reason");
        // This row has two zero bytes where the check bytes belong; each of the others is
        // well-formed apart from the one field its name gives.
        QTest::newRow("bad CRC") << QByteArray::fromHex("01030409C4FF9C0000") << "CRC错误";
        QTest::newRow("another device") << withCrc("05030409C4FF9C") << "地址不符";
        QTest::newRow("another function") << withCrc("01040409C4FF9C") << "功能码不符";
        QTest::newRow("wrong count") << withCrc("01030209C4FF9C") << "字节数不符";
        // The four padding bytes bring the exception frame up to the 9 bytes a two-register reply
        // needs, so it reaches the threshold and is handled.
        QTest::newRow("padded exception") << QByteArray::fromHex("018302C0F1 00000000") << "异常码02";
    }
    void failingReplyThenAGoodOne()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, reason);
        Exchange x;
        x.setBoxes(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2"));
        // Taken before the request, so the comparison below shows a failed reply leaves every
        // box's text unchanged.
        const QStringList texts = x.boxTexts();
        x.clickOnce();
        x.line().read(8);
        const int before = x.state().EventCount;
        x.line().write(reply);
        QTRY_COMPARE(x.state().EventCount, before + 1);
        QCOMPARE(x.ui().txtState->toPlainText(), trace(reply));
        // The reason for the failure is shown only as the trace's tooltip, with no message box.
        QCOMPARE(x.ui().txtState->toolTip(), reason);
        QCOMPARE(x.boxTexts(), texts);
        QCOMPARE(x.boxesRed(), QList<bool>(8, true));
        QCOMPARE(x.ui().frontLamp(), x.ui().ImgYellow);
        QVERIFY(x.sink.boxes.isEmpty());

        // The next request clears the reason; its good reply is shown as always.
        x.clickOnce();
        // The tooltip is cleared when the request is sent, before any reply arrives.
        QCOMPARE(x.ui().txtState->toolTip(), QString());
        x.line().read(8);
        x.line().write(readReply({2500, 65436}));
        QTRY_COMPARE(x.ui().frontLamp(), x.ui().imgConnected);
        QCOMPARE(x.boxTexts().mid(0, 2), (QStringList{"25.00", "-1.00"}));
        QCOMPARE(x.ui().txtState->toolTip(), QString());
    }

    void receiveEventsOutsideARead()
    {
        Exchange x;
        const QStringList texts = x.boxTexts();

        // Before any request nothing is interpreted, but the event counts and shows.
        x.line().write(QByteArray(1, '\0'));
        QTRY_COMPARE(x.ui().frontLamp(), x.ui().imgConnected);
        QCOMPARE(x.ui().txtState->toPlainText(), QStringLiteral(" 00"));
        QCOMPARE(x.state().EventCount, 1);
        x.line().write(QByteArray(1, '\xFF'));
        QTRY_COMPARE(x.state().EventCount, 2);
        QCOMPARE(x.ui().txtState->toPlainText(), QStringLiteral(" FF"));
        QCOMPARE(x.boxTexts(), texts);

        // An event that is not a receive event only counts.
        x.ui().bringToFront(x.ui().ImgYellow);
        // This event is raised on the comm control itself rather than through the line; it brings
        // the counter to 3 but leaves the trace and the lamp as they were.
        x.comm().raise(CommEvents::Break);
        QCOMPARE(x.ui().lblErrCounter->text(), QStringLiteral("3"));
        QCOMPARE(x.ui().txtState->toPlainText(), QStringLiteral(" FF"));
        QCOMPARE(x.ui().frontLamp(), x.ui().ImgYellow);

        // A receive event with nothing to read ends cleanly; nothing is not a reply.
        x.setBoxes(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("8"));
        // The request empties the trace; it is then set to "old" so the event below can be seen to
        // empty it again.
        x.clickOnce();
        x.ui().txtState->setPlainText(QStringLiteral("old"));
        x.comm().raise(CommEvents::Receive);
        QCOMPARE(x.ui().txtState->toPlainText(), QString());
        QCOMPARE(x.ui().frontLamp(), x.ui().ImgYellow);
        QCOMPARE(x.boxesRed(), QList<bool>(8, true));
        QCOMPARE(x.boxTexts(), texts);
    }

    void addressQuery()
    {
        Exchange x;
        // Boxes that a read request would refuse do not stop the address query.
        x.setBoxes(QStringLiteral("abc"), QString(), QStringLiteral("?"), QStringLiteral("x"));
        QTest::mouseClick(x.ui().cmdReadAdd, Qt::LeftButton);
        QCOMPARE(x.line().read(8), kAddressQuery);
        QCOMPARE(x.ui().txtCommand->text(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
        // The address query switches to reply mode 5 with a threshold of 6, and the lamp shows
        // connected as soon as it is sent, unlike after a read request.
        QCOMPARE(x.state().ReplyMode, 5);
        QCOMPARE(x.comm().rThreshold(), 6);
        QCOMPARE(x.ui().frontLamp(), x.ui().imgConnected);
        QVERIFY(x.sink.boxes.isEmpty());

        x.ui().bringToFront(x.ui().ImgYellow);
        // Four bytes plus two from withCrc make the 6 the threshold waits for.
        const QByteArray reply = withCrc(QByteArray::fromHex("3F25013F"));
        x.line().write(reply);
        QTRY_COMPARE(x.ui().txtStationID->text(), QStringLiteral("63"));
        QCOMPARE(x.ui().frontLamp(), x.ui().imgConnected);
        QCOMPARE(x.boxesRed(), QList<bool>(8, true));
        QCOMPARE(x.ui().txtState->toPlainText(), trace(reply));

        x.setBoxes(x.ui().txtStationID->text(), QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("8"));
        x.clickOnce();
        // The next read request goes to the address found, 63, which shows as 3F in the frame.
        QCOMPARE(x.line().read(8), withCrc(QByteArray::fromHex("3F0300000008")));
    }

    void addressReplyOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // These two replies are refused with "地址超出范围"; 63 is accepted in addressQuery, and the
        // station box keeps its 1.
        QTest::newRow("address 0") << QByteArray::fromHex("002501000000");
        QTest::newRow("address 64") << QByteArray::fromHex("402501400000");
    }
    void addressReplyOutOfRange()
    {
        QFETCH(QByteArray, reply);
        Exchange x;
        QTest::mouseClick(x.ui().cmdReadAdd, Qt::LeftButton);
        x.line().read(8);
        x.ui().bringToFront(x.ui().ImgYellow);
        x.line().write(reply);
        QTRY_COMPARE(x.ui().txtState->toPlainText(), trace(reply));
        QCOMPARE(x.ui().txtState->toolTip(), QStringLiteral("地址超出范围"));
        QCOMPARE(x.ui().txtStationID->text(), QStringLiteral("1"));
        // An out-of-range reply leaves the lamp at yellow, where this test set it before writing
        // the reply.
        QCOMPARE(x.ui().frontLamp(), x.ui().ImgYellow);
    }

    void addressQueryOnAClosedPort()
    {
        Exchange x;
        x.comm().setPortOpen(false);
        QTest::mouseClick(x.ui().cmdReadAdd, Qt::LeftButton);
        QCOMPARE(x.ui().txtCommand->text(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
        QCOMPARE(x.state().ReplyMode, 5);
        QCOMPARE(x.ui().frontLamp(), x.ui().imgNotConnected);
        QVERIFY(x.sink.boxes.isEmpty());
        // Unlike a failed read request, a closed port here shows no box and leaves PortReady true;
        // only the lamp shows not connected.
        QCOMPARE(x.state().PortReady, kTrue);
    }
};

// QTEST_MAIN supplies main(), which runs each private slot in turn; the moc include that follows
// is needed because TstExchange is declared with Q_OBJECT in this .cpp file.
QTEST_MAIN(TstExchange)
#include "tst_exchange.moc"
