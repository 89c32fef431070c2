// "查找模块" and "模块总览" in the window, against the simulated line of modules.

#include "app/bus_windows.h"
#include "polling/poll_timer.h"
#include "serial/port_comm.h"
#include "support/pymodbus_line.h"
#include "support/sim_process.h"
#include "support/tool_fixture.h"
#include "ui/overview_window.h"
#include "ui/scan_dialog.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

struct Line : SimFixture
{
    using SimFixture::SimFixture;
    BusWindows &bus() { return tool->bus(); }
    ScanDialog &dialog() { return bus().scanDialog(); }
    OverviewWindow &overview() { return bus().overview(); }
    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Starts a scan of these addresses at the three rates, with a short turnaround.
    void startScan(const QString &addresses)
    {
        ui().actFindModules->trigger();
        dialog().addresses->setText(addresses);
        dialog().turnaround->setValue(15);
        click(dialog().start);
    }
    bool scanRunning() { return bus().scan() && bus().scan()->running(); }
    QStringList column(QTableWidget *table, int c)
    {
        QStringList texts;
        for (int r = 0; r < table->rowCount(); ++r)
            texts << (table->item(r, c) ? table->item(r, c)->text() : QString());
        return texts;
    }
    // A picture of a window, saved into the build folder to be looked at.
    static bool saveShot(QWidget &window, const QString &name)
    {
        const QString path = QDir::current().filePath(name + u'-' + QGuiApplication::platformName() + ".png");
        qInfo("screenshot: %s", qPrintable(path));
        return window.grab().save(path);
    }
    QList<int> sectionSizes()
    {
        QList<int> sizes;
        for (int c = 0; c < OverviewWindow::Columns; ++c)
            sizes << overview().table->horizontalHeader()->sectionSize(c);
        return sizes;
    }
    QString cell(int row, int column)
    {
        QTableWidgetItem *item = overview().table->item(row, column);
        return item ? item->text() : QString();
    }
};

} // namespace

class TstBusWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Reached from the value pane's menu, the address group's and Ctrl+F; none moves a control.
    void reached_from_the_menus()
    {
        Line s({"--address", "3"});
        QVERIFY(s.ui().actions().contains(s.ui().actFindModules));
        QVERIFY(s.ui().actions().contains(s.ui().actOverview));
        QVERIFY(s.ui().Frame12->actions().contains(s.ui().actFindModules));
        QCOMPARE(s.ui().actFindModules->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
        QCOMPARE(s.ui().actFindModules->text(), "查找模块");
        s.ui().actFindModules->trigger();
        QVERIFY(s.dialog().isVisible());
        QCOMPARE(s.dialog().windowTitle(), "查找模块");
    }

    // Three modules at 38400 on a line the window has open at 19200 and polls: the scan finds
    // them, polling pauses meanwhile and goes on after, and the line is back at 19200.
    void finds_them_and_polling_goes_on()
    {
        Line s({"--address", "3,17,42", "--baud", "38400"});
        QVERIFY(s.sim->isReady());
        s.ui().txtTimerSet->setText("200");
        s.click(s.ui().cmdOneM);
        QVERIFY(s.tool->timer().isEnabled());
        s.startScan("1-45");
        QVERIFY(s.scanRunning());
        QVERIFY(!s.tool->timer().isEnabled());
        QVERIFY(!s.dialog().start->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(s.dialog().progress->value() > 10, 10000);
        QVERIFY(s.dialog().status->text().contains("剩余"));
        QTRY_VERIFY_WITH_TIMEOUT(!s.scanRunning(), 60000);
        QCOMPARE(s.column(s.dialog().found, 0), (QStringList{"3", "17", "42"}));
        QCOMPARE(s.column(s.dialog().found, 1), (QStringList{"38400", "38400", "38400"}));
        QVERIFY(s.dialog().status->text().contains("找到 3 个模块"));
        QCOMPARE(s.comm().settings(), "19200,N,8,1");
        QCOMPARE(s.comm().portOpen(), std::optional(true));
        QVERIFY(s.tool->timer().isEnabled());
        s.dialog().found->selectRow(0);
        QVERIFY(Line::saveShot(s.dialog(), "scan-dialog"));

        // "使用" on 17: its address in "设备地址", the port open at its rate, nothing saved.
        s.dialog().found->selectRow(1);
        QVERIFY(s.dialog().use->isEnabled());
        s.click(s.dialog().use);
        QCOMPARE(s.ui().txtStationID->text(), "17");
        QCOMPARE(s.comm().settings(), "38400,N,8,1");
        QCOMPARE(s.comm().portOpen(), std::optional(true));
        QCOMPARE(s.ui().Combo2->currentText(), "38400");
        QCOMPARE(s.settingsContent(), QByteArray("4,19200\r\n"));
        // The main window's next reading comes from 17.
        s.click(s.ui().cmdStopOnce);
        s.click(s.ui().comDoOnce);
        QTRY_VERIFY(s.ui().txtState->toPlainText().startsWith(" 11 03 10"));
    }

    // Cancelled: the line as it was, and the cancel shown.
    void cancel_leaves_the_line_as_it_was()
    {
        Line s({"--address", "60", "--baud", "9600"});
        QVERIFY(s.sim->isReady());
        s.startScan("1-63");
        QTRY_VERIFY_WITH_TIMEOUT(s.dialog().progress->value() > 3, 10000);
        s.click(s.dialog().cancel);
        QVERIFY(!s.scanRunning());
        QCOMPARE(s.comm().settings(), "19200,N,8,1");
        QCOMPARE(s.comm().portOpen(), std::optional(true));
        QVERIFY(s.dialog().status->text().contains("已取消"));
        QVERIFY(s.dialog().start->isEnabled());
    }

    // A module that answers its probe and then falls silent: its row says "无应答" with no
    // values, and the count says so apart.
    void a_module_silent_after_its_probe()
    {
        Line s({"--address", "3,17,42", "--fall-silent", "17:2"});
        QVERIFY(s.sim->isReady());
        s.ui().actFindModules->trigger();
        s.dialog().rates->setText("19200");
        s.startScan("3,17,42");
        QTRY_VERIFY_WITH_TIMEOUT(!s.scanRunning(), 30000);
        QCOMPARE(s.column(s.dialog().found, 0), (QStringList{"3", "17", "42"}));
        QCOMPARE(s.column(s.dialog().found, 10), (QStringList{"", "无应答", ""}));
        for (int c = 2; c < 10; ++c) {
            QVERIFY(!s.dialog().found->item(0, c)->text().isEmpty());
            QCOMPARE(s.dialog().found->item(1, c)->text(), "");
        }
        QCOMPARE(s.dialog().status->text(), "查找完毕，找到 3 个模块，1 个无应答");
    }

    // Through a gateway the scan names no rate, in its progress and in its rows; "使用" puts the
    // address into "设备地址" and leaves the connection as it is.
    void through_a_gateway_no_rate()
    {
        SimProcess sim({"--listen", "127.0.0.1:0", "--address", "3,17", "--modbus-tcp"});
        const quint16 port = sim.listeningPort();
        QVERIFY(port != 0);
        QTemporaryDir dir;
        PortMap ports;
        ports.map(7, QStringLiteral("tcp://127.0.0.1:%1").arg(port));
        QFile settings(dir.filePath("comm.set"));
        QVERIFY(settings.open(QIODevice::WriteOnly) && settings.write("7,19200\r\n") > 0);
        settings.close();
        RecordingSink sink;
        PortCatalog catalog(ports, dir.filePath("ports.map"), PortSource::none());
        WindowController tool(std::make_unique<PortCommControl>(ports), dir.filePath("comm.set"), &sink);
        tool.usePortCatalog(catalog);
        tool.load();
        QTRY_VERIFY_WITH_TIMEOUT(tool.comm().portOpen() == true, 10000);
        ScanDialog &d = tool.bus().scanDialog();
        tool.ui().actFindModules->trigger();
        d.addresses->setText("1-20");
        d.turnaround->setValue(15);
        QStringList shown;
        QObject::connect(tool.bus().scanDialog().progress, &QProgressBar::valueChanged, &d,
                         [&] { shown << d.status->text(); });
        QTest::mouseClick(d.start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!tool.bus().scan() || !tool.bus().scan()->running(), 30000);
        // What each step showed, as the bar moved on from it.
        QVERIFY(shown.size() > 20);
        const auto showed = [&](const QString &step) {
            return std::any_of(shown.cbegin(), shown.cend(), [&](const QString &t) { return t.startsWith(step); });
        };
        QVERIFY2(showed("正在尝试: 读地址 "), qPrintable(shown.join(u'\n')));
        QVERIFY(showed("正在尝试: 地址 20 "));
        for (const QString &text : shown)
            QVERIFY2(!text.contains("bit/s"), qPrintable(text));
        QCOMPARE(d.found->rowCount(), 2);
        QCOMPARE(d.found->item(1, 0)->text(), "17");
        QCOMPARE(d.found->item(1, 1)->text(), "");
        QVERIFY(!d.found->item(1, 9)->text().isEmpty());
        QCOMPARE(d.status->text(), "查找完毕，找到 2 个模块");
        d.found->selectRow(1);
        QVERIFY(d.use->isEnabled());
        QTest::mouseClick(d.use, Qt::LeftButton);
        QCOMPARE(tool.ui().txtStationID->text(), "17");
        QCOMPARE(d.status->text(), "已使用地址 17");
        QCOMPARE(tool.comm().settings(), "19200,N,8,1");
        QCOMPARE(tool.comm().portOpen(), std::optional(true));
    }

    void refuses_bad_lists()
    {
        Line s({"--address", "3"});
        s.ui().actFindModules->trigger();
        s.dialog().addresses->setText("0-300");
        s.click(s.dialog().start);
        QVERIFY(!s.scanRunning());
        QVERIFY(s.dialog().status->text().contains("设备地址格式有误"));
    }

    // The overview polls each module in turn; one falls silent and shows it while the others
    // go on; the main window's own requests still get their replies in between; every module's
    // readings reach the feed (the record and the trend) under its own address.
    void overview_of_a_line()
    {
        Line s({"--address", "3,5,17", "--fall-silent", "17:4", "--value", "0=2500", "--fault", "5:2"});
        QVERIFY(s.sim->isReady());
        QMap<int, int> good;
        QMap<int, int> failed;
        QObject::connect(&s.tool->readings(), &ReadingFeed::completed, s.tool.get(), [&](const Reading &r) {
            ++(r.answered() ? good : failed)[r.address];
        });
        s.ui().txtTimerSet->setText("50");
        s.bus().showOverview({3, 17});
        QVERIFY(s.overview().isVisible());
        const QList<int> columns = s.sectionSizes();
        QVERIFY(s.bus().poller().running());
        QCOMPARE(s.overview().table->rowCount(), 2);
        // The main window reads 5 meanwhile: its requests take turns with the overview's.
        s.ui().txtStationID->setText("5");
        s.ui().txtTimerSet->setText("100");
        s.click(s.ui().cmdOneM);
        QTRY_VERIFY_WITH_TIMEOUT(good.value(3) >= 10 && good.value(5) >= 5 && failed.value(17) >= 3, 30000);
        // 17 answered its first four (a reply late on a loaded machine is a failure too).
        QVERIFY(good.value(17) >= 1 && good.value(17) <= 4);
        // Rows: 3's values with their units, 17's failure, its counts.
        QCOMPARE(s.cell(0, OverviewWindow::Address), "3");
        QCOMPARE(s.cell(0, OverviewWindow::FirstValue), "25.00 ℃");
        QVERIFY(s.cell(0, OverviewWindow::FirstValue + 1).endsWith(" %RH"));
        QCOMPARE(s.cell(0, OverviewWindow::Failure), "");
        QCOMPARE(s.cell(1, OverviewWindow::Failure), "无应答");
        QCOMPARE(s.cell(1, OverviewWindow::Good), QString::number(good.value(17)));
        QVERIFY(s.cell(1, OverviewWindow::Failures).toInt() >= 3);
        QVERIFY(!s.cell(1, OverviewWindow::LastGood).isEmpty());
        QCOMPARE(s.cell(1, OverviewWindow::FirstValue), "25.00 ℃");  // the last good values stay
        // ... in grey, as old as its last reply; 3's in black; not one column moved meanwhile.
        for (int c = OverviewWindow::FirstValue; c <= OverviewWindow::Faults; ++c) {
            QCOMPARE(s.overview().table->item(1, c)->foreground().color(), OverviewWindow::staleColour());
            QCOMPARE(s.overview().table->item(0, c)->foreground().style(), Qt::NoBrush);
        }
        QCOMPARE(s.sectionSizes(), columns);
        // The main window shows 5's replies (its trace is emptied as each request goes out).
        QTRY_VERIFY(s.ui().txtState->toPlainText().startsWith(" 05 03 10"));
        QVERIFY(Line::saveShot(s.overview(), "overview"));
        s.click(s.overview().stop);
        QVERIFY(!s.bus().poller().running());
    }

    // Several slaves of an independent implementation on one line: found by the scan at the
    // one rate tried (pymodbus answers whatever the pseudo-terminal's rate), then watched.
    void scan_and_overview_of_pymodbus_slaves()
    {
        ToolFixture s;
        PymodbusLine line(s.folder(), QList{4, 9, 21}, {2000, 5000});
        if (!line.isReady())
            QSKIP("python3-pymodbus or socat not installed (scripts/test installs them)");
        s.mapDevice(4, line.device());
        s.writeSettings("4,19200\r\n");
        s.start();
        BusWindows &bus = s.tool->bus();
        s.ui().actFindModules->trigger();
        bus.scanDialog().rates->setText("19200");
        bus.scanDialog().addresses->setText("1-30");
        QTest::mouseClick(bus.scanDialog().start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!bus.scan() || !bus.scan()->running(), 30000);
        QTableWidget *found = bus.scanDialog().found;
        QCOMPARE(found->rowCount(), 3);
        QCOMPARE(found->item(1, 0)->text(), "9");
        QCOMPARE(found->item(1, 2)->text(), "29.00");  // 20.00 + the unit
        QCOMPARE(found->item(1, 3)->text(), "59.00");
        QTest::mouseClick(bus.scanDialog().pollAll, Qt::LeftButton);
        QVERIFY(bus.poller().running());
        QTRY_VERIFY_WITH_TIMEOUT(bus.poller().modules().value(2).good >= 3, 10000);
        QCOMPARE(bus.overview().table->item(2, OverviewWindow::Address)->text(), "21");
        QCOMPARE(bus.overview().table->item(2, OverviewWindow::FirstValue)->text(), "41.00 ℃");
        QCOMPARE(bus.overview().table->item(0, OverviewWindow::FirstValue + 1)->text(), "54.00 %RH");
        for (const ModuleStatus &m : bus.poller().modules())
            QCOMPARE(m.failures, 0);
    }

    // A module in the overview's list with a faulty channel: its cells say so.
    void fault_marks_in_the_row()
    {
        Line s({"--address", "8", "--fault", "8:3"});
        QVERIFY(s.sim->isReady());
        s.ui().actOverview->trigger();
        s.overview().addresses->setText("8");
        s.click(s.overview().start);
        QTRY_VERIFY_WITH_TIMEOUT(!s.cell(0, OverviewWindow::Faults).isEmpty(), 10000);
        QCOMPARE(s.cell(0, OverviewWindow::Faults), "2");
        QCOMPARE(s.cell(0, OverviewWindow::FirstValue + 4), "故障");
        QCOMPARE(s.cell(0, OverviewWindow::FirstValue + 5), "故障");
        QVERIFY(s.cell(0, OverviewWindow::FirstValue + 6).endsWith(" ℃"));
        // Closed, it stops polling.
        s.overview().close();
        QVERIFY(!s.bus().poller().running());
        QVERIFY(s.overview().start->isEnabled());
    }
};

QTEST_MAIN(TstBusWindows)
#include "tst_bus_windows.moc"
