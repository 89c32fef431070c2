// orvane-bus-bench: a line of modules at full size, on the simulated line with line timing (each
// reply byte when a real line would deliver it). It prints figures with their spread over the
// runs, each against its target, and asserts nothing.
//
//   orvane-bus-bench [--runs N] [--seconds S] [--rate R] [--sizes LIST] [--full]
//                    [--platform offscreen|xcb] [--tool PATH] [--only PARTS] [--lossy-runs N]
//
// The parts (--only scan,lossy,poller,overview,memory,bound; all by default):
// - scan: the default sweep (63 addresses at 9600, 19200 and 38400) on a line of three modules
//   at --rate, its time against the sum of the time limits of the requests it sent (each the
//   request's and the reply's time on the line plus the turnaround; second tries counted),
//   target at most 1.2 times that; and a lone module found by the address query, target within
//   1 s;
// - lossy: --lossy-runs sweeps (20 by default) of 1 to 63 at --rate on a line of three modules
//   that loses a tenth of the replies (orvane-sim --drop 0.1): the modules found with their
//   first reading against the modules there, target every module in at least 19 runs of 20,
//   and the sweep's time against its limits as above;
// - poller: the overview's poller alone, in this process, polling three modules as fast as the
//   line allows: polls a second against what the line can carry, target at least 80 %;
// - overview: orvane-tool in its own process, "模块总览" polling 3, 20 and 63 modules (--sizes)
//   at the shortest interval, 50 ms, against `orvane-tool --read --address 1,…,N` on the same
//   kind of line, each on a line of its own: polls a second, counted where the module takes
//   them, and the tool's CPU a poll, read from outside. Targets: with the most modules at
//   least 90 % of --read's polls a second, and no more CPU a poll than with the fewest;
// - memory: orvane-tool's resident memory, read from outside, polling one module from the main
//   window every 50 ms (also with the trend window shown), and 63 modules in the overview:
//   under 40 MB and 60 MB after 10 minutes (--full; 1 minute by default), what holds it, and
//   its growth from a fifth of the run to its end against what the trend keeps of the readings
//   polled meanwhile; --runs of each, all at once;
// - bound: what the trend holds after 24 hours, in simulated time: one module every 50 ms, and
//   63 modules each polled in turn as fast as the line carries them.

#include "bench/probed_sim.h"
#include "bench/program_run.h"
#include "bench/xvfb_server.h"
#include "modbus/exchange_client.h"
#include "modbus/module_scan.h"
#include "polling/bus_poller.h"
#include "serial/serial_comm.h"
#include "support/clocks.h"
#include "support/machine_load.h"
#include "support/memory.h"
#include "support/sim_process.h"
#include "support/stats.h"
#include "trend/trend_model.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <vector>

using namespace orvane;
using namespace orvane::bench;
using namespace orvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<ExchangeClient> clientOn(const QString &device, int rate)
{
    PortMap ports;
    ports.map(1, device);
    auto line = std::make_unique<SerialCommControl>(ports);
    line->setCommPort(1);
    line->setSettings(u"%1,N,8,1"_s.arg(rate));
    line->setPortOpen(true);
    return std::make_unique<ExchangeClient>(std::move(line));
}

void print(const char *what, const Summary &s, const char *unit)
{
    std::printf("  %-44s median %8.3f %s  (min %.3f, max %.3f, n %zu)\n", what, s.median, unit, s.min, s.max, s.count);
}

const char *mark(bool met) { return met ? "met" : "missed"; }

// Modules 1 to `count`, as orvane-sim and --read take them.
QString addressList(int count)
{
    QStringList list;
    for (int a = 1; a <= count; ++a)
        list << QString::number(a);
    return list.join(u',');
}

// What a line carries, in polls a second: each poll the request, the module's 3.5 characters
// of turnaround and the reply of `registers`, ten bits a byte.
double lineCapacity(int rate, int registers, bool withRequest = true)
{
    const double chars = (withRequest ? protocol::kRequestLength : 0) + 3.5 + protocol::readReplyLength(registers);
    return rate / 10.0 / chars;
}

