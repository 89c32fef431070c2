/*
 * Measures what one poll costs two command-line pollers, the tool in read mode and a comparison
 * program, each launched against its own simulated module. measureReadCost drives the runs and
 * alternates which program goes first. measureOne starts the simulator and the program and sleeps
 * through a warm-up. It then takes CPU time and voluntary context switches from /proc over a first
 * span, attaches strace for a second span, and parses strace's output file with readTrace. The
 * module's probe records decide how many polls each span held, so every figure is divided by the
 * exchanges actually seen rather than by the polls asked for.
 */
#include "bench/read_cost.h"

#include "bench/figures.h"
#include "bench/probed_sim.h"
#include "bench/program_run.h"
#include "support/clocks.h"
#include "support/machine_load.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>

namespace orvane::bench {

using test::nowNs;
using test::processCpuNs;
using test::toMs;

namespace {

// A figure of each thread of a process, by its name (threads of one name add up).
using ByThread = std::map<QString, double>;

// The per-poll figures of one program in one run. When error is set the run is left out of the
// comparison, though fields filled before the failure keep their values, such as CPU and wake-ups
// when strace failed.
struct CostFigures
{
    QString error;          // empty: measured
    int polls = 0;          // requests the module took over the CPU span
    int answered = 0;       // of them
    double cpuMs = 0;       // a poll
    double wakeUps = 0;     // a poll, every thread
    ByThread wakeUpsByThread;
    int tracedPolls = 0;    // requests the module took while strace counted
    double syscalls = 0;    // a poll, every thread
    ByThread syscallsByThread;
    QMap<QString, double> syscallsByName;  // a poll
    double residentMb = 0;  // at the end of the CPU span
};

// The voluntary context switches of every thread so far: each is the thread waiting and being
// woken again.
ByThread contextSwitches(pid_t pid)
{
    // Reads voluntary_ctxt_switches from each /proc/PID/task/TID/status. A thread whose status
    // cannot be opened, such as one that exited after the listing, is skipped. A status without a
    // Name line is summed under the empty name.
    ByThread counts;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QString name;
        double switches = 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:"))
                switches = line.mid(24).trimmed().toDouble();
        }
        counts[name] += switches;
    }
    return counts;
}

QStringList threadIds(pid_t pid)
{
    // Thread ids are the directory names under /proc/PID/task. They are kept as strings because
    // strace's output and the name map key threads the same way.
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

QString threadName(pid_t pid, const QString &tid)
{
    QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid));
    // Falls back to the id itself when comm cannot be read, so a thread that has ended still gets
    // a label.
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : tid;
}

double residentMb(pid_t pid)
{
    // VmRSS is in kB, so "VmRSS:   8192 kB" gives 8192 / 1024 = 8.0 MB. Returns 0 when either the
    // file or the line is missing.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
}

// strace's record of the traced threads: "TID name(..." is a call, counted once also when it
// was interrupted ("<unfinished ...>", then "<... name resumed>").
struct Traced
{
    // Keyed by the leading thread id. Lines without one land under the empty key.
    std::map<QString, int> byThread;  // by thread id
    std::map<QString, int> byName;
};

Traced readTrace(const QString &path)
{
    // The thread id is optional. A "<... read resumed>" line starts with '<' and does not match,
    // which keeps an interrupted call counted once, by its first line. Signal and exit notices
    // fail the match too. Example: "812  poll([{fd=5..." adds one to byThread["812"] and one to
    // byName["poll"].
    static const QRegularExpression call(QStringLiteral("^(?:(\\d+) +)?([a-z_0-9]+)\\("));
    Traced t;
    QFile trace(path);
    // An unreadable file yields empty maps, which measureOne reports as no system calls counted.
    if (!trace.open(QIODevice::ReadOnly))
        return t;
    while (!trace.atEnd()) {
        const QRegularExpressionMatch m = call.match(QString::fromLatin1(trace.readLine()));
        if (!m.hasMatch())
            continue;
        ++t.byThread[m.captured(1)];
        ++t.byName[m.captured(2)];
    }
    return t;
}

