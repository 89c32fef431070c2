// "监听" in the window: the line heard and never written to, whatever is clicked; what is heard
// in the overview, the record and the traces; a Modbus TCP entry refused; a wrong rate told.

#include "app/bus_windows.h"
#include "app/window_listening.h"
#include "modbus/address_query.h"
#include "modbus/read_request.h"
#include "polling/polling.h"
#include "recording/csv_format.h"
#include "recording/recorder.h"
#include "support/csv_reader.h"
#include "support/frames.h"
#include "support/line_log.h"
#include "support/mbpoll_relay.h"
#include "support/pymodbus_line.h"
#include "support/sim_process.h"
#include "support/tool_fixture.h"
#include "ui/overview_window.h"
#include "ui/scan_dialog.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

QList<QWidget *> requestControls(FrmMain &ui)
{
    return {ui.txtStationID, ui.txtFunID, ui.txtStartID, ui.txtDataLength, ui.comDoOnce, ui.cmdOneM, ui.cmdReadAdd};
}

QString cell(OverviewWindow &o, int row, int column)
{
    QTableWidgetItem *item = o.table->item(row, column);
    return item ? item->text() : QString();
}

// The overview's rows as the record writes a reading: address, the eight values (the number
// only, fault marks empty), the fault count.
QList<QStringList> overviewRows(OverviewWindow &o)
{
    QList<QStringList> rows;
    for (int r = 0; r < o.table->rowCount(); ++r) {
        QStringList row{cell(o, r, OverviewWindow::Address)};
        for (int c = OverviewWindow::FirstValue; c < OverviewWindow::FirstValue + 8; ++c) {
            const QString text = cell(o, r, c);
            row << (text == "故障" || text.isEmpty() ? QString()
                                                     : QString::number(text.section(' ', 0, 0).toDouble(), 'f', 2));
        }
        rows << (row << cell(o, r, OverviewWindow::Faults));
    }
    return rows;
}

// Each address's last good exchange on the line, as overviewRows() shows it.
QList<QStringList> lastOfEach(const QList<QStringList> &rows)
{
    std::map<int, QStringList> last;
    for (const QStringList &row : rows) {
        QStringList r = row.mid(0, 10);
        for (int c = 1; c < 9; ++c)
            if (!r[c].isEmpty())
                r[c] = QString::number(r[c].toDouble(), 'f', 2);
        last[row[0].toInt()] = r;
    }
    QList<QStringList> out;
    for (const auto &entry : last)
        out << entry.second;
    return out;
}

QStringList untimed(const Reading &reading) { return readCsvBytes(csv::row(reading)).rows.value(0).mid(1); }

} // namespace