// Counts every request the scan sends and adds up their time limits, from its progress.
struct SweepRun
{
    double seconds = 0;
    double limitsSeconds = 0;
    int found = 0;        // of 3, 17 and 42, with their first reading
    int listed = 0;       // every module listed
    QStringList missed;   // of 3, 17 and 42: not listed, or listed without a reading
};

const QList<int> kThreeModules{3, 17, 42};

SweepRun sweep(const QString &link, int rate, const QList<std::int32_t> &rates = ScanPlan{}.rates)
{
    auto client = clientOn(link, rate);
    ScanPlan plan;
    plan.rates = rates;
    ModuleScan scan(*client, plan);
    SweepRun run;
    // Each progress report announces one request; its limit follows from what it is (a first
    // reading taken for a probe: its limit is a few ms short, which makes the ratio no better).
    QObject::connect(&scan, &ModuleScan::progress, &scan, [&](const ScanProgress &p) {
        const ExchangeRequest request = p.address ? plan.probe(*p.address) : plan.query();
        run.limitsSeconds += request.timeLimitAt(*p.rate).count() / 1000.0;
    });
    QSignalSpy finished(&scan, &ModuleScan::finished);
    const std::int64_t start = nowNs();
    scan.start();
    finished.wait(120000);
    run.seconds = (nowNs() - start) / 1e9;
    run.listed = int(scan.result().found.size());
    for (const int address : kThreeModules) {
        const auto &found = scan.result().found;
        const auto at = std::find_if(found.cbegin(), found.cend(), [&](const FoundModule &f) { return f.address == address; });
        if (at != found.cend() && at->reading.answered())
            ++run.found;
        else
            run.missed << (at == found.cend() ? u"%1 not listed"_s.arg(address) : u"%1 %2"_s.arg(address).arg(statusText(at->reading.status)));
    }
    return run;
}

double findLone(const QString &link, int rate)
{
    auto client = clientOn(link, rate);
    ScanPlan plan;
    plan.rates = {rate};
    ModuleScan scan(*client, plan);
    QSignalSpy found(&scan, &ModuleScan::found);
    const std::int64_t start = nowNs();
    scan.start();
    if (!found.wait(10000))
        return -1;
    const double seconds = (nowNs() - start) / 1e9;
    scan.cancel();
    return seconds;
}

struct PollerRun
{
    double pollsPerSecond = 0;
    long long failures = 0;
};

PollerRun pollerAlone(const QString &link, int rate, int seconds)
{
    auto client = clientOn(link, rate);
    BusPoller poller(*client);
    poller.setModules({3, 17, 42});
    poller.setRoundInterval(0ms);
    poller.start();
    // A plain event loop: QTest::qWait sleeps between its rounds of events.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    PollerRun run{poller.pollsPerSecond(), 0};
    for (const ModuleStatus &m : poller.modules())
        run.failures += m.failures;
    poller.stop();
    return run;
}

void scanPart(const QDir &dir, int rate, int runs)
{
    const QString rateText = QString::number(rate);
    {
        SimProcess line(dir.filePath(u"three"_s), {u"--address"_s, u"3,17,42"_s, u"--baud"_s, rateText, u"--line-timing"_s});
        std::vector<double> times, ratios;
        int wrong = 0;
        for (int r = 0; r < runs; ++r) {
            const SweepRun run = sweep(line.link(), rate);
            times.push_back(run.seconds);
            ratios.push_back(run.seconds / run.limitsSeconds);
            wrong += run.found != 3 || run.listed != 3;
        }
        std::printf("sweep of 1-63 at 9600,19200,38400, three modules, each address tried twice (target: <= 1.2 x limits)\n");
        print("time", summarise(times), "s");
        print("time / sum of the requests' limits", summarise(ratios), "x");
        std::printf("  runs that did not find exactly 3, 17, 42: %d\n", wrong);
    }
    {
        SimProcess lone(dir.filePath(u"lone"_s), {u"--address"_s, u"40"_s, u"--baud"_s, rateText, u"--line-timing"_s});
        std::vector<double> times;
        for (int r = 0; r < runs; ++r)
            times.push_back(findLone(lone.link(), rate));
        std::printf("a lone module found by the address query (target: <= 1 s)\n");
        print("time to found", summarise(times), "s");
    }
}