ProgramLaunch readLaunch(const Programs &programs, const PollSetup &setup, const QString &device, const QString &folder)
{
    ProgramLaunch launch;
    launch.program = programs.tool;
    // The settings file is written into the run's temporary folder, and the simulator's link is
    // passed as the COM4 port.
    const QString settings = QDir(folder).filePath(QStringLiteral("comm.set"));
    saveCom4Settings(settings, setup.rate);
    launch.args = QStringList{QStringLiteral("--read"), QStringLiteral("--port"), QStringLiteral("COM4=") + device,
                              QStringLiteral("--settings"), settings, QStringLiteral("--rate"), QString::number(setup.rate),
                              QStringLiteral("--address"), QString::number(setup.address), QStringLiteral("--count"),
                              QString::number(setup.registers), QStringLiteral("--interval"),
                              QString::number(setup.intervalMs), QStringLiteral("--polls"), QStringLiteral("0"),
                              QStringLiteral("--no-header")};
    // Points the tool's configuration directory into the temporary folder, so the run neither
    // reads nor writes the user's own configuration.
    launch.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(folder).filePath(QStringLiteral("config")));
    // The signal measureOne sends at the end to stop the program.
    launch.stopSignal = SIGTERM;
    // How long measureOne lets the program settle, counted from its launch, before the CPU span
    // starts.
    launch.warmUpNs = warmUpNs(setup);
    return launch;
}

// Attaches strace to every thread of `pid`, counts its calls for `spanNs`, detaches again.
// Returns the moments it counted between, or {0, 0} when it could not attach.
std::pair<std::int64_t, std::int64_t> traceSpan(pid_t pid, std::int64_t spanNs, const QString &tracePath)
{
    // The thread list is taken once. One -p per thread is passed to strace, and the same count is
    // the number of "attached" notices awaited below.
    const QStringList tids = threadIds(pid);
    // -I 1: SIGINT ends it at once, whatever it is doing.
    QStringList args{QStringLiteral("-f"), QStringLiteral("-I"), QStringLiteral("1"), QStringLiteral("-o"), tracePath};
    for (const QString &tid : tids)
        args << QStringLiteral("-p") << tid;
    QProcess strace;
    strace.setProcessChannelMode(QProcess::SeparateChannels);
    // The attach notices arrive on stderr, read apart from the trace itself, which -o writes to
    // tracePath.
    strace.setReadChannel(QProcess::StandardError);
    strace.start(QStringLiteral("strace"), args);
    if (!strace.waitForStarted(5000))
        return {0, 0};
    // It tells of each thread it has attached to on stderr.
    QByteArray told;
    // Allows up to 10 s for every thread to be attached. The loop also stops if strace exits.
    const std::int64_t deadline = nowNs() + 10'000'000'000;
    while (told.count("attached") < tids.size() && nowNs() < deadline && strace.state() == QProcess::Running) {
        // Waits for the rest of the deadline in ms, never less than 1. A passed deadline therefore
        // never gives a zero or negative timeout, and Qt takes -1 as waiting without limit.
        strace.waitForReadyRead(int(std::max<std::int64_t>((deadline - nowNs()) / 1'000'000, 1)));
        told += strace.readAllStandardError();
    }
    // With fewer notices than threads the trace would miss calls. strace is therefore killed, and
    // {0, 0} tells measureOne nothing was counted.
    if (told.count("attached") < tids.size()) {
        strace.kill();
        strace.waitForFinished(2000);
        return {0, 0};
    }
    // The span is timed only after all threads are attached, so its bounds match the calls in the
    // trace.
    const std::int64_t from = nowNs();
    sleepUntil(from + spanNs);
    const std::int64_t to = nowNs();
    ::kill(pid_t(strace.processId()), SIGINT);
    // With -I 1 the SIGINT just sent detaches strace at once. If strace has still not ended after
    // 10 s it is killed.
    if (!strace.waitForFinished(10000)) {
        strace.kill();
        strace.waitForFinished(2000);
    }
    // from and to select, in the module's records, the exchanges this trace covers.
    return {from, to};
}

