#include "bench/mbpoll_run.h"

#include "bench/clock.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace orvane::bench {

namespace {

// CPU time of every thread of a process so far, in nanoseconds, as the scheduler counts it.
std::int64_t processCpuNs(qint64 pid)
{
    std::int64_t total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            total += f.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

} // namespace

MbpollRun runMbpoll(const QString &mbpoll, const PollSetup &setup, const QString &device)
{
    MbpollRun run;
    QProcess process;
    // Line-buffered, so that each poll's first line reaches us as the poll begins.
    process.start(QStringLiteral("stdbuf"),
                  {QStringLiteral("-oL"), mbpoll, QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"),
                   QString::number(setup.rate), QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-a"),
                   QString::number(setup.address), QStringLiteral("-r"), QStringLiteral("1"), QStringLiteral("-c"),
                   QString::number(setup.registers), QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-l"),
                   QString::number(setup.intervalMs), device});
    if (!process.waitForStarted(5000))
        return run;
    run.started = true;

    QEventLoop loop;
    int begun = 0;
    std::int64_t cpuStart = 0;
    QByteArray output;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            output += line;
            if (!line.startsWith("-- Polling slave"))
                continue;
            ++begun;
            if (begun == 1) {
                run.startNs = nowNs();
                cpuStart = processCpuNs(process.processId());
            } else if (begun == setup.polls + 1) {
                run.endNs = nowNs();
                run.cpuSeconds = double(processCpuNs(process.processId()) - cpuStart) / 1e9;
                run.polls = setup.polls;
                ::kill(pid_t(process.processId()), SIGINT);
            }
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Its own time-out is a second a poll; past that it is stuck.
    QTimer::singleShot(std::int64_t(setup.polls + 10) * (setup.intervalMs + 1000), &loop, &QEventLoop::quit);
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    output += process.readAllStandardOutput();
    const QRegularExpression stats(QStringLiteral("(\\d+) frames transmitted, (\\d+) received"));
    if (const auto m = stats.match(QString::fromLatin1(output)); m.hasMatch()) {
        run.framesSent = m.captured(1).toInt();
        run.framesReceived = m.captured(2).toInt();
    }
    if (run.polls == 0) {
        run.polls = std::max(0, begun - 1);
        run.endNs = nowNs();
    }
    return run;
}

} // namespace orvane::bench
