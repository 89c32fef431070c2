// The tool against the simulated module, end to end over its pseudo-terminal.

#include "support/sim_process.h"
#include "support/tool_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

// Inherits SimFixture's constructors unchanged and only adds a click helper for the tests below.
struct WithSim : SimFixture
{
    using SimFixture::SimFixture;
    // A real left mouse click through QTest, so the button's clicked handlers run as they would
    // for a user.
    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
};

} // namespace

// Qt Test runs each private slot as a test case, and each slot ending in _data supplies the rows
// for the slot of the same name.
class TstWithSim : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Pinned raw registers appear as values divided by 100 with two decimals: 2534 gives "25.34",
    // -1250 gives "-12.50", 20000 gives "200.00" and 1 gives "0.01".
    void readingWithPinnedValues()
    {
        WithSim s({"--address", "1", "--value", "0=2534", "--value", "1=4512", "--value", "2=-1250",
                   "--value", "3=0", "--fault", "3", "--value", "6=20000", "--value", "7=1"});
        QVERIFY(s.sim->isReady());
        QCOMPARE(s.comm().portOpen(), std::optional(true));
        s.click(s.ui().comDoOnce);
        // Checked straight after the click and before events are processed, so the lamp is yellow
        // while the request is still open.
        QCOMPARE(s.ui().frontLamp(), s.ui().ImgYellow);
        QTRY_COMPARE(s.ui().frontLamp(), s.ui().imgConnected);

        const QStringList expected{"25.34", "45.12", "-12.50", "0.00", "0", "0", "200.00", "0.01"};
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(s.ui().txtValue[i]->text(), expected[i]);
            QCOMPARE(FrmMain::textColor(s.ui().txtValue[i]), QColor(0, 0, 0));
        }
        // The event and the two registers of the faulty channel.
        QCOMPARE(s.ui().lblErrCounter->text(), QStringLiteral("3"));
        // The trace writes each byte as a space and two hex digits, so 21 spaces mean the whole
        // reply to an eight-register read: address, function, byte count 16, 16 data bytes and 2
        // CRC bytes.
        QCOMPARE(s.ui().txtState->toPlainText().count(u' '), 21);
    }

    void addressQuery()
    {
        WithSim s({"--address", "42"});
        QVERIFY(s.sim->isReady());
        s.click(s.ui().cmdReadAdd);
        QTRY_COMPARE(s.ui().txtStationID->text(), QStringLiteral("42"));
        QCOMPARE(s.ui().frontLamp(), s.ui().imgConnected);
        // The next reading goes to that address and is answered.
        s.click(s.ui().comDoOnce);
        QTRY_COMPARE(s.ui().frontLamp(), s.ui().imgConnected);
        // Address 42 is 0x2A, followed by function 03 and a byte count of 0x10 for the eight
        // registers.
        QVERIFY(s.ui().txtState->toPlainText().startsWith(QStringLiteral(" 2A 03 10")));
    }

    void repliesThatFailTheirChecks_data()
    {
        // Each fault holds for the module's first reply only; the second is a good one.
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QString>("reason");
        // Each row gives the simulator options for one bad reply and the reason the state box's
        // tooltip must show for it.
        QTest::newRow("bad CRC") << QStringList{"--corrupt", "1"} << "CRC错误";
        QTest::newRow("another address") << QStringList{"--answer-as", "9"} << "地址不符";
        QTest::newRow("another function") << QStringList{"--wrong-function"} << "功能码不符";
        QTest::newRow("wrong byte count") << QStringList{"--wrong-count"} << "字节数不符";
        QTest::newRow("padded exception") << QStringList{"--exception", "2", "--pad", "16"} << "异常码02";
    }
    void repliesThatFailTheirChecks()
    {
        QFETCH(QStringList, fault);
        QFETCH(QString, reason);
        WithSim s(QStringList{"--value", "0=2534", "--bad-replies", "1", "--seed", "3"} + fault);
        QVERIFY(s.sim->isReady());
        QStringList texts;
        for (auto *box : s.ui().txtValue)
            texts << box->text();

        s.click(s.ui().comDoOnce);
        QTRY_COMPARE(s.state().EventCount, 1);
        QCOMPARE(s.ui().txtState->toolTip(), reason);
        // A rejected reply is still traced at 21 bytes of three characters each; in the padded
        // case, 5 exception bytes plus 16 of padding make those 21.
        QCOMPARE(s.ui().txtState->toPlainText().size(), 21 * 3);
        QCOMPARE(s.ui().frontLamp(), s.ui().ImgYellow);
        // The boxes keep the texts they held before the click but turn red, so nothing from the
        // bad reply is taken as a value.
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(s.ui().txtValue[i]->text(), texts[i]);
            QCOMPARE(FrmMain::textColor(s.ui().txtValue[i]), QColor(255, 0, 0));
        }

        s.click(s.ui().comDoOnce);
        QTRY_COMPARE(s.ui().frontLamp(), s.ui().imgConnected);
        QCOMPARE(s.ui().txtValue[0]->text(), QStringLiteral("25.34"));
        QCOMPARE(s.ui().txtState->toolTip(), QString());
        // The good second reply clears the reason, and no message box was raised along the way.
        QVERIFY(s.sink.boxes.isEmpty());
    }

    void exceptionReplyLeavesTheLampYellow_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("start");
        // The module rejects an unsupported function and an out-of-range start address with an
        // exception reply.
        QTest::newRow("illegal function") << "5" << "0";
        QTest::newRow("illegal address") << "3" << "20";
    }
    void exceptionReplyLeavesTheLampYellow()
    {
        QFETCH(QString, function);
        QFETCH(QString, start);
        WithSim s(QStringList{});
        QVERIFY(s.sim->isReady());
        s.ui().txtFunID->setText(function);
        s.ui().txtStartID->setText(start);
        s.click(s.ui().comDoOnce);
        // The five bytes of an exception reply never reach the threshold of a register read.
        QTRY_COMPARE(s.comm().inBufferCount(), std::optional(5));
        QCOMPARE(s.ui().frontLamp(), s.ui().ImgYellow);
        // An exception reply leaves the error counter at zero and writes nothing to the trace.
        QCOMPARE(s.ui().lblErrCounter->text(), QStringLiteral("0"));
        QVERIFY(s.ui().txtState->toPlainText().isEmpty());
    }

    void rateMismatchGetsNoAnswer()
    {
        // The second argument is the comm.set content, port 4 at 9600, while the simulator runs at
        // 19200.
        WithSim s({"--baud", "19200", "--verbose"}, "4,9600\r\n");
        QVERIFY(s.sim->isReady());
        s.click(s.ui().comDoOnce);
        // The module hears noise and gives no answer.
        QVERIFY(s.sim->waitForLog("not understood"));
        QCOMPARE(s.comm().inBufferCount(), std::optional(0));
        QCOMPARE(s.ui().frontLamp(), s.ui().ImgYellow);
        QVERIFY(s.ui().txtState->toPlainText().isEmpty());

        // The same module answers once the tool saves the right rate.
        s.ui().Combo1->setListIndex(3);
        s.ui().Combo2->setListIndex(1);
        s.click(s.ui().cmdCom);
        s.click(s.ui().comDoOnce);
        QTRY_COMPARE(s.ui().frontLamp(), s.ui().imgConnected);
    }
};

// The moc include is needed because this Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TstWithSim)
#include "tst_with_sim.moc"