CostFigures measureOne(bool tool, const Programs &programs, const PollSetup &setup)
{
    CostFigures f;
    // The temporary folder holds the simulator's files, the settings, the program's output and the
    // trace. It lives until the function returns, as does the simulator.
    QTemporaryDir folder;
    ProbedSim sim(programs, folder.path(), setup.rate, setup.address, setup.lineTiming);
    if (!sim.isReady()) {
        f.error = QStringLiteral("the module did not start");
        return f;
    }
    const ProgramLaunch launch = tool ? readLaunch(programs, setup, sim.link(), folder.path())
                                      : mbpollLaunch(programs.mbpoll, setup, sim.link());
    // mbpoll's pause comes after the exchange; the tool's interval runs from one request to the
    // next: spans of as many polls for each.
    const double periodMs = setup.intervalMs + (!tool && setup.lineTiming ? lineBudget(setup).simulatedMs() : 0.0);
    const QString outputPath = QDir(folder.path()).filePath(QStringLiteral("program.out"));
    QProcess process;
    process.setProcessEnvironment(launch.environment);
    process.setStandardOutputFile(outputPath);
    // Stderr is appended to the same file, so the tail shown on failure carries both streams.
    process.setStandardErrorFile(outputPath, QIODevice::Append);
    // Taken before start, so the warm-up counts from the launch.
    const std::int64_t launched = nowNs();
    process.start(launch.program, launch.args);
    if (!process.waitForStarted(5000)) {
        f.error = launch.program + QStringLiteral(" did not start");
        return f;
    }
    const auto pid = pid_t(process.processId());

    // The CPU span: nothing attached to the program, this process asleep.
    sleepUntil(launched + launch.warmUpNs);
    const std::int64_t from = nowNs();
    // processCpuNs gives a negative value when it fails. This is checked below, once the program
    // has been stopped.
    const std::int64_t cpuFrom = processCpuNs(pid);
    const ByThread switchesFrom = contextSwitches(pid);
    // Example: 1000 polls at 112.5 ms means sleeping 112.5 s.
    sleepUntil(from + std::int64_t(setup.polls * periodMs * 1e6));
    const std::int64_t to = nowNs();
    const std::int64_t cpuTo = processCpuNs(pid);
    const ByThread switchesTo = contextSwitches(pid);
    // Resident memory is read at the end of the CPU span, before strace attaches.
    f.residentMb = residentMb(pid);
    // Thread ids are named now, while nothing is attached. Threads that appear later are labelled
    // by their id below.
    QMap<QString, QString> names;
    for (const QString &tid : threadIds(pid))
        names[tid] = threadName(pid, tid);

    // The system-call span: strace slows the program down, but counts what it does a poll.
    const QString tracePath = QDir(folder.path()).filePath(QStringLiteral("strace.out"));
    // At most 200 polls are traced, because strace slows the program. f.tracedPolls is later set
    // from the module's records, not from this target.
    const int tracedPolls = std::min(setup.polls, 200);
    const auto [traceFrom, traceTo] = traceSpan(pid, std::int64_t(tracedPolls * periodMs * 1e6), tracePath);
    // A program that has already exited was not polling to the end, and this counts as a failure
    // below.
    const bool ended = process.state() != QProcess::Running;

    ::kill(pid, launch.stopSignal);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    // Stopping the simulator yields its probe records. The exchanges between from and to are the
    // polls of the CPU span, and one with a recorded last reply byte counts as answered.
    const std::vector<ProbeRecord> records = sim.stop();
    const std::vector<Exchange> seen = exchanges(between(records, from, to));
    f.polls = int(seen.size());
    for (const Exchange &x : seen)
        f.answered += x.lastReplyByteNs != 0;
    // Any of these makes the run a failure: an early exit, a CPU clock that could not be read, or
    // no exchange at the module. The last 300 bytes of the program's output become the error text.
    if (ended || cpuFrom < 0 || cpuTo < 0 || f.polls == 0) {
        QFile output(outputPath);
        output.open(QIODevice::ReadOnly);
        f.error = QStringLiteral("%1 did not poll: %2").arg(QFileInfo(launch.program).fileName(),
                                                            QString::fromLocal8Bit(output.readAll().right(300)));
        return f;
    }
    // Example: 450 ms of CPU over 1000 exchanges gives 0.45 ms a poll.
    f.cpuMs = toMs(cpuTo - cpuFrom) / f.polls;
    // A thread name missing at the start counts from 0, and a name gone by the end is not counted.
    // Example: 5000 switches before and 7000 after, over 1000 polls, gives 2.0.
    for (const auto &[name, count] : switchesTo) {
        const auto before = switchesFrom.find(name);
        const double n = (count - (before == switchesFrom.end() ? 0 : before->second)) / f.polls;
        f.wakeUpsByThread[name] = n;
        f.wakeUps += n;
    }
    // CPU and wake-ups are already filled, but the error keeps this run out of the comparison.
    if (traceFrom == 0) {
        f.error = QStringLiteral("strace could not attach to it");
        return f;
    }
    // Divides by the exchanges the module saw while strace counted, since the slowed program may
    // poll fewer times than asked.
    f.tracedPolls = int(exchanges(between(records, traceFrom, traceTo)).size());
    const Traced traced = readTrace(tracePath);
    if (f.tracedPolls == 0 || traced.byName.empty()) {
        f.error = QStringLiteral("no system calls counted");
        return f;
    }
    for (const auto &[tid, n] : traced.byThread) {
        // A line without a thread id is credited to the first id in names, which QMap orders as
        // strings. An id missing from names, meaning a thread started after the CPU span, is
        // labelled by the id itself.
        const QString name = names.value(tid.isEmpty() ? names.firstKey() : tid, tid);
        f.syscallsByThread[name] += double(n) / f.tracedPolls;
        f.syscalls += double(n) / f.tracedPolls;
    }
    for (const auto &[name, n] : traced.byName)
        f.syscallsByName[name] = double(n) / f.tracedPolls;
    return f;
}

