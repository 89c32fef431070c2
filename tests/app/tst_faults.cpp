// Faults on the line and in the settings file: the tool keeps working and loses nothing.

#include "support/sim_process.h"
#include "support/tool_fixture.h"
#include "support/waits.h"

#include "app/window_state.h"
#include "polling/poll_timer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>


using namespace orvane;
using namespace orvane::test;

namespace {

struct WithSim : SimFixture
{
    using SimFixture::SimFixture;
    void loop(int ms)
    {
        ui().txtTimerSet->setText(QString::number(ms));
        QTest::mouseClick(ui().cmdOneM, Qt::LeftButton);
    }
    void stop() { QTest::mouseClick(ui().cmdStopOnce, Qt::LeftButton); }
    int polls() { return ui().lblCounter->text().toInt() - 1; }
    int events() { return state().EventCount - 1; }
};

} // namespace

class TstFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void farSideVanishesWhilePolling()
    {
        WithSim s(QStringList{});
        QVERIFY(s.sim->isReady());
        s.loop(50);
        QTRY_VERIFY(s.events() >= 3);

        s.sim.reset();  // the module and its line go away
        QTRY_COMPARE(s.comm().portOpen(), std::optional(false));
        // The box names the cause on a line of its own.
        QTRY_COMPARE(s.sink.texts(), QStringList{QStringLiteral("打开串口出错，请确定串口是否已被占用\n%1 已断开：设备已挂断（适配器被拔出，或线路另一端已关闭）").arg(s.link)});
        QCOMPARE(s.state().PortReady, kFalse);
        QCOMPARE(s.ui().frontLamp(), s.ui().imgNotConnected);

        // Ticks go on, silent, and the process does not spin.
        const int polls = s.polls();
        const double cpu = processCpuSeconds();
        SignalCount ticks(&s.tool->timer(), &PollTimer::Timer);
        QVERIFY(ticks.waitFor(20));
        QVERIFY2(processCpuSeconds() - cpu < 0.2, "busy while the line is gone");
        QCOMPARE(s.sink.boxes.size(), 1);
        QCOMPARE(s.polls(), polls);
        QVERIFY(s.tool->timer().isTicking());

        // The device is back: choosing its entry resumes polling without a new "循环".
        s.sim = std::make_unique<SimProcess>(s.link, QStringList{});
        QVERIFY(s.sim->isReady());
        const int events = s.events();
        ToolFixture::choose(s.ui().Combo1, 3);
        QTRY_VERIFY(s.events() >= events + 3);
        QCOMPARE(s.sink.boxes.size(), 1);
    }

    void faultsOfTheReplies_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("answered");  // false: no reply is shown
        QTest::addColumn<QByteArray>("lastLogged");  // what the module logs last for a request
        QTest::newRow("dropped") << QStringList{"--drop", "1"} << false << QByteArray("dropped");
        QTest::newRow("corrupted") << QStringList{"--corrupt", "1"} << false << QByteArray("] tx ");
        QTest::newRow("delayed within the interval") << QStringList{"--delay", "40"} << true << QByteArray("] tx ");
        QTest::newRow("split in two") << QStringList{"--split"} << true << QByteArray("tx (2/2)");
        QTest::newRow("garbage between frames") << QStringList{"--garbage"} << true << QByteArray("tx garbage");
    }
    void faultsOfTheReplies()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, answered);
        QFETCH(QByteArray, lastLogged);
        WithSim s(simArgs + QStringList{"--verbose"});
        QVERIFY(s.sim->isReady());
        s.loop(100);
        QTRY_VERIFY(s.polls() >= 8);
        s.stop();
        // The module has done all it will do for every request.
        QVERIFY(s.sim->waitForLog(lastLogged, s.polls()));

        if (!answered) {
            // A corrupted reply is counted and traced, but never shown as values.
            if (simArgs.contains(QStringLiteral("--corrupt")))
                QTRY_COMPARE(s.events(), s.polls());
            else
                QCOMPARE(s.events(), 0);
            QCOMPARE(s.ui().frontLamp(), s.ui().ImgYellow);
            for (auto *box : s.ui().txtValue)
                QCOMPARE(FrmMain::textColor(box), QColor(255, 0, 0));
            return;
        }
        // One receive event a reply, and each reply fills every box.
        if (!simArgs.contains(QStringLiteral("--garbage")))
            QTRY_COMPARE(s.events(), s.polls());
        else
            QTRY_VERIFY(s.events() >= s.polls());
        QCOMPARE(s.ui().frontLamp(), s.ui().imgConnected);
        for (auto *box : s.ui().txtValue)
            QCOMPARE(FrmMain::textColor(box), QColor(0, 0, 0));
        QVERIFY(s.sink.boxes.isEmpty());
    }

    void settingsFileFaults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("saveMessage");
        const QString ok = QStringLiteral("串口设置保存成功");
        const QString failed = QStringLiteral("串口设置保存失败");
        QTest::newRow("a folder in its place") << "folder" << failed;
        QTest::newRow("10 MB of digits") << "digits" << ok;
        QTest::newRow("10 MB of binary garbage") << "binary" << ok;
    }
    void settingsFileFaults()
    {
        QFETCH(QString, kind);
        QFETCH(QString, saveMessage);
        ToolFixture f;
        f.pty(2);
        if (kind == u"folder") {
            QVERIFY(QDir().mkdir(f.settingsPath()));
        } else {
            QByteArray content(10 * 1024 * 1024, '4');
            if (kind == u"binary")
                QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
            f.writeSettings(content);
        }
        QElapsedTimer clock;
        clock.start();
        f.start();
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(f.state().PortReady, kFalse);
        QCOMPARE(f.state().CommRate, 9600);

        f.ui().Combo1->setListIndex(1);
        f.ui().Combo2->setListIndex(1);
        QTest::mouseClick(f.ui().cmdCom, Qt::LeftButton);
        QCOMPARE(f.sink.texts(), QStringList{saveMessage});
        QCOMPARE(f.comm().portOpen(), std::optional(true));
        if (kind == u"folder")
            QVERIFY(QFileInfo(f.settingsPath()).isDir());
        else
            QCOMPARE(f.settingsContent(), QByteArray("2,19200\r\n"));
    }

    // The first save of an installed tool makes the user's folder; a missing folder of the
    // user's own choice is a failed save, as any unwritable file.
    void saveIntoAMissingFolder_data()
    {
        QTest::addColumn<bool>("userFolder");
        QTest::addColumn<QString>("saveMessage");
        QTest::newRow("the user's config folder") << true << QStringLiteral("串口设置保存成功");
        QTest::newRow("--settings in a missing folder") << false << QStringLiteral("串口设置保存失败");
    }
    void saveIntoAMissingFolder()
    {
        QFETCH(bool, userFolder);
        QFETCH(QString, saveMessage);
        ToolFixture f;
        f.pty(2);
        f.start();
        const QString file = f.folder() + QStringLiteral("/home/.config/orvane/comm.set");
        f.context().portSelection.settings = SettingsPlace(file, userFolder);
        ToolFixture::choose(f.ui().Combo1, 1);
        f.ui().Combo2->setListIndex(1);
        QTest::mouseClick(f.ui().cmdCom, Qt::LeftButton);
        QCOMPARE(f.sink.texts(), QStringList{saveMessage});
        QCOMPARE(QFileInfo::exists(file), userFolder);
        QCOMPARE(QFileInfo::exists(f.folder() + QStringLiteral("/home")), userFolder);
    }
};

QTEST_MAIN(TstFaults)
#include "tst_faults.moc"
