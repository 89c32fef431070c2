#pragma once

#include "support/tool_fixture.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvane::test {

// How orvane-sim is started: which build, its arguments, a path to link its line at, and its
// environment (the benchmark adds the probe that it loads into the simulator).
struct SimLaunch
{
    QString program = qEnvironmentVariable("ORVANE_SIM");
    QStringList args;
    QString link;  // not empty: --link LINK, and the launch waits until the link is there
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // The tests' simulator with these arguments, and a link when one is given.
    static SimLaunch of(const QStringList &args, const QString &link = {})
    {
        SimLaunch launch;
        launch.args = args;
        launch.link = link;
        return launch;
    }
};

// orvane-sim running as its own process, for the tests and the benchmark alike. Its log
// (stderr, with --verbose every frame) is collected, so that a test can wait for what the
// module did instead of for a while.
class SimProcess
{
public:
    // Not started yet: start() it.
    SimProcess() = default;
    explicit SimProcess(const QStringList &args) { start(SimLaunch::of(args)); }
    // With its line linked at a path of the caller's choosing; waits until the link is there.
    SimProcess(const QString &link, const QStringList &args) { start(SimLaunch::of(args, link)); }
    ~SimProcess();

    // Starts it once; false when it did not start or, with a link, the link did not come.
    bool start(const SimLaunch &launch);
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Linked, and the link is there (false when the launch gave no link).
    bool isReady() const { return m_ready; }
    QString link() const { return m_link; }
    QProcess &process() { return m_process; }

    // The device the simulator announced, empty when it gave none within the deadline.
    QString device() { return announced(QStringLiteral("device")); }
    // The next path the simulator announced, which it names `name` ("device"; with --relay
    // first "master" and "slave"); empty when the next line is not that or none came in time.
    QString announced(const QString &name);
    // With --listen: the port it announced it listens on, 0 when it gave none.
    quint16 listeningPort();

    // Everything the simulator has logged so far.
    QByteArray log();
    // Waits until the log holds at least `count` lines that contain `needle`.
    bool waitForLog(const QByteArray &needle, int count = 1, int timeoutMs = 5000);

    // SIGTERM, as a user stopping it would; the simulator removes its link.
    void stop();

private:
    QProcess m_process;
    QString m_link;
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