void lossyPart(const QDir &dir, int rate, int runs)
{
    SimProcess line(dir.filePath(u"lossy"_s), {u"--address"_s, u"3,17,42"_s, u"--baud"_s, QString::number(rate),
                                               u"--line-timing"_s, u"--drop"_s, u"0.1"_s});
    std::vector<double> times, ratios;
    int everyModule = 0;
    int found = 0;
    int others = 0;
    for (int r = 0; r < runs; ++r) {
        const SweepRun run = sweep(line.link(), rate, {rate});
        times.push_back(run.seconds);
        ratios.push_back(run.seconds / run.limitsSeconds);
        everyModule += run.found == 3;
        found += run.found;
        others += run.listed - run.found;
        if (!run.missed.isEmpty())
            std::printf("  run %d: %s\n", r + 1, qPrintable(run.missed.join(u", "_s)));
    }
    std::printf("sweep of 1-63 at %d on a line that loses 10 %% of replies, three modules (target: every module in >= 19 runs of 20, <= 1.2 x limits)\n",
                rate);
    std::printf("  runs that found 3, 17 and 42 with their readings: %d of %d (%s)\n", everyModule, runs,
                mark(everyModule * 20 >= runs * 19));
    std::printf("  modules found with their reading: %d of %d; listed without it (or not there): %d\n", found,
                3 * runs, others);
    print("time", summarise(times), "s");
    print("time / sum of the requests' limits", summarise(ratios), "x");
}

void pollerPart(const QDir &dir, int rate, int runs, int seconds)
{
    SimProcess line(dir.filePath(u"poll"_s),
                    {u"--address"_s, u"3,17,42"_s, u"--baud"_s, QString::number(rate), u"--line-timing"_s});
    const double capacity = lineCapacity(rate, 8);
    std::vector<double> rates, shares;
    long long failures = 0;
    for (int r = 0; r < runs; ++r) {
        const PollerRun run = pollerAlone(line.link(), rate, seconds);
        rates.push_back(run.pollsPerSecond);
        shares.push_back(run.pollsPerSecond / capacity * 100);
        failures += run.failures;
    }
    std::printf("the overview's poller alone, three modules, 8 registers, as fast as the line allows, %d s a run\n", seconds);
    std::printf("  (target: >= 80 %% of %.1f polls/s the line carries, no reply lost)\n", capacity);
    print("polls a second", summarise(rates), "/s");
    print("share of the line's capacity", summarise(shares), "%");
    std::printf("  replies lost (failed or missing): %lld\n", failures);
}

// ---- orvane-tool in its own process

// The tool's settings and configuration in `folder`, COM4 on the module's line.
ProgramLaunch toolOn(const Programs &programs, const QString &device, const QString &folder, int rate)
{
    PollSetup setup;
    setup.rate = rate;
    return toolLaunch(programs, programs.tool, setup, device, folder);
}

// "模块总览" of modules 1 to `modules`, its rounds at the shortest interval.
ProgramLaunch overviewLaunch(const Programs &programs, const QString &device, const QString &folder, int rate, int modules)
{
    ProgramLaunch launch = toolOn(programs, device, folder, rate);
    launch.environment.remove(u"ORVANE_BENCH_DRIVE"_s);
    launch.environment.insert(u"ORVANE_BENCH_OVERVIEW"_s, u"1-%1,50"_s.arg(modules));
    return launch;
}