QString byThreadText(const ByThread &counts)
{
    QStringList parts;
    // Each thread is printed as "name 1.23", in name order.
    for (const auto &[name, n] : counts)
        parts << QStringLiteral("%1 %2").arg(name).arg(n, 0, 'f', 2);
    return parts.join(QStringLiteral(", "));
}

QString byNameText(const QMap<QString, double> &counts)
{
    QList<std::pair<double, QString>> sorted;
    // Calls under 0.05 a poll are left out, and the rest are sorted by rate, highest first.
    // std::sort gives equal rates no set order.
    for (auto i = counts.cbegin(); i != counts.cend(); ++i)
        if (i.value() >= 0.05)
            sorted.append({i.value(), i.key()});
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList parts;
    for (const auto &[n, name] : sorted)
        parts << QStringLiteral("%1 %2").arg(name).arg(n, 0, 'f', 2);
    return parts.join(QStringLiteral(", "));
}

void printProgram(const char *who, const CostFigures &f)
{
    // A failed measurement prints one line, with simplified() folding the output's line breaks
    // into spaces.
    if (!f.error.isEmpty()) {
        std::printf("  %-20s not measured: %s\n", who, qPrintable(f.error.simplified()));
        return;
    }
    std::printf("  %-20s CPU %.4f ms a poll (%d polls, %d answered); resident %.1f MB\n", who, f.cpuMs, f.polls,
                f.answered, f.residentMb);
    std::printf("  %-20s wake-ups %.2f a poll (%s)\n", "", f.wakeUps, qPrintable(byThreadText(f.wakeUpsByThread)));
    std::printf("  %-20s system calls %.2f a poll over %d polls (%s): %s\n", "", f.syscalls, f.tracedPolls,
                qPrintable(byThreadText(f.syscallsByThread)), qPrintable(byNameText(f.syscallsByName)));
}

struct LineRuns
{
    // Gets one entry per run in which both programs were measured. All vectors are pushed
    // together, so index i of each belongs to the same run.
    std::vector<double> cpuRatio, syscallRatio, wakeUpRatio, toolCpu, mbpollCpu, toolSyscalls, mbpollSyscalls,
        toolWakeUps, mbpollWakeUps, toolResident, mbpollResident;
};

QString spreadText(const std::vector<double> &values, int decimals)
{
    const Spread s = spreadOf(values);
    // The text is "not measured" with no runs, the bare value with one, and otherwise "median (low
    // to high)".
    if (s.count == 0)
        return QStringLiteral("not measured");
    if (s.count == 1)
        return QString::number(s.median, 'f', decimals);
    return QStringLiteral("%1 (%2 to %3)")
        .arg(s.median, 0, 'f', decimals)
        .arg(s.low, 0, 'f', decimals)
        .arg(s.high, 0, 'f', decimals);
}

} // namespace

