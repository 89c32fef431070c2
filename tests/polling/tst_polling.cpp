// "循环", the ticks of Timer2 and "停止", over a pseudo-terminal with a module answering.

#include "support/tool_fixture.h"

#include "support/frames.h"
#include "support/waits.h"
#include "serial/comm_control.h"
#include "modbus/address_query.h"
#include "polling/poll_timer.h"
#include "polling/polling.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

const QString kIntervalMessage = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
const QString kClosedMessage = QStringLiteral("打开串口出错，请确定串口是否已被占用");

// Plays the module: answers every 8-byte register read with registers 1, 2, 3 ...; counts
// requests.
struct Module
{
    explicit Module(PtyPair &line) : m_line(line)
    {
        line.setResponder([this](const QByteArray &data) {
            m_buffer += data;
            while (m_buffer.size() >= 8) {
                const QByteArray request = m_buffer.left(8);
                m_buffer.remove(0, 8);
                frames << request;
                if (quint8(request[0]) == 0xFA)
                    continue;  // the test answers address queries itself
                ++requests;
                if (!answer)
                    continue;
                const int n = quint8(request[5]);
                QByteArray reply(request.left(2));
                reply.append(char(2 * n));
                for (int i = 1; i <= n; ++i)
                    reply.append(char(0)).append(char(i));
                m_line.write(withCrc(reply));
            }
        });
    }
    int requests = 0;
    bool answer = true;
    QList<QByteArray> frames;

private:
    PtyPair &m_line;
    QByteArray m_buffer;
};

struct Polling : ToolFixture
{
    Polling()
    {
        pty(1);
        writeSettings("1,19200\r\n");
        start();
    }
    void clickLoop(const QString &interval)
    {
        ui().txtTimerSet->setText(interval);
        QTest::mouseClick(ui().cmdOneM, Qt::LeftButton);
    }
    void clickStop() { QTest::mouseClick(ui().cmdStopOnce, Qt::LeftButton); }
    int polls() { return ui().lblCounter->text().toInt(); }
};

} // namespace

