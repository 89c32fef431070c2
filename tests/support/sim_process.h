#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include "support/tool_fixture.h"

#include <csignal>

namespace orvane::test {

// orvane-sim running as its own process. Its log (stderr, with --verbose every frame) is
// collected, so that a test can wait for what the module did instead of for a while.
class SimProcess
{
public:
    explicit SimProcess(const QStringList &args)
    {
        m_process.start(qEnvironmentVariable("ORVANE_SIM"), args);
    }
    // With its line linked at a path of the test's choosing; waits until the link is there.
    SimProcess(const QString &link, const QStringList &args)
        : SimProcess(QStringList{QStringLiteral("--link"), link} + args)
    {
        m_ready = QTest::qWaitFor([&] { return QFile::exists(link) || m_process.state() == QProcess::NotRunning; }, 10000)
                  && QFile::exists(link);
    }
    ~SimProcess() { stop(); }

    bool isReady() const { return m_ready; }
    QProcess &process() { return m_process; }

    // The device the simulator announced, empty when it gave none within the deadline.
    QString device()
    {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, 5000))
            return {};
        const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return line.startsWith(u"device: ") ? line.mid(8) : QString();
    }

    // Everything the simulator has logged so far.
    QByteArray log()
    {
        m_log += m_process.readAllStandardError();
        return m_log;
    }
    // Waits until the log holds at least `count` lines that contain `needle`.
    bool waitForLog(const QByteArray &needle, int count = 1, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return log().count(needle) >= count; }, timeoutMs);
    }

    // SIGTERM, as a user stopping it would; the simulator removes its link.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

private:
    QProcess m_process;
    QByteArray m_log;
    bool m_ready = false;
};

// A tool window whose COM4 stands for the line of a simulated module started with simArgs.
struct SimFixture : ToolFixture
{
    explicit SimFixture(const QStringList &simArgs, const QByteArray &settings = "4,19200\r\n")
        : link(folder() + QStringLiteral("/module")), sim(std::make_unique<SimProcess>(link, simArgs))
    {
        mapDevice(4, link);
        writeSettings(settings);
        start();
    }
    QString link;
    std::unique_ptr<SimProcess> sim;
};

} // namespace orvane::test