bool measureReadCost(const Programs &programs, const PollSetup &setup, int runs, const std::vector<bool> &lines)
{
    // One set of run figures per kind of line, indexed like lines.
    std::vector<LineRuns> byLine(lines.size());
    bool complete = true;
    for (int run = 0; run < runs; ++run) {
        std::printf("\n== orvane-tool --read beside mbpoll, run %d of %d: %d bit/s, %d registers every %d ms, "
                    "%d polls a program (load %s)\n",
                    run + 1, runs, setup.rate, setup.registers, setup.intervalMs, setup.polls, test::loadAverage().constData());
        for (std::size_t l = 0; l < lines.size(); ++l) {
            PollSetup s = setup;
            s.lineTiming = lines[l];
            // In turn, the one way in a run and the other way in the next.
            const bool toolFirst = run % 2 == 0;
            CostFigures first = measureOne(toolFirst, programs, s);
            CostFigures second = measureOne(!toolFirst, programs, s);
            const CostFigures &tool = toolFirst ? first : second;
            const CostFigures &mbpoll = toolFirst ? second : first;
            std::printf(" %s:\n", s.lineTiming ? "byte by byte (orvane-sim --line-timing)" : "reply whole");
            printProgram("orvane-tool --read", tool);
            printProgram("mbpoll", mbpoll);
            LineRuns &r = byLine[l];
            // If either program failed, both are still printed, but nothing from this line and run
            // enters the medians, and the result becomes false.
            if (!tool.error.isEmpty() || !mbpoll.error.isEmpty()) {
                complete = false;
                continue;
            }
            r.cpuRatio.push_back(tool.cpuMs / mbpoll.cpuMs);
            r.syscallRatio.push_back(tool.syscalls / mbpoll.syscalls);
            // When the comparison program shows no wake-ups, the ratio is recorded as 0 rather
            // than dividing by zero.
            r.wakeUpRatio.push_back(mbpoll.wakeUps > 0 ? tool.wakeUps / mbpoll.wakeUps : 0);
            r.toolCpu.push_back(tool.cpuMs);
            r.mbpollCpu.push_back(mbpoll.cpuMs);
            r.toolSyscalls.push_back(tool.syscalls);
            r.mbpollSyscalls.push_back(mbpoll.syscalls);
            r.toolWakeUps.push_back(tool.wakeUps);
            r.mbpollWakeUps.push_back(mbpoll.wakeUps);
            r.toolResident.push_back(tool.residentMb);
            r.mbpollResident.push_back(mbpoll.residentMb);
            std::printf("  %-20s CPU %.2f, system calls %.2f, wake-ups %.2f\n", "tool / mbpoll", r.cpuRatio.back(),
                        r.syscallRatio.back(), r.wakeUpRatio.back());
        }
    }

    std::printf("\n== orvane-tool --read against mbpoll: median (lowest to highest) of %d run%s, %d bit/s\n", runs,
                runs == 1 ? "" : "s", setup.rate);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const LineRuns &r = byLine[l];
        // A ratio's target is met when its median over the runs is at most 1.0, that is, the tool
        // does no more than the comparison program. A median of 0.9 is met, 1.1 missed.
        const auto judged = [](const std::vector<double> &ratios) {
            if (ratios.empty())
                return "not measured";
            return spreadOf(ratios).median <= 1.0 ? "met" : "missed";
        };
        std::printf(" %s:\n", lines[l] ? "byte by byte" : "reply whole");
        std::printf("  CPU a poll, tool / mbpoll:      %s  (target at most 1.0: %s)\n",
                    qPrintable(spreadText(r.cpuRatio, 2)), judged(r.cpuRatio));
        std::printf("    orvane-tool --read %s ms, mbpoll %s ms\n", qPrintable(spreadText(r.toolCpu, 4)),
                    qPrintable(spreadText(r.mbpollCpu, 4)));
        std::printf("  system calls a poll, tool / mbpoll: %s  (target at most 1.0: %s)\n",
                    qPrintable(spreadText(r.syscallRatio, 2)), judged(r.syscallRatio));
        std::printf("    orvane-tool --read %s, mbpoll %s\n", qPrintable(spreadText(r.toolSyscalls, 2)),
                    qPrintable(spreadText(r.mbpollSyscalls, 2)));
        std::printf("  wake-ups a poll, tool / mbpoll:  %s  (target at most 1.0: %s)\n",
                    qPrintable(spreadText(r.wakeUpRatio, 2)), judged(r.wakeUpRatio));
        std::printf("    orvane-tool --read %s, mbpoll %s\n", qPrintable(spreadText(r.toolWakeUps, 2)),
                    qPrintable(spreadText(r.mbpollWakeUps, 2)));
        std::printf("  resident memory: orvane-tool --read %s MB, mbpoll %s MB\n",
                    qPrintable(spreadText(r.toolResident, 1)), qPrintable(spreadText(r.mbpollResident, 1)));
    }
    return complete;
}

} // namespace orvane::bench
