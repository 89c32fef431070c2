// Recording from the window against the simulated module: the rows a real CSV reader finds,
// what happens when the file fails, and the trend window that the same readings feed.

#include "recording/recorder.h"
#include "support/csv_reader.h"
#include "support/sim_process.h"
#include "support/tool_fixture.h"

#include "trend/trend_window.h"

#include <QAction>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/resource.h>

using namespace orvane;
using namespace orvane::test;

namespace {

const QString kCaption = QStringLiteral("Orvane MODBUS温湿度采集模块工具软件V14.12.12");

struct Recording : SimFixture
{
    explicit Recording(const QStringList &simArgs) : SimFixture(simArgs)
    {
        tool->chooseRecordFile = [this](const QString &suggested) {
            suggestedName = suggested;
            return chosen;
        };
    }
    void once() { QTest::mouseClick(ui().comDoOnce, Qt::LeftButton); }
    QString chosen = folder() + QStringLiteral("/readings.csv");
    QString suggestedName;
};

} // namespace

class TstRecording : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowsAsACsvReaderReadsThem()
    {
        // The first read is answered by another device, the second not at all, the rest well.
        Recording r({"--value", "3=-100", "--value", "6=2222", "--fault", "3", "--answer-as", "9", "--bad-replies",
                     "1"});
        QVERIFY(r.sim->isReady());
        r.ui().actStartRecording->trigger();
        QVERIFY(r.suggestedName.contains(QRegularExpression(QStringLiteral("/orvane-\\d{8}-\\d{6}\\.csv$"))));
        // In the documents folder, or at home where there is none yet: never in a missing one.
        QVERIFY2(QFileInfo(r.suggestedName).dir().exists(), qPrintable(r.suggestedName));
        QCOMPARE(r.ui().windowTitle(), kCaption + QStringLiteral(" [记录: readings.csv]"));
        QVERIFY(!r.ui().actStartRecording->isEnabled());
        QVERIFY(r.ui().actStopRecording->isEnabled());

        r.once();
        QTRY_COMPARE(r.state().EventCount, 1);          // the other device's reply
        r.ui().txtStartID->setText(QStringLiteral("3"));  // boxes from 3#温度值 on
        r.ui().txtDataLength->setText(QStringLiteral("4"));
        r.once();
        QTRY_COMPARE(r.ui().frontLamp(), r.ui().imgConnected);
        r.ui().txtStartID->setText(QStringLiteral("1"));
        r.ui().txtStationID->setText(QStringLiteral("5"));  // nobody answers there
        r.once();
        r.ui().actStopRecording->trigger();
        QCOMPARE(r.ui().windowTitle(), kCaption);

        const ParsedCsv csv = readCsv(r.chosen);
        QVERIFY(csv.bom);
        QVERIFY(csv.crlf);
        QCOMPARE(csv.rows.size(), 4);
        QCOMPARE(csv.rows[0], (QStringList{"时间", "设备地址", "1#温度(℃)", "1#湿度(%RH)", "2#温度(℃)", "2#湿度(%RH)",
                                           "3#温度(℃)", "3#湿度(%RH)", "4#温度(℃)", "4#湿度(%RH)", "故障数", "状态"}));
        for (int i = 1; i < csv.rows.size(); ++i) {
            QCOMPARE(csv.rows[i].size(), 12);
            QVERIFY2(isRecordTime(csv.rows[i][0]), qPrintable(csv.rows[i][0]));
        }
        QCOMPARE(csv.rows[1].mid(1), (QStringList{"1", "", "", "", "", "", "", "", "", "0", "地址不符"}));
        // Start address 3 reads registers 3 to 6, which the boxes show from 3#温度值 on; the record
        // keeps each register in its own column: 2# humidity, the faulty channel 3, 4# temperature.
        QCOMPARE(csv.rows[2].mid(1), (QStringList{"1", "", "", "", "-1.00", "", "", "22.22", "", "2", ""}));
        QCOMPARE(csv.rows[3].mid(1), (QStringList{"5", "", "", "", "", "", "", "", "", "0", "无应答"}));
    }

    // One shortcut for both: it starts a record when there is none and stops the one there is.
    void ctrlLStartsAndStops()
    {
        Recording r({});
        QVERIFY(r.sim->isReady());
        r.tool->show();
        QVERIFY(QTest::qWaitForWindowActive(&r.ui()));
        QTest::keyClick(&r.ui(), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(r.ui().windowTitle(), kCaption + QStringLiteral(" [记录: readings.csv]"));
        QTest::keyClick(&r.ui(), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(r.ui().windowTitle(), kCaption);
        QVERIFY(QFileInfo::exists(r.chosen));
    }

    void theTrendCollectsFromTheStartAndEndsWithTheWindow()
    {
        Recording r({"--value", "0=2534"});
        QVERIFY(r.sim->isReady());
        TrendWindow &trend = r.tool->trend();
        r.tool->show();
        QVERIFY(!trend.isVisible());

        // Readings made before anyone looks at the trend are in it when it is shown.
        r.once();
        QTRY_COMPARE(r.ui().frontLamp(), r.ui().imgConnected);
        QTRY_VERIFY(!trend.model().empty());
        const std::vector<trend::Row> rows = trend.model().rows();
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0].values[0], std::optional<double>(25.34));

        QVERIFY(QTest::qWaitForWindowActive(&r.ui()));
        QTest::keyClick(&r.ui(), Qt::Key_T, Qt::ControlModifier);
        QVERIFY(trend.isVisible());
        QCOMPARE(trend.windowTitle(), QStringLiteral("趋势图"));
        QCOMPARE(trend.windowIcon().pixmap(32).toImage(), r.ui().windowIcon().pixmap(32).toImage());

        // The main window's close ends the program, the trend window with it.
        QVERIFY(r.ui().close());
        QVERIFY(!trend.isVisible());
    }

    void aFileThatFailsStopsTheRecordOnce()
    {
        Recording r({"--value", "0=2534"});
        QVERIFY(r.sim->isReady());
        r.ui().actStartRecording->trigger();
        r.ui().txtTimerSet->setText(QStringLiteral("50"));
        QTest::mouseClick(r.ui().cmdOneM, Qt::LeftButton);
        QTRY_VERIFY(r.state().EventCount >= 4);

        // The file may grow no further: the next row fails with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limit = before;
        limit.rlim_cur = rlim_t(QFileInfo(r.chosen).size());
        setrlimit(RLIMIT_FSIZE, &limit);
        // The box must not open inside the handler that wrote the row: right after the handler
        // has returned there is still none. The record stops inside that handler; what is posted
        // from there runs once it has returned, and ahead of anything posted after it. The next
        // reply may well come while the box is up: that is no fault.
        std::optional<bool> boxInsideHandler;
        QObject::connect(&r.tool->recorder(), &Recorder::recordingChanged, &r.ui(), [&](const QString &path) {
            if (path.isEmpty())
                QMetaObject::invokeMethod(&r.ui(), [&] { boxInsideHandler = !r.sink.boxes.isEmpty(); },
                                          Qt::QueuedConnection);
        });
        QTRY_COMPARE(r.sink.boxes.size(), 1);
        setrlimit(RLIMIT_FSIZE, &before);
        QTRY_VERIFY(boxInsideHandler.has_value());
        QVERIFY(!*boxInsideHandler);

        QVERIFY2(r.sink.boxes[0].text.startsWith(QStringLiteral("记录文件写入失败\n") + r.chosen + QStringLiteral("：")),
                 qPrintable(r.sink.boxes[0].text));
        QCOMPARE(r.sink.boxes[0].title, kCaption);
        QCOMPARE(r.ui().windowTitle(), kCaption);
        QVERIFY(!r.tool->recorder().isRecording());
        QVERIFY(r.ui().actStartRecording->isEnabled());

        // Polling goes on, and every row written before the failure stands whole.
        const int events = r.state().EventCount;
        QTRY_VERIFY(r.state().EventCount >= events + 3);
        QCOMPARE(r.sink.boxes.size(), 1);
        const ParsedCsv csv = readCsv(r.chosen);
        QVERIFY(csv.rows.size() >= 4);
        for (int i = 1; i < csv.rows.size(); ++i)
            QVERIFY2(csv.rows[i].value(2) == u"25.34", qPrintable(csv.rows[i].join(u',')));
    }

    void devFullIsRefusedWithTheSystemsReason()
    {
        Recording r(QStringList{});
        r.chosen = QStringLiteral("/dev/full");
        r.ui().actStartRecording->trigger();
        QTRY_COMPARE(r.sink.boxes.size(), 1);
        QVERIFY2(r.sink.boxes[0].text.startsWith(QStringLiteral("记录文件写入失败\n/dev/full：")),
                 qPrintable(r.sink.boxes[0].text));
        QVERIFY(!r.tool->recorder().isRecording());
        QCOMPARE(r.ui().windowTitle(), kCaption);
    }

    // --log at start-up with a file that cannot be written: the box comes over the window once it
    // is shown, not before it on its own.
    void aRecordRefusedAtStartUpIsToldOverTheWindow()
    {
        ToolFixture f;
        f.start();
        QVERIFY(!f.tool->recorder().start(QStringLiteral("/dev/full")));
        QVERIFY(f.sink.boxes.isEmpty());
        bool shownUnderTheBox = false;
        f.sink.whileOpen = [&] { shownUnderTheBox = f.ui().isVisible(); };
        f.tool->show();
        QTRY_COMPARE(f.sink.boxes.size(), 1);
        QVERIFY(shownUnderTheBox);
        QVERIFY(f.sink.boxes[0].text.startsWith(QStringLiteral("记录文件写入失败\n/dev/full：")));
    }

    void killedWhileRecordingThenAppendedTo()
    {
        // The real program, recording from start-up and polling every second.
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("module"));
        SimProcess sim(link, {"--value", "0=2534"});
        QVERIFY(sim.isReady());
        const QString settings = dir.filePath(QStringLiteral("comm.set"));
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("4,19200\r\n") == 9);
        file.close();
        const QString record = dir.filePath(QStringLiteral("readings.csv"));
        const auto run = [&](QProcess &tool) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
            tool.setProcessEnvironment(env);
            tool.setProcessChannelMode(QProcess::ForwardedChannels);
            tool.start(qEnvironmentVariable("ORVANE_TOOL"), {"--port", "COM4=" + link, "--settings", settings,
                                                            "--log", record, "--poll"});
            QVERIFY(tool.waitForStarted());
        };
        const auto rows = [&] { return readCsv(record).rows.size() - 1; };

        QProcess killed;
        run(killed);
        QTRY_VERIFY_WITH_TIMEOUT(rows() >= 2, 10000);
        ::kill(pid_t(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished(5000));
        // Every row the program wrote was on its way to the disk as it was written.
        ParsedCsv csv = readCsv(record);
        const qsizetype beforeCrash = csv.rows.size() - 1;
        QVERIFY(beforeCrash >= 2);
        for (const QStringList &row : csv.rows.mid(1)) {
            QCOMPARE(row.size(), 12);
            QCOMPARE(row[2], QStringLiteral("25.34"));
        }

        // A crash in the middle of a row leaves part of it: the next run drops it and goes on.
        QFile crashed(record);
        QVERIFY(crashed.open(QIODevice::Append) && crashed.write("2026-12-16T14:03:0") > 0);
        crashed.close();
        QProcess ended;
        run(ended);
        QTRY_VERIFY_WITH_TIMEOUT(rows() >= beforeCrash + 2, 10000);
        ::kill(pid_t(ended.processId()), SIGTERM);
        QVERIFY(ended.waitForFinished(5000));
        QCOMPARE(ended.exitCode(), 0);
        csv = readCsv(record);
        QCOMPARE(csv.rows.first().first(), QStringLiteral("时间"));
        QCOMPARE(csv.rows.count(csv.rows.first()), 1);  // one header, however often appended to
        for (const QStringList &row : csv.rows.mid(1)) {
            QCOMPARE(row.size(), 12);
            QVERIFY2(isRecordTime(row[0]), qPrintable(row[0]));
            QVERIFY(row[11].isEmpty() || row[11] == QStringLiteral("无应答"));
        }
    }
};

QTEST_MAIN(TstRecording)
#include "tst_recording.moc"