class TstPolling : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void interval_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("interval");  // 0: refused
        QTest::newRow("50") << "50" << 50;
        QTest::newRow("60000") << "60000" << 60000;
        QTest::newRow("50.5 to even") << "50.5" << 50;
        QTest::newRow("60000.5 to even") << "60000.5" << 60000;
        QTest::newRow("60000.6") << "60000.6" << 60001;
        QTest::newRow("49.9") << "49.9" << 0;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("-5") << "-5" << 0;
        QTest::newRow("60001") << "60001" << 0;
        QTest::newRow("abc") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void interval()
    {
        QFETCH(QString, text);
        QFETCH(int, interval);

        for (const bool runningBefore : {true, false}) {
            Polling p;
            p.clickLoop(QStringLiteral("5000"));
            if (!runningBefore)
                p.clickStop();
            p.ui().lblCounter->setText(QStringLiteral("7"));
            p.state().EventCount = 9;
            p.ui().lblErrCounter->setText(QStringLiteral("9"));

            p.clickLoop(text);
            QCOMPARE(p.ui().lblCounter->text(), QStringLiteral("1"));
            QCOMPARE(p.ui().lblErrCounter->text(), QStringLiteral("1"));
            QCOMPARE(p.state().EventCount, 1);
            if (interval) {
                QVERIFY(p.sink.boxes.isEmpty());
                QCOMPARE(p.tool->timer().interval(), interval);
                QVERIFY(p.tool->timer().isTicking());
            } else {
                QCOMPARE(p.sink.texts(), QStringList{kIntervalMessage});
                QCOMPARE(p.sink.boxes[0].title, p.ui().windowTitle());
                QCOMPARE(p.tool->timer().interval(), 5000);
                QCOMPARE(p.tool->timer().isTicking(), runningBefore);
            }
        }
    }

    void everyTickOneRequest()
    {
        Polling p;
        Module module(p.pty(1));
        // What reached the tool, in order: a tick ('t') or a receive event ('r'). A reply
        // that is not handled before the next tick is emptied away by that tick's request, as
        // the window does; that happens only when the machine holds this process up for a
        // whole interval, and the sequence shows when it did.
        QString seen;
        QObject::connect(&p.tool->timer(), &PollTimer::Timer, [&] { seen += u't'; });
        QObject::connect(&p.comm(), &CommControl::OnComm, [&] { seen += u'r'; });
        p.clickLoop(QStringLiteral("50"));
        QVERIFY(module.requests == 0);  // the first request goes out one interval later
        QTRY_VERIFY_WITH_TIMEOUT(module.requests >= 20, 3000);
        p.clickStop();
        QTRY_COMPARE(module.requests, p.polls() - 1);
        for (const QByteArray &f : module.frames)
            QCOMPARE(f, withCrc(QByteArray::fromHex("010300000008")));

        // Every request whose reply came before the next tick got exactly one receive event
        // that counted it; the last reply comes after "停止".
        const auto handledInTime = [&] { return int(seen.count(QStringLiteral("tr"))); };
        const auto overtaken = [&] { return int(seen.count(QStringLiteral("tt"))); };
        QTRY_COMPARE(handledInTime() + overtaken(), module.requests);
        if (overtaken() > 0)
            qInfo("%d of %d replies overtaken by the next tick: %s", overtaken(), module.requests, qPrintable(seen));
        QCOMPARE(p.state().EventCount, 1 + int(seen.count(u'r')));
        QCOMPARE(p.ui().txtValue[7]->text(), QStringLiteral("0.08"));
        QVERIFY(p.sink.boxes.isEmpty());
    }

    void stopLetsTheLastReplyIn()
    {
        Polling p;
        Module module(p.pty(1));
        module.answer = false;
        // "停止" right after the first tick has sent its request, however slow the machine.
        QObject::connect(&p.tool->timer(), &PollTimer::Timer, &p.tool->timer(), [&] {
            if (p.tool->timer().isTicking())
                p.clickStop();
        });
        p.clickLoop(QStringLiteral("50"));
        QTRY_COMPARE(module.requests, 1);
        const int polls = p.polls();
        p.pty(1).write(withCrc(QByteArray::fromHex("010310 0001000200030004000500060007 0008")));
        QTRY_COMPARE(p.ui().txtValue[0]->text(), QStringLiteral("0.01"));
        QCOMPARE(p.state().EventCount, 2);
        QVERIFY(!p.tool->timer().isTicking());
        // Three periods of polling pass on a timer of our own: the tool sends nothing.
        QTimer periods;
        SignalCount passed(&periods, &QTimer::timeout);
        periods.start(50);
        QVERIFY(passed.waitFor(3));
        QCOMPARE(p.polls(), polls);
        QCOMPARE(module.requests, 1);
    }

    void closedPortThenChosenAgain()
    {
        Polling p;
        Module module(p.pty(1));
        p.clickLoop(QStringLiteral("50"));
        QTRY_VERIFY(module.requests >= 2);
        p.comm().setPortOpen(false);
        QTRY_COMPARE(p.sink.texts(), QStringList{kClosedMessage});
        QCOMPARE(p.state().PortReady, kFalse);
        const int polls = p.polls();
        SignalCount ticks(&p.tool->timer(), &PollTimer::Timer);
        QVERIFY(ticks.waitFor(4));
        QCOMPARE(p.sink.boxes.size(), 1);
        QCOMPARE(p.polls(), polls);

        const int before = module.requests;
        ToolFixture::choose(p.ui().Combo1, 0);
        QTRY_VERIFY(module.requests >= before + 3);
        QCOMPARE(p.sink.boxes.size(), 1);
    }

    void counterWrapAndCountRepair()
    {
        Polling p;
        Module module(p.pty(1));
        p.ui().lblCounter->setText(QStringLiteral("65536"));
        p.ui().txtDataLength->setText(QStringLiteral("abc"));
        timer2Tick(p.context().polling);
        QCOMPARE(p.ui().lblCounter->text(), QStringLiteral("1"));
        QCOMPARE(p.ui().txtDataLength->text(), QStringLiteral("1"));
        QTRY_COMPARE(module.requests, 1);
        QCOMPARE(module.frames.last(), withCrc(QByteArray::fromHex("010300000001")));

        // The same text reaches "单次" unrepaired.
        p.ui().txtDataLength->setText(QStringLiteral("abc"));
        QTest::mouseClick(p.ui().comDoOnce, Qt::LeftButton);
        QCOMPARE(p.sink.texts(), QStringList{QStringLiteral("你输入的数据长度格式有误!")});

        // Without a ready port the repair and the wrap still happen, nothing is counted.
        p.state().PortReady = kFalse;
        p.ui().lblCounter->setText(QStringLiteral("65536"));
        timer2Tick(p.context().polling);
        QCOMPARE(p.ui().lblCounter->text(), QStringLiteral("0"));
        QCOMPARE(p.ui().txtDataLength->text(), QStringLiteral("1"));
        p.ui().lblCounter->setText(QStringLiteral("65535"));
        p.state().PortReady = kTrue;
        timer2Tick(p.context().polling);
        QCOMPARE(p.ui().lblCounter->text(), QStringLiteral("65536"));
    }

    void aBoxOpenedByATickHoldsTheTicks()
    {
        Polling p;
        p.comm().setPortOpen(false);
        // The box stays on screen for eight periods, with the event loop running as a modal
        // box runs it; then the ticks go on, and none of them opens another box.
        QTimer periods;
        SignalCount passed(&periods, &QTimer::timeout);
        periods.start(50);
        bool boxWasOpen = false;
        p.sink.whileOpen = [&] { boxWasOpen = passed.waitFor(8); };
        p.clickLoop(QStringLiteral("50"));
        QTRY_VERIFY(boxWasOpen);
        SignalCount ticks(&p.tool->timer(), &PollTimer::Timer);
        QVERIFY(ticks.waitFor(8));
        QCOMPARE(p.sink.boxes.size(), 1);
        QCOMPARE(p.polls(), 2);
        QCOMPARE(p.state().PortReady, kFalse);
    }

    void addressQueryHoldsOffPolling()
    {
        Polling p;
        Module module(p.pty(1));
        QElapsedTimer sinceQuery;
        p.clickLoop(QStringLiteral("50"));
        // Click between two ticks, with no read reply still on its way.
        QTRY_VERIFY(module.requests >= 1 && p.state().EventCount == 1 + module.requests);
        QTest::mouseClick(p.ui().cmdReadAdd, Qt::LeftButton);
        sinceQuery.start();
        const int requests = module.requests;
        SignalCount ticks(&p.tool->timer(), &PollTimer::Timer);
        // The reply comes late, three ticks on, but within the hold: no read request gets in
        // its way unless the machine was so slow that the hold had run out first.
        QVERIFY(ticks.waitFor(3));
        QVERIFY(module.requests == requests || sinceQuery.elapsed() >= kAddressReplyWaitMs);
        p.pty(1).write(withCrc(QByteArray::fromHex("0725 0107")));
        QTRY_COMPARE(p.ui().txtStationID->text(), QStringLiteral("7"));
        QTRY_VERIFY(module.requests > requests);
        QCOMPARE(module.frames.last()[0], char(7));

        // No reply at all: polling goes on, but only once the hold has run out.
        QTRY_VERIFY(p.state().EventCount == 2 + module.requests);
        QTest::mouseClick(p.ui().cmdReadAdd, Qt::LeftButton);
        sinceQuery.start();
        const int held = module.requests;
        QTRY_VERIFY_WITH_TIMEOUT(module.requests > held, 3000);
        QVERIFY2(sinceQuery.elapsed() >= kAddressReplyWaitMs - 5, qPrintable(QString::number(sinceQuery.elapsed())));
    }
};

QTEST_MAIN(TstPolling)
#include "tst_polling.moc"
