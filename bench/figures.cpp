#include "bench/figures.h"

#include "bench/clock.h"
#include "bench/mbpoll_run.h"
#include "bench/startup_run.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace orvane::bench {

namespace {

// Other work on the machine shows in every timing here; the load says how much there was.
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

// CPU time the host took from this virtual machine so far (the steal column), in ms.
long long stolenMs()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    return fields.size() > 8 ? fields[8].toLongLong() * 1000 / ::sysconf(_SC_CLK_TCK) : 0;
}

PeriodFigures periodsOf(const std::vector<std::int64_t> &stamps, double intervalMs)
{
    std::vector<double> periods;
    std::vector<double> errors;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        const double ms = toMs(stamps[i] - stamps[i - 1]);
        periods.push_back(ms);
        errors.push_back(std::abs(ms - intervalMs));
    }
    return {summarise(periods), summarise(errors)};
}

std::vector<std::int64_t> requestStamps(const std::vector<Exchange> &seen)
{
    std::vector<std::int64_t> stamps;
    for (const Exchange &x : seen)
        stamps.push_back(x.requestNs);
    return stamps;
}

// Each reply's last byte on the line paired with the first handled reply after it; a reply
// that was not decoded before the next one's last byte counts as not paired.
std::vector<double> latencies(const std::vector<Exchange> &seen, const std::vector<std::int64_t> &handled)
{
    std::vector<double> ms;
    std::size_t h = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i].lastReplyByteNs)
            continue;
        while (h < handled.size() && handled[h] < seen[i].lastReplyByteNs)
            ++h;
        if (h == handled.size())
            break;
        const bool beforeNext = i + 1 >= seen.size() || !seen[i + 1].lastReplyByteNs
            || handled[h] < seen[i + 1].lastReplyByteNs;
        if (beforeNext)
            ms.push_back(toMs(handled[h] - seen[i].lastReplyByteNs));
    }
    return ms;
}

ModuleFigures moduleFigures(const std::vector<Exchange> &seen)
{
    ModuleFigures m;
    std::vector<double> turnarounds;
    for (const Exchange &x : seen) {
        m.heldUp += x.lastWriteTookNs > 500'000;
        if (x.lastReplyByteNs) {
            ++m.answered;
            turnarounds.push_back(toMs(x.lastReplyByteNs - x.requestNs));
        }
    }
    m.requests = int(seen.size());
    m.turnaroundMedianMs = summarise(turnarounds).median;
    return m;
}

ToolFigures toolFigures(const ToolRun &run, const std::vector<Exchange> &seen, const PollSetup &setup)
{
    const double intervalMs = setup.intervalMs;
    ToolFigures t;
    t.idleMs = setup.idleMs;
    t.requestsSent = run.requestsSent;
    t.repliesDecoded = run.repliesDecoded;
    t.lost = run.requestsSent - run.repliesDecoded;
    t.receiveEvents = run.receiveEvents;
    t.messageBoxes = run.messageBoxes;
    t.atModule = periodsOf(requestStamps(seen), intervalMs);
    t.ticks = periodsOf(run.tickNs, intervalMs);

    t.latency = summarise(latencies(seen, run.decodedNs));
    std::vector<std::int64_t> painted;
    for (std::int64_t ns : run.paintedNs)
        if (ns)
            painted.push_back(ns);
    t.paint = summarise(latencies(seen, painted));

    t.cpuSeconds = run.cpuSeconds - run.observerSeconds;
    t.observerSeconds = run.observerSeconds;
    t.cpuPerPollMs = t.cpuSeconds * 1000.0 / std::max(1, run.requestsSent);
    t.wakeUpsPerPoll = double(run.wakeUps) / std::max(1, run.requestsSent);
    if (run.serverCpuSeconds >= 0)
        t.serverCpuPerPollMs = run.serverCpuSeconds * 1000.0 / std::max(1, run.requestsSent);
    if (run.idleCpuSeconds >= 0)
        t.idleCpuMs = run.idleCpuSeconds * 1000.0;
    if (run.idleServerCpuSeconds >= 0)
        t.idleServerCpuMs = run.idleServerCpuSeconds * 1000.0;
    t.profile = run.profile;
    if (!run.profile.empty()) {
        // Entries of paints nested in a repaint are already in the repaint's own entry.
        std::int64_t delivered = 0;
        for (const ProfileEntry &e : run.profile)
            if (!e.what.starts_with(' '))
                delivered += e.ns;
        t.outsideEventsNs = run.cpuSeconds * 1e9 - double(delivered);
    }
    t.memory = run.memory;
    if (!run.memory.empty())
        t.memoryGrowth = run.memory.back().residentBytes - run.memory.front().residentBytes;
    return t;
}

