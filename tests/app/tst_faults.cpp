// Faults on the line and in the settings file: the tool keeps working and loses nothing.

#include "support/sim_process.h"
#include "support/tool_fixture.h"

#include "app/window_state.h"
#include "polling/poll_timer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <unistd.h>

using namespace orvane;
using namespace orvane::test;

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest gap between two turns of the event loop, seen by a 5 ms timer: on the wall
// clock, and in the CPU time the window's thread spent in it. The second is the stall that
// is the tool's own; the first also holds the time a loaded machine gave to others.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_clock.start();
        m_cpu = threadCpuMs();
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longestWall = std::max(m_longestWall, m_clock.restart());
            const double cpu = threadCpuMs();
            m_longestBusy = std::max(m_longestBusy, cpu - m_cpu);
            m_cpu = cpu;
        });
        m_timer.start(5);
    }
    qint64 longestWallMs() const { return m_longestWall; }
    double longestBusyMs() const { return m_longestBusy; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    double m_cpu = 0;
    qint64 m_longestWall = 0;
    double m_longestBusy = 0;
};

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
        QTRY_COMPARE(s.sink.texts(), QStringList{QStringLiteral("打开串口出错，请确定串口是否已被占用")});
        QCOMPARE(s.state().PortReady, kFalse);
        QCOMPARE(s.ui().frontLamp(), s.ui().imgNotConnected);

        // Ticks go on, silent, and the process does not spin.
        const int polls = s.polls();
        const double cpu = cpuSeconds();
        QTest::qWait(1000);
        QVERIFY2(cpuSeconds() - cpu < 0.2, "busy while the line is gone");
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

    void randomBytesAtFullRate()
    {
        ToolFixture f;
        PtyPair &line = f.pty(4);
        f.writeSettings("4,38400\r\n");
        f.start();
        f.ui().txtTimerSet->setText(QStringLiteral("50"));
        QTest::mouseClick(f.ui().cmdOneM, Qt::LeftButton);

        // 38400 bit/s of noise: 3840 bytes a second, in pieces every 10 ms.
        QTimer noise;
        QObject::connect(&noise, &QTimer::timeout, [&] {
            QByteArray bytes(38, '\0');
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 38 / 4);
            line.write(bytes);
            line.readAvailable();  // the requests go nowhere
        });
        noise.start(10);

        QTest::qWait(2000);
        const long rssBefore = residentKiB();
        StallMeter stalls;
        QTest::qWait(30000);
        noise.stop();

        qInfo("longest turn of the event loop: %lld ms on the wall clock, %.1f ms busy",
              stalls.longestWallMs(), stalls.longestBusyMs());
        QVERIFY2(stalls.longestBusyMs() < 100,
                 qPrintable(QStringLiteral("event loop busy for %1 ms").arg(stalls.longestBusyMs())));
        const long growth = residentKiB() - rssBefore;
#ifndef __SANITIZE_ADDRESS__
        // AddressSanitizer keeps freed memory in quarantine, so only a plain build can tell.
        QVERIFY2(growth < 4096, qPrintable(QStringLiteral("resident memory grew %1 KiB").arg(growth)));
#else
        Q_UNUSED(growth);
#endif
        QVERIFY(f.state().EventCount > 1000);
        QVERIFY(f.ui().lblCounter->text().toInt() > 500);
        QVERIFY(f.sink.boxes.isEmpty());
    }

    void faultsOfTheReplies_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("answered");
        QTest::newRow("dropped") << QStringList{"--drop", "1"} << false;
        QTest::newRow("corrupted") << QStringList{"--corrupt", "1"} << true;
        QTest::newRow("delayed within the interval") << QStringList{"--delay", "40"} << true;
        QTest::newRow("split in two") << QStringList{"--split"} << true;
        QTest::newRow("garbage between frames") << QStringList{"--garbage"} << true;
    }
    void faultsOfTheReplies()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, answered);
        WithSim s(simArgs);
        QVERIFY(s.sim->isReady());
        s.loop(100);
        QTRY_VERIFY(s.polls() >= 8);
        s.stop();
        QTest::qWait(300);

        if (!answered) {
            QCOMPARE(s.events(), 0);
            QCOMPARE(s.ui().frontLamp(), s.ui().ImgYellow);
            for (auto *box : s.ui().txtValue)
                QCOMPARE(FrmMain::textColor(box), QColor(255, 0, 0));
            return;
        }
        // One receive event a reply, and each reply fills every box.
        if (!simArgs.contains(QStringLiteral("--garbage")))
            QCOMPARE(s.events(), s.polls());
        else
            QVERIFY(s.events() >= s.polls());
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
};

QTEST_MAIN(TstFaults)
#include "tst_faults.moc"
