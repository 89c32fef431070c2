/*
 * Runs a polling program as a separate process and measures its CPU time over a fixed span after a
 * warm-up, optionally alongside an X server's process. runProgram sends output to a file, sleeps
 * through warm-up and span with an absolute monotonic sleep, and samples CPU at both ends. It then
 * ends the program with its stop signal, forcing a kill if it lingers, and reads the output back.
 * mbpollLaunch and toolLaunch build the launch for each program; toolLaunch writes its settings
 * file into the folder first. mbpollCount reads the statistics mbpoll prints on SIGINT.
 */
#include "bench/program_run.h"

#include "bench/probed_sim.h"
#include "support/clocks.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <ctime>

namespace orvane::bench {

using test::nowNs;
using test::processCpuNs;

void sleepUntil(std::int64_t ns)
{
    // Splits the moment into whole seconds and the rest, e.g. 3'500'000'000 ns into 3 s and
    // 500'000'000 ns.
    const timespec until{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    // An absolute deadline lets an interrupted sleep simply be started again without drifting.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

ProgramRun runProgram(const ProgramLaunch &launch, const QString &folder, int serverPid)
{
    ProgramRun run;
    const QString outputPath = QDir(folder).filePath(QStringLiteral("program.out"));
    QProcess process;
    process.setProcessEnvironment(launch.environment);
    // Into a file, not a pipe: nothing has to be read while it polls, and it is never held up.
    process.setStandardOutputFile(outputPath);
    process.setStandardErrorFile(outputPath, QIODevice::Append);
    run.launchedNs = nowNs();
    process.start(launch.program, launch.args);
    // A program that does not start within 5 s gives a run with started false and no samples.
    if (!process.waitForStarted(5000))
        return run;
    run.started = true;
    const auto pid = pid_t(process.processId());

    // Between the two samples this process sleeps, so that it costs the machine nothing.
    sleepUntil(run.launchedNs + launch.warmUpNs);
    run.fromNs = nowNs();
    const std::int64_t cpuFrom = processCpuNs(pid);
    // The checks below treat a negative reading as one that could not be taken.
    const std::int64_t serverFrom = serverPid ? processCpuNs(serverPid) : -1;
    sleepUntil(run.fromNs + launch.spanNs);
    run.toNs = nowNs();
    const std::int64_t cpuTo = processCpuNs(pid);
    const std::int64_t serverTo = serverPid ? processCpuNs(serverPid) : -1;
    // A program that ended in the span has not been measured.
    if (cpuFrom >= 0 && cpuTo >= 0 && !process.waitForFinished(0))
        run.cpuNs = cpuTo - cpuFrom;
    if (serverFrom >= 0 && serverTo >= 0)
        run.serverCpuNs = serverTo - serverFrom;

    ::kill(pid, launch.stopSignal);
    // Five seconds to end on its own signal, then SIGKILL and two more seconds.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    QFile output(outputPath);
    if (output.open(QIODevice::ReadOnly))
        run.output = output.readAll();
    return run;
}

ProgramLaunch mbpollLaunch(const QString &mbpoll, const PollSetup &setup, const QString &device)
{
    ProgramLaunch launch;
    launch.program = mbpoll;
    // -t 4: holding registers, as the window's function 3; -r 1: its first register is 1, the
    // window's start 0. -l is the pause after each poll, not the period.
    launch.args = QStringList{QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"), QString::number(setup.rate),
                              QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-a"), QString::number(setup.address),
                              QStringLiteral("-r"), QStringLiteral("1"), QStringLiteral("-c"), QString::number(setup.registers),
                              QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-l"), QString::number(setup.intervalMs),
                              device};
    // SIGINT: it prints its count of frames sent and received as it ends.
    launch.stopSignal = SIGINT;
    launch.warmUpNs = warmUpNs(setup);
    return launch;
}

ProgramLaunch toolLaunch(const Programs &programs, const QString &tool, const PollSetup &setup, const QString &device,
                         const QString &folder)
{
    ProgramLaunch launch;
    launch.program = tool;
    const QString settings = QDir(folder).filePath(QStringLiteral("comm.set"));
    saveCom4Settings(settings, setup.rate);
    launch.args = QStringList{QStringLiteral("--port"), QStringLiteral("COM4=") + device, QStringLiteral("--settings"), settings};
    launch.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(folder).filePath(QStringLiteral("config")));
    launch.environment.insert(QStringLiteral("LD_PRELOAD"), programs.drive);
    // Address, registers and interval, comma-separated, e.g. "1,10,100".
    launch.environment.insert(QStringLiteral("ORVANE_BENCH_DRIVE"), QStringLiteral("%1,%2,%3")
                                                                        .arg(setup.address)
                                                                        .arg(setup.registers)
                                                                        .arg(setup.intervalMs));
    launch.stopSignal = SIGTERM;
    launch.warmUpNs = warmUpNs(setup);
    // The setup's polls at its interval: 100 polls at 200 ms give a 20 s span.
    launch.spanNs = std::int64_t(setup.polls) * setup.intervalMs * 1'000'000;
    return launch;
}

std::int64_t warmUpNs(const PollSetup &setup)
{
    if (setup.warmUpMs > 0)
        return std::int64_t(setup.warmUpMs) * 1'000'000;
    // Without a set warm-up, ten intervals but no less than a second: 50 ms gives 1 s, 250 ms
    // gives 2.5 s.
    return std::max<std::int64_t>(1'000'000'000, std::int64_t(10) * setup.intervalMs * 1'000'000);
}

MbpollCount mbpollCount(const QByteArray &output)
{
    static const QRegularExpression stats(QStringLiteral("(\\d+) frames transmitted, (\\d+) received"));
    const auto m = stats.match(QString::fromLatin1(output));
    // Without the statistics line, both counts stay -1.
    return m.hasMatch() ? MbpollCount{m.captured(1).toInt(), m.captured(2).toInt()} : MbpollCount{};
}

} // namespace orvane::bench