// orvane-tool --read of modules 1 to `modules` in turn, round after round.
ProgramLaunch readLaunch(const Programs &programs, const QString &device, const QString &folder, int rate, int modules)
{
    ProgramLaunch launch;
    launch.program = programs.tool;
    const QString settings = QDir(folder).filePath(u"comm.set"_s);
    saveCom4Settings(settings, rate);
    launch.args = QStringList{u"--read"_s, u"--port"_s, u"COM4="_s + device, u"--settings"_s, settings, u"--address"_s,
                              addressList(modules), u"--polls"_s, u"0"_s, u"--interval"_s, u"50"_s, u"--no-header"_s};
    launch.environment.insert(u"XDG_CONFIG_HOME"_s, QDir(folder).filePath(u"config"_s));
    launch.stopSignal = SIGTERM;
    return launch;
}

struct Measured
{
    long polls = 0;
    double pollsPerSecond = 0;
    double cpuPerPollMs = 0;
};

// The program on a line of its own, measured after its warm-up: the requests the modules took
// and the program's CPU time over the span.
Measured measure(const Programs &programs, const QString &folder, int rate, int modules, bool overview,
                 std::int64_t warmUpNs, std::int64_t spanNs)
{
    QDir().mkpath(folder);
    ProbedSim sim(programs, folder, rate, addressList(modules));
    if (!sim.isReady())
        return {};
    ProgramLaunch launch = overview ? overviewLaunch(programs, sim.link(), folder, rate, modules)
                                    : readLaunch(programs, sim.link(), folder, rate, modules);
    launch.warmUpNs = warmUpNs;
    launch.spanNs = spanNs;
    const ProgramRun run = runProgram(launch, folder, 0);
    const std::vector<Exchange> taken = exchanges(between(sim.stop(), run.fromNs, run.toNs));
    Measured m;
    m.polls = long(taken.size());
    if (m.polls > 0 && run.cpuNs >= 0) {
        m.pollsPerSecond = double(m.polls) / (double(run.toNs - run.fromNs) / 1e9);
        m.cpuPerPollMs = double(run.cpuNs) / 1e6 / double(m.polls);
    }
    return m;
}

void overviewPart(const Programs &programs, const QDir &dir, int rate, int runs, int seconds, const QList<int> &sizes)
{
    std::printf("the overview in orvane-tool against orvane-tool --read, modules 1 to N at %d bit/s, 8 registers,\n"
                "  rounds at most every 50 ms, %d s a run after 4 s of warm-up, each program on a line of its own\n"
                "  (the line carries %.1f polls/s, %.1f without the request, which a pseudo-terminal does not pace)\n",
                rate, seconds, lineCapacity(rate, 8), lineCapacity(rate, 8, false));
    struct Size
    {
        std::vector<double> overview, read, share, cpu, readCpu;
    };
    std::vector<Size> figures(std::size_t(sizes.size()));
    for (int r = 0; r < runs; ++r) {
        for (qsizetype k = 0; k < sizes.size(); ++k) {
            // The sizes in turn too, backwards in every other run.
            const qsizetype i = r % 2 == 0 ? k : sizes.size() - 1 - k;
            const int n = sizes[i];
            const QString folder = dir.filePath(u"overview-%1-%2"_s.arg(n).arg(r));
            // In turn, the other first in every other run, so that the machine weighs on both alike.
            auto run = [&](bool overview) {
                return measure(programs, folder + (overview ? u"-o"_s : u"-r"_s), rate, n, overview, 4'000'000'000,
                               seconds * 1'000'000'000LL);
            };
            Measured o, q;
            if (r % 2 == 0) {
                o = run(true);
                q = run(false);
            } else {
                q = run(false);
                o = run(true);
            }
            Size &f = figures[std::size_t(i)];
            f.overview.push_back(o.pollsPerSecond);
            f.read.push_back(q.pollsPerSecond);
            f.share.push_back(q.pollsPerSecond > 0 ? o.pollsPerSecond / q.pollsPerSecond * 100 : 0);
            f.cpu.push_back(o.cpuPerPollMs);
            f.readCpu.push_back(q.cpuPerPollMs);
            std::printf("  run %d, %2d modules: overview %.1f polls/s, %.3f ms CPU a poll; --read %.1f polls/s, %.3f ms; load %s\n",
                        r + 1, n, o.pollsPerSecond, o.cpuPerPollMs, q.pollsPerSecond, q.cpuPerPollMs,
                        loadAverage().trimmed().constData());
            std::fflush(stdout);
        }
    }
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const Size &f = figures[std::size_t(i)];
        std::printf("%d modules\n", sizes[i]);
        print("the overview, polls a second", summarise(f.overview), "/s");
        print("--read, polls a second", summarise(f.read), "/s");
        const Summary share = summarise(f.share);
        print("the overview's share of --read's, run by run", share, "%");
        print("the overview's CPU a poll", summarise(f.cpu), "ms");
        print("--read's CPU a poll", summarise(f.readCpu), "ms");
        if (i == sizes.size() - 1 && sizes.size() > 1) {
            const double fewest = summarise(figures.front().cpu).median;
            const double most = summarise(f.cpu).median;
            std::printf("  target: share >= 90 %%: %s; CPU a poll no more than with %d modules (%.3f ms): %s\n",
                        mark(share.median >= 90), sizes.front(), fewest, mark(most <= fewest));
        }
    }
}

