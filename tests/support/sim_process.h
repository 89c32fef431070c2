#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include "support/tool_fixture.h"

#include <csignal>

namespace orvane::test {

// orvane-sim running as its own process, its line linked at a path of the test's choosing.
class SimProcess
{
public:
    SimProcess(const QString &link, const QStringList &args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("ORVANE_SIM"), QStringList{QStringLiteral("--link"), link} + args);
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(link) && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
            QTest::qWait(10);
        m_ready = QFile::exists(link);
    }
    ~SimProcess() { stop(); }

    bool isReady() const { return m_ready; }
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