MbpollFigures mbpollFigures(const MbpollRun &run, const std::vector<ProbeRecord> &records, double intervalMs)
{
    MbpollFigures m;
    m.started = run.started;
    if (!run.started)
        return m;
    m.polls = run.polls;
    m.framesSent = run.framesSent;
    m.framesReceived = run.framesReceived;
    m.atModule = periodsOf(requestStamps(exchanges(between(records, run.startNs, run.endNs))), intervalMs);
    m.cpuSeconds = run.cpuSeconds;
    m.cpuPerPollMs = run.cpuSeconds * 1000.0 / std::max(1, run.polls);
    m.lifeSeconds = run.lifeSeconds;
    return m;
}

// mbpoll `runs` times on one module, and once with a single poll, whose cost is start-up and
// exit: what the long runs spent beyond that, over the polls beyond the first, is the polls'.
MbpollSet mbpollSet(const Programs &programs, const PollSetup &setup, SimLine &sim, bool lineTiming, int runs)
{
    MbpollSet set;
    set.lineTiming = lineTiming;
    const MbpollRun single = runMbpoll(programs.mbpoll, setup, sim.link(), 1);
    if (single.started)
        set.singlePollSeconds = single.lifeSeconds;
    std::vector<MbpollRun> made;
    for (int i = 0; i < runs; ++i)
        made.push_back(runMbpoll(programs.mbpoll, setup, sim.link(), setup.polls));
    const std::vector<ProbeRecord> records = sim.stop();
    for (const MbpollRun &run : made) {
        MbpollFigures m = mbpollFigures(run, records, setup.intervalMs);
        if (m.started && m.lifeSeconds >= 0 && set.singlePollSeconds >= 0 && m.polls > 1)
            m.accountedPerPollMs = (m.lifeSeconds - set.singlePollSeconds) * 1000.0 / (m.polls - 1);
        set.runs.push_back(m);
    }
    return set;
}

double medianMs(const std::vector<Start> &starts, std::int64_t Start::*to)
{
    std::vector<double> ms;
    for (const Start &s : starts)
        if (s.*to)
            ms.push_back(toMs(s.*to - s.launchedNs));
    return ms.empty() ? NAN : summarise(ms).median;
}

} // namespace