// ---- memory, read from outside

// What holds a process's resident memory, from /proc/PID/smaps, in kB: the pages of files
// mapped (shared libraries, fonts; clean, and shared with every other process that maps them)
// against its own.
struct ResidentParts
{
    long long qt = 0, libraries = 0, fonts = 0, heap = 0, xShared = 0, rest = 0;
};

ResidentParts residentParts(qint64 pid)
{
    ResidentParts parts;
    QFile smaps(u"/proc/%1/smaps"_s.arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return parts;
    long long *into = &parts.rest;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const QByteArray name = fields.size() > 5 ? fields[5] : QByteArray();
            into = name.contains("libQt6") ? &parts.qt
                 : name.contains("/fonts/") ? &parts.fonts
                 : name.contains(".so") ? &parts.libraries
                 : name.isEmpty() || name == "[heap]" ? &parts.heap
                 : name.startsWith("/memfd:") || name.startsWith("/SYSV") ? &parts.xShared
                                                                           : &parts.rest;
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            *into += fields[1].toLongLong();
        }
    }
    return parts;
}

// One program watched: its line, its process, its resident memory at each moment.
struct Watched
{
    const char *name = "";
    int modules = 1;
    double targetMB = 0;
    std::unique_ptr<ProbedSim> sim;
    std::unique_ptr<QProcess> process;
    std::vector<long long> resident;
    std::vector<std::int64_t> atNs;
    ResidentParts parts;  // at the end
    long polls = 0;       // between the second moment and the last
    double pollsPerSecond = 0;
};