class TstWindowListening : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The simulator's master polls two modules (a faulty channel, a negative value) from
    // register 0 and from 2: the overview shows each as the master last received it, the
    // record every exchange heard, the traces the frames with their direction.
    void shows_what_the_master_received()
    {
        SimFixture s({"--address", "3,17", "--fault", "17:2", "--value", "1=-1250", "--master", "3,17", "--read",
                      "3:2:5", "--interval", "30", "--polls", "60", "--verbose", "--seed", "5"});
        QVERIFY(s.sim->isReady());
        QTemporaryDir dir;
        const QString record = dir.filePath("heard.csv");
        QVERIFY(s.tool->recorder().start(record));
        QSignalSpy readings(&s.tool->readings(), &ReadingFeed::completed);
        s.ui().actOverview->trigger();
        s.ui().actListen->trigger();
        QVERIFY(s.tool->listening().listening());
        QVERIFY(s.ui().actListen->isChecked());
        QVERIFY(s.ui().windowTitle().contains("[监听]"));
        QVERIFY(s.ui().windowTitle().contains("[记录: heard.csv]"));
        QVERIFY(s.ui().frontLamp()->toolTip().contains("监听中"));
        for (QWidget *w : requestControls(s.ui()))
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(!s.ui().actFindModules->isEnabled());
        OverviewWindow &o = s.tool->bus().overview();
        QVERIFY(!o.start->isEnabled() && !o.stop->isEnabled() && !o.addresses->isEnabled());

        QVERIFY(s.sim->waitForLog("master done", 1, 60000));
        const QList<QStringList> sent = rowsOnTheLine(s.sim->log());
        QVERIFY(!sent.isEmpty());
        // The last reply is in once the last reading heard is its.
        QTRY_VERIFY_WITH_TIMEOUT(!readings.isEmpty() && untimed(readings.last().at(0).value<Reading>()) == sent.last(),
                                 10000);
        QCOMPARE(overviewRows(o), lastOfEach(sent));
        QCOMPARE(cell(o, 1, OverviewWindow::FirstValue + 2), "故障");
        for (int row = 0; row < 2; ++row) {
            QVERIFY(cell(o, row, OverviewWindow::Requests).toInt() > 0);
            QVERIFY(!cell(o, row, OverviewWindow::LastGood).isEmpty());
        }
        QVERIFY(o.status->text().contains("2 个地址"));
        // A picture of it, into the build folder to be looked at (docs/overview-listening.png).
        const QString shot = QDir::current().filePath("overview-listening-" + QGuiApplication::platformName() + ".png");
        qInfo("screenshot: %s", qPrintable(shot));
        QVERIFY(o.grab().save(shot));
        QStringList trace = s.ui().txtState->toPlainText().split('\n');
        // Listening may have begun in the middle of a frame: its rest made none.
        if (trace.value(0).startsWith("错误 "))
            trace.removeFirst();
        QVERIFY(trace.size() > 4);
        for (const QString &line : trace)
            QVERIFY2(line.startsWith("请求 ") || line.startsWith("应答 "), qPrintable(line));
        QVERIFY(trace.last().startsWith("应答 "));
        QVERIFY(!s.ui().txtCommand->text().isEmpty());

        // The record: every exchange heard, the last of those on the line.
        s.tool->recorder().finish();
        QList<QStringList> recorded;
        for (const QStringList &row : readCsv(record).rows.mid(1))
            recorded << row.mid(1);
        QVERIFY(recorded.size() >= sent.size() / 2);
        QCOMPARE(recorded, sent.mid(sent.size() - recorded.size()));

        // Leaving gives the window back.
        s.ui().actListen->trigger();
        QVERIFY(!s.tool->listening().listening());
        QVERIFY(!s.ui().windowTitle().contains("[监听]"));
        QVERIFY(s.ui().frontLamp()->toolTip().isEmpty());
        for (QWidget *w : requestControls(s.ui()))
            QVERIFY(w->isEnabled());
        QVERIFY(o.start->isEnabled());
    }

    // mbpoll, a master we did not write, polls pymodbus's slaves through the relay: each
    // module's row holds the values mbpoll printed, the registers of its last read and those
    // an earlier read left; the fault count of its last reply.
    void shows_what_mbpoll_received()
    {
        if (QStandardPaths::findExecutable("mbpoll").isEmpty())
            QSKIP("mbpoll is missing (scripts/test installs it)");
        MbpollRelay line;
        QVERIFY(line.hasEnds());
        QVERIFY2(line.slave.isReady(), "Debian's pymodbus is missing (scripts/test installs it)");
        ToolFixture f;
        f.mapDevice(4, line.device);
        f.writeSettings("4,19200\r\n");
        f.start();
        QCOMPARE(f.comm().portOpen(), std::optional(true));
        f.ui().actOverview->trigger();
        f.ui().actListen->trigger();
        QVERIFY(f.tool->listening().listening());

        struct Poll
        {
            int unit, function, start, count;
        };
        std::map<int, QStringList> expected;
        for (const Poll &p : {Poll{3, 3, 0, 8}, Poll{17, 4, 2, 4}, Poll{3, 4, 0, 24}, Poll{17, 3, 6, 2}}) {
            const PollResult r = line.read(p.unit, p.function, p.start, p.count);
            QCOMPARE(r.exitCode, 0);
            QStringList &row = expected[p.unit];
            if (row.isEmpty())
                row = QStringList(10, QString());
            row[0] = QString::number(p.unit);
            int faults = 0;
            for (int j = 0; j < p.count; ++j) {
                const int raw = r.values.value(p.start + j + 1);
                faults += raw == 65535;
                if (p.start + j < 8)
                    row[1 + p.start + j] = cellOf(raw);
            }
            row[9] = QString::number(faults);
        }
        QList<QStringList> rows;
        for (const auto &entry : expected)
            rows << entry.second;
        OverviewWindow &o = f.tool->bus().overview();
        QTRY_COMPARE(overviewRows(o), rows);
        QCOMPARE(cell(o, 0, OverviewWindow::Requests), "2");
        QCOMPARE(cell(o, 1, OverviewWindow::Good), "2");
    }

    // The far end of the line sees not one byte while everything that sends is used, and the
    // frames it sends are heard; once listening ends, "单次" writes again.
    void writes_nothing()
    {
        ToolFixture f;
        PtyPair &line = f.pty(4);
        f.writeSettings("4,19200\r\n");
        f.start();
        QCOMPARE(f.comm().portOpen(), std::optional(true));
        f.ui().actListen->trigger();
        QVERIFY(f.tool->listening().listening());

        WindowContext &w = f.context();
        comDoOnceClick(w.exchange);
        cmdReadAddClick(w.exchange);
        cmdOneMClick(w.polling);
        timer2Tick(w.polling);
        f.tool->bus().showOverview({1, 2});
        f.tool->bus().showScan();
        QTest::mouseClick(f.tool->bus().scanDialog().start, Qt::LeftButton);
        QVERIFY(f.tool->bus().scanDialog().status->text().contains("监听中"));
        QVERIFY(!f.tool->bus().scan());
        // Closing and opening the port again, and choosing it anew: still listening.
        QTest::mouseClick(f.ui().cmdCom, Qt::LeftButton);
        ToolFixture::choose(f.ui().Combo1, 3);
        QCOMPARE(f.comm().portOpen(), std::optional(true));

        // A request and its reply, glued together and then split: heard, and only then is the
        // far end looked at, every handler above having run.
        const QByteArray request = withCrc("010300000002");
        const QByteArray reply = withCrc("010304096001F4");
        QVERIFY(line.write(request + reply.left(3)));
        QVERIFY(line.write(reply.mid(3)));
        OverviewWindow &o = f.tool->bus().overview();
        QTRY_COMPARE(cell(o, 0, OverviewWindow::Good), "1");
        QCOMPARE(cell(o, 0, OverviewWindow::Address), "1");
        QVERIFY(cell(o, 0, OverviewWindow::FirstValue).startsWith("24"));
        QCOMPARE(line.readAvailable(), QByteArray());

        f.ui().actListen->trigger();
        QVERIFY(f.ui().comDoOnce->isEnabled());
        QTest::mouseClick(f.ui().comDoOnce, Qt::LeftButton);
        QCOMPARE(line.read(8).size(), 8);
    }

    // A Modbus TCP gateway has no shared line: refused with the reason, the window as it was.
    void refuses_modbus_tcp()
    {
        ToolFixture f;
        f.mapDevice(7, "tcp://127.0.0.1:1");
        f.writeSettings("7,19200\r\n");
        f.start();
        const QString title = f.ui().windowTitle();
        f.ui().actListen->trigger();
        QVERIFY(!f.tool->listening().listening());
        QVERIFY(!f.ui().actListen->isChecked());
        QVERIFY(f.sink.texts().filter("无法监听").size() == 1);
        QVERIFY(f.sink.texts().filter("无法监听").first().contains("Modbus TCP"));
        QCOMPARE(f.ui().windowTitle(), title);
        for (QWidget *w : requestControls(f.ui()))
            QVERIFY(w->isEnabled());
    }

    // The master at 19200, the window at 9600: bytes come, no frame; told in a notice, the
    // lamp's tooltip and the overview.
    void tells_a_wrong_rate()
    {
        SimFixture s({"--master", "1", "--interval", "20"}, "4,9600\r\n");
        QVERIFY(s.sim->isReady());
        s.ui().actListen->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(s.sink.noticeOpen, 15000);
        QVERIFY(s.sink.texts().contains(LineListener::noFramesText()));
        QVERIFY(s.ui().frontLamp()->toolTip().contains(LineListener::noFramesText()));
        QCOMPARE(s.tool->bus().overview().status->text(), LineListener::noFramesText());
        s.ui().actListen->trigger();
        QVERIFY(!s.sink.noticeOpen);
    }

    // "监听" is in the value pane's menu and the port list's.
    void reached_from_the_menus()
    {
        ToolFixture f;
        f.start();
        QVERIFY(f.ui().actions().contains(f.ui().actListen));
        QVERIFY(f.ui().Combo1->actions().contains(f.ui().actListen));
        QCOMPARE(f.ui().actListen->text(), "监听");
        QVERIFY(f.ui().actListen->isCheckable());
    }
};

QTEST_MAIN(TstWindowListening)
#include "tst_window_listening.moc"