LineBudget lineBudget(const PollSetup &setup)
{
    return {8, 2 * setup.registers + 5, 10'000.0 / setup.rate};
}

Spread spreadOf(const std::vector<double> &values)
{
    Spread s;
    if (values.empty())
        return s;
    const Summary summary = summarise(values);
    s.count = int(values.size());
    s.median = summary.median;
    s.low = *std::min_element(values.begin(), values.end());
    s.high = summary.max;
    return s;
}

double RateFigures::mbpollCpuPerPollMs() const
{
    std::vector<double> ms;
    for (const MbpollSet &set : mbpoll)
        if (set.lineTiming)
            for (const MbpollFigures &m : set.runs)
                if (m.accountedPerPollMs > 0)
                    ms.push_back(m.accountedPerPollMs);
    return spreadOf(ms).median;
}

RateSpread spreadOfRuns(const std::vector<RateFigures> &runs)
{
    RateSpread r;
    std::vector<double> tool;
    std::vector<double> server;
    std::vector<double> together;
    std::vector<double> idle;
    std::vector<double> timed;
    std::vector<double> untimed;
    for (const RateFigures &f : runs) {
        r.rate = f.setup.rate;
        if (!f.simStarted)
            continue;
        tool.push_back(f.tool.cpuPerPollMs);
        if (f.tool.serverCpuPerPollMs >= 0) {
            server.push_back(f.tool.serverCpuPerPollMs);
            together.push_back(f.tool.cpuPerPollMs + f.tool.serverCpuPerPollMs);
        }
        r.lost += f.tool.lost;
        if (f.tool.idleCpuMs >= 0) {
            idle.push_back(f.tool.idleCpuMs);
            r.idleMs = f.tool.idleMs;
        }
        for (const MbpollSet &set : f.mbpoll)
            for (const MbpollFigures &m : set.runs)
                if (m.accountedPerPollMs > 0)
                    (set.lineTiming ? timed : untimed).push_back(m.accountedPerPollMs);
    }
    r.toolCpuPerPollMs = spreadOf(tool);
    r.serverCpuPerPollMs = spreadOf(server);
    r.togetherMs = spreadOf(together);
    r.idleCpuMs = spreadOf(idle);
    r.mbpollTimedMs = spreadOf(timed);
    r.mbpollUntimedMs = spreadOf(untimed);
    return r;
}

RateFigures measureRate(const Programs &programs, const PollSetup &setup, int mbpollRuns)
{
    RateFigures f;
    f.setup = setup;
    f.line = lineBudget(setup);
    f.loadBefore = loadAverage();
    const long long stolenBefore = stolenMs();
    QTemporaryDir folder;
    SimLine sim(programs, folder.path(), setup.rate, setup.address, setup.lineTiming);
    f.simStarted = sim.isReady();
    if (!f.simStarted)
        return f;
    const ToolRun tool = runTool(setup, sim.link(), folder.path());
    if (mbpollRuns > 0) {
        f.mbpoll.push_back(mbpollSet(programs, setup, sim, setup.lineTiming, mbpollRuns));
        // The same module the other way: answering at once, each reply in one write, or the
        // other way round when the tool's module was that one.
        QTemporaryDir otherFolder;
        SimLine other(programs, otherFolder.path(), setup.rate, setup.address, !setup.lineTiming);
        if (other.isReady())
            f.mbpoll.push_back(mbpollSet(programs, setup, other, !setup.lineTiming, mbpollRuns));
    }
    // Stopping an already stopped simulator hands back what its probe saw all the same.
    const std::vector<ProbeRecord> records = sim.stop();

    const std::vector<Exchange> toolSeen = exchanges(between(records, tool.startNs, tool.endNs));
    f.module = moduleFigures(toolSeen);
    f.tool = toolFigures(tool, toolSeen, setup);
    f.loadAfter = loadAverage();
    f.stolenMs = stolenMs() - stolenBefore;
    return f;
}

StartupFigures measureStartup(const Programs &programs, int rate, int starts)
{
    StartupFigures f;
    QTemporaryDir folder;
    const StartupRun run = runStartups(programs, rate, starts, folder.path());
    f.error = run.error;
    if (!f.error.isEmpty())
        return f;
    for (const Start &s : run.starts)
        f.valuesSeen += s.valuesDrawnNs != 0;
    f.starts = int(run.starts.size());
    f.mappedMs = medianMs(run.starts, &Start::mappedNs);
    f.drawnMs = medianMs(run.starts, &Start::drawnNs);
    f.firstRequestMs = medianMs(run.starts, &Start::firstRequestNs);
    f.replyLastByteMs = medianMs(run.starts, &Start::replyLastByteNs);
    f.valuesDrawnMs = medianMs(run.starts, &Start::valuesDrawnNs);
    return f;
}

} // namespace orvane::bench