void memoryPart(const Programs &programs, const QDir &dir, int rate, int minutes, int runs)
{
    // Moments from the launch: after start-up, a fifth of the run, its end.
    const std::int64_t minuteNs = 60'000'000'000;
    const std::vector<std::int64_t> moments{5'000'000'000, minutes * minuteNs / 5, minutes * minuteNs};
    struct Case
    {
        const char *name;
        int modules;
        bool trend;
        double targetMB;
    };
    const Case cases[] = {{"one module, the main window every 50 ms", 1, false, 40},
                          {"one module, the same with the trend window shown", 1, true, 0},
                          {"63 modules, the overview", 63, false, 60}};
    constexpr int kCases = 3;
    // Every case and run at once: memory does not follow the machine's load as time does.
    std::vector<Watched> watched(std::size_t(kCases * runs));
    const std::int64_t launched = nowNs();
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const Case &c = cases[i % kCases];
        Watched &w = watched[i];
        w.name = c.name;
        w.modules = c.modules;
        w.targetMB = c.targetMB;
        const QString folder = dir.filePath(u"memory-%1"_s.arg(i));
        QDir().mkpath(folder);
        w.sim = std::make_unique<ProbedSim>(programs, folder, rate, addressList(w.modules));
        if (!w.sim->isReady())
            continue;
        ProgramLaunch launch = w.modules > 1 ? overviewLaunch(programs, w.sim->link(), folder, rate, w.modules)
                                             : toolOn(programs, w.sim->link(), folder, rate);
        if (c.trend)
            launch.args << u"--trend"_s;
        w.process = std::make_unique<QProcess>();
        w.process->setProcessEnvironment(launch.environment);
        w.process->setStandardOutputFile(QDir(folder).filePath(u"program.out"_s));
        w.process->setStandardErrorFile(QDir(folder).filePath(u"program.out"_s), QIODevice::Append);
        w.process->start(launch.program, launch.args);
        w.process->waitForStarted(5000);
    }
    std::printf("resident memory of orvane-tool, each on a line of its own at %d bit/s, %d of each at once; at %.0f s, "
                "%.1f and %d minutes\n",
                rate, runs, moments[0] / 1e9, moments[1] / double(minuteNs), minutes);
    for (const std::int64_t at : moments) {
        sleepUntil(launched + at);
        for (Watched &w : watched) {
            if (!w.process)
                continue;
            w.atNs.push_back(nowNs());
            w.resident.push_back(residentBytes(w.process->processId()));
        }
    }
    for (Watched &w : watched)
        if (w.process)
            w.parts = residentParts(w.process->processId());
    for (Watched &w : watched) {
        if (!w.process)
            continue;
        ::kill(pid_t(w.process->processId()), SIGTERM);
        if (!w.process->waitForFinished(5000))
            w.process->kill();
        const std::vector<Exchange> taken = exchanges(between(w.sim->stop(), w.atNs[1], w.atNs[2]));
        w.polls = long(taken.size());
        w.pollsPerSecond = double(w.polls) / (double(w.atNs[2] - w.atNs[1]) / 1e9);
    }
    const double mb = 1024.0 * 1024.0;
    for (int c = 0; c < kCases; ++c) {
        std::printf("  %s\n", cases[c].name);
        std::vector<double> ends, growths, explained;
        for (std::size_t i = std::size_t(c); i < watched.size(); i += kCases) {
            const Watched &w = watched[i];
            if (w.resident.size() != moments.size()) {
                std::printf("    run %zu: not measured\n", i / kCases + 1);
                continue;
            }
            const ResidentParts &p = w.parts;
            // The trend keeps every reading of the last ten minutes, and each of its modules
            // may have a block of them and two of buckets begun.
            const double kept = double(w.polls) * trend::TrendModel::kReadingBytes / 1024.0;
            const double blocks =
                w.modules * double(trend::TrendModel::kReadingBlockBytes + 2 * trend::TrendModel::kBucketBlockBytes) / 1024.0;
            // Shown, the chart's samples and the next ones (at most four a pixel column and
            // channel, the window 960 pixels wide) are written into as its ten minutes fill.
            const double chart = cases[c].trend ? 2.0 * trend::kSeries * (4 * 960 + 2) * sizeof(trend::Sample) / 1024.0 : 0;
            const double growth = double(w.resident[2] - w.resident[1]) / 1024.0;
            ends.push_back(w.resident[2] / mb);
            growths.push_back(growth);
            explained.push_back(growth <= kept + blocks + chart ? 1 : 0);
            std::printf("    run %zu (%.1f polls/s): %.2f, %.2f, %.2f MB; growth %+.0f kB, the trend's %ld readings %.0f kB "
                        "and up to %.0f kB of blocks begun%s\n"
                        "      at the end: Qt's libraries %.1f MB, other libraries %.1f MB, fonts %.1f MB (files, shared); "
                        "heap and anonymous %.1f MB, X shared memory %.1f MB, the rest %.1f MB\n",
                        i / kCases + 1, w.pollsPerSecond, w.resident[0] / mb, w.resident[1] / mb, w.resident[2] / mb, growth,
                        w.polls, kept, blocks,
                        chart > 0 ? qPrintable(u", the chart's samples up to %1 kB"_s.arg(chart, 0, 'f', 0)) : "",
                        p.qt / 1024.0, p.libraries / 1024.0, p.fonts / 1024.0, p.heap / 1024.0, p.xShared / 1024.0,
                        p.rest / 1024.0);
        }
        if (ends.empty())
            continue;
        const Summary end = summarise(ends);
        print("resident at the end", end, "MB");
        print("growth from a fifth of the run to its end", summarise(growths), "kB");
        if (cases[c].targetMB > 0)
            std::printf("  target under %.0f MB after 10 minutes: %s%s; growth within what the trend keeps: %s\n",
                        cases[c].targetMB, mark(end.max < cases[c].targetMB), minutes < 10 ? " (a shorter run: --full)" : "",
                        mark(summarise(explained).min == 1));
    }
}

