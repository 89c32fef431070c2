/*
 * Runs mbpoll as a child and measures a chosen number of its polls from outside. Its line-buffered
 * stdout comes through a pipe, and each line starting "-- Polling slave" marks the start of a
 * poll. The first such line and the one after the last wanted poll bound the wall-clock and CPU
 * samples. SIGINT then makes it print frame statistics, which are parsed from the collected
 * output, and wait4 gives its own user and system time. A deadline kills it if the polls never
 * come.
 */
#include "bench/mbpoll_run.h"

#include "bench/clock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace orvane::bench {

namespace {

// CPU time of every thread of a process so far, in nanoseconds, as the scheduler counts it.
std::int64_t processCpuNs(pid_t pid)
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

double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

} // namespace

MbpollRun runMbpoll(const QString &mbpoll, const PollSetup &setup, const QString &device, int polls)
{
    MbpollRun run;
    // Line-buffered, so that each poll's first line reaches us as the poll begins.
    QStringList args{QStringLiteral("stdbuf"), QStringLiteral("-oL"), mbpoll, QStringLiteral("-m"), QStringLiteral("rtu"),
                     QStringLiteral("-b"), QString::number(setup.rate), QStringLiteral("-P"), QStringLiteral("none"),
                     QStringLiteral("-a"), QString::number(setup.address), QStringLiteral("-r"), QStringLiteral("1"),
                     QStringLiteral("-c"), QString::number(setup.registers), QStringLiteral("-t"), QStringLiteral("4"),
                     QStringLiteral("-l"), QString::number(setup.intervalMs)};
    if (polls == 1)
        args << QStringLiteral("-1");
    args << device;
    // argv points into these buffers, so they must outlive the spawn.
    std::vector<QByteArray> bytes;
    for (const QString &a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec, so the child inherits only the copy that dup2 puts on its stdout.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }
    run.started = true;

    // Its own time-out is a second a poll; past that it is stuck.
    const std::int64_t giveUp = nowNs() + std::int64_t(polls + 10) * (setup.intervalMs + 1000) * 1'000'000;
    int begun = 0;
    std::int64_t cpuStart = 0;
    QByteArray output;
    QByteArray pending;
    bool killed = false;
    for (;;) {
        const std::int64_t left = giveUp - nowNs();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // Waits at most a second and at least a millisecond, so the deadline is rechecked; a
        // time-out or an interrupted poll just loops.
        if (::poll(&p, 1, int(std::min<std::int64_t>(left / 1'000'000 + 1, 1000))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;  // it has ended
        pending.append(buffer, n);
        qsizetype eol;
        while ((eol = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(eol + 1);
            pending.remove(0, eol + 1);
            output += line;
            // After SIGINT, lines are still kept for the statistics but no longer counted.
            if (killed || !line.startsWith("-- Polling slave"))
                continue;
            ++begun;
            if (begun == 1) {
                run.startNs = nowNs();
                cpuStart = processCpuNs(pid);
            } else if (begun == polls + 1) {
                run.endNs = nowNs();
                run.cpuSeconds = double(processCpuNs(pid) - cpuStart) / 1e9;
                run.polls = polls;
                ::kill(pid, SIGINT);
                killed = true;
            }
        }
    }
    ::close(out[0]);
    output += pending;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid)
        run.lifeSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);

    const QRegularExpression stats(QStringLiteral("(\\d+) frames transmitted, (\\d+) received"));
    if (const auto m = stats.match(QString::fromLatin1(output)); m.hasMatch()) {
        run.framesSent = m.captured(1).toInt();
        run.framesReceived = m.captured(2).toInt();
    }
    // No closing marker came: a single -1 poll, a time-out or an early exit. With -1 every begun
    // poll counts; otherwise the last may be unfinished. cpuSeconds stays 0.
    if (run.polls == 0) {
        run.polls = polls == 1 ? begun : std::max(0, begun - 1);
        run.endNs = nowNs();
    }
    return run;
}

} // namespace orvane::bench