// ---- the trend's bound, in simulated time

struct Held
{
    std::size_t bytes = 0;
    long long heap = 0;
};

// `modules` models, each read every `stepMs`, in turn, for 24 hours and a minute.
Held dayOf(int modules, double stepMs)
{
    const long long heapBefore = static_cast<long long>(::mallinfo2().uordblks);
    std::vector<std::unique_ptr<trend::TrendModel>> models;
    for (int m = 0; m < modules; ++m)
        models.push_back(std::make_unique<trend::TrendModel>());
    const trend::Millis start = 1'796'000'000'000;
    const trend::Millis end = start + 24 * 3'600'000 + 60'000;
    const double spacing = stepMs / modules;
    trend::Values values;
    long long n = 0;
    for (double t = double(start); t < double(end); t += spacing, ++n) {
        for (int c = 0; c < trend::kSeries; ++c)
            values[c] = double((n * 37 + c * 11) % 3000) / 100.0 + 10;
        models[std::size_t(n % modules)]->add(trend::Millis(t), values, std::uint8_t(n % modules + 1));
    }
    Held held;
    for (const auto &m : models)
        held.bytes += m->memoryHeld();
    held.heap = static_cast<long long>(::mallinfo2().uordblks) - heapBefore;
    return held;
}

void boundPart(int rate)
{
    const double mb = 1024.0 * 1024.0;
    // The most a line carries: each poll's turnaround and reply, the request not counted.
    const double busStep = 63 * 1000.0 / lineCapacity(rate, 8, false);
    std::printf("what the trend holds after 24 hours, in simulated time\n");
    const Held one = dayOf(1, 50);
    std::printf("  one module every 50 ms: %.2f MB (heap %.2f MB)\n", one.bytes / mb, one.heap / mb);
    const Held bus = dayOf(63, busStep);
    std::printf("  63 modules, each every %.0f ms (%.1f polls/s, the most %d bit/s carries): %.2f MB (heap %.2f MB)\n",
                busStep, 63 * 1000.0 / busStep, rate, bus.bytes / mb, bus.heap / mb);
    std::printf("  the most a module's model ever holds, at any rate: %.2f MB\n", trend::TrendModel::kMemoryBound / mb);
}

} // namespace

int main(int argc, char **argv)
{
    // The simulator of this build, unless the environment names another.
    if (qEnvironmentVariableIsEmpty("ORVANE_SIM"))
        qputenv("ORVANE_SIM", ORVANE_BENCH_SIM);
    // orvane-tool runs on the platform asked for, before any application is made.
    bool xcb = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        xcb = xcb || arg == "--platform=xcb" || (arg == "--platform" && i + 1 < argc && QByteArray(argv[i + 1]) == "xcb");
    }
    XvfbServer server;
    if (xcb) {
        if (const QString error = server.start(); !error.isEmpty()) {
            std::fprintf(stderr, "orvane-bus-bench: %s\n", qPrintable(error));
            return 1;
        }
        qputenv("DISPLAY", server.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(u"runs"_s, u"Runs of each figure (default 3)."_s, u"N"_s, u"3"_s);
    const QCommandLineOption secondsOption(u"seconds"_s, u"Seconds of polling a run for the poller and the overview (default 10)."_s,
                                           u"S"_s, u"10"_s);
    const QCommandLineOption rateOption(u"rate"_s, u"The modules' rate: 9600, 19200 or 38400 (default 19200)."_s,
                                        u"R"_s, u"19200"_s);
    const QCommandLineOption sizesOption(u"sizes"_s, u"The overview's numbers of modules (default 3,20,63)."_s, u"LIST"_s,
                                         u"3,20,63"_s);
    const QCommandLineOption fullOption(u"full"_s, u"Memory over 10 minutes, as the targets have it (default 1 minute)."_s);
    const QCommandLineOption platformOption(u"platform"_s, u"offscreen (default) or xcb, on an Xvfb of its own."_s, u"P"_s,
                                            u"offscreen"_s);
    const QCommandLineOption toolOption(u"tool"_s, u"Another build's orvane-tool to measure (default this build's)."_s,
                                        u"PATH"_s);
    const QCommandLineOption onlyOption(u"only"_s, u"The parts to run: scan, lossy, poller, overview, memory, bound (default all)."_s,
                                        u"PARTS"_s, u"scan,lossy,poller,overview,memory,bound"_s);
    const QCommandLineOption lossyRunsOption(u"lossy-runs"_s, u"Sweeps of the lossy line (default 20)."_s, u"N"_s, u"20"_s);
    parser.addOptions({runsOption, secondsOption, rateOption, sizesOption, fullOption, platformOption, toolOption, onlyOption,
                       lossyRunsOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    const int rate = parser.value(rateOption).toInt();
    if (rate != 9600 && rate != 19200 && rate != 38400) {
        std::fprintf(stderr, "orvane-bus-bench: --rate is one of 9600, 19200, 38400\n");
        return 2;
    }
    QList<int> sizes;
    for (const QString &s : parser.value(sizesOption).split(u','))
        if (const int n = s.toInt(); n >= 1 && n <= 63)
            sizes << n;
    const QStringList parts = parser.value(onlyOption).split(u',');
    const Programs programs{QStringLiteral(ORVANE_BENCH_SIM), QStringLiteral(ORVANE_BENCH_PROBE),
                            parser.isSet(toolOption) ? parser.value(toolOption) : QStringLiteral(ORVANE_BENCH_TOOL),
                            QStringLiteral(ORVANE_BENCH_DRIVE), QString(), QString()};
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    std::printf("orvane-bus-bench: modules at %d bit/s with line timing, %d runs, platform %s; load %s\n", rate, runs,
                xcb ? "xcb" : "offscreen", loadAverage().trimmed().constData());
    std::fflush(stdout);
    if (parts.contains(u"scan"_s))
        scanPart(dir, rate, runs);
    if (parts.contains(u"lossy"_s))
        lossyPart(dir, rate, std::max(1, parser.value(lossyRunsOption).toInt()));
    if (parts.contains(u"poller"_s))
        pollerPart(dir, rate, runs, seconds);
    if (parts.contains(u"overview"_s) && !sizes.isEmpty())
        overviewPart(programs, dir, rate, runs, seconds, sizes);
    if (parts.contains(u"memory"_s))
        memoryPart(programs, dir, rate, parser.isSet(fullOption) ? 10 : 1, runs);
    if (parts.contains(u"bound"_s))
        boundPart(rate);
    std::printf("load %s\n", loadAverage().trimmed().constData());
    return 0;
}
