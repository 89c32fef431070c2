/*
 * Turns benchmark runs into plain figures. measureRate goes through each kind of line in the plan:
 * the in-process window first, then each separate program, each on a new probed simulator in a
 * temporary folder. The probe's records between a run's start and end are paired into exchanges
 * and reduced to periods, latencies and CPU per poll. spreadOfRuns then takes medians and ranges
 * of these figures across runs. missingFigures lists what a plan should have produced and did not,
 * and measureStartup reduces start-ups to medians from each launch.
 */
#include "bench/figures.h"

#include "bench/program_run.h"
#include "bench/startup_run.h"
#include "support/clocks.h"
#include "support/machine_load.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace orvane::bench {

using test::summarise;
using test::toMs;

namespace {

PeriodFigures periodsOf(const std::vector<std::int64_t> &stamps, double intervalMs)
{
    // For stamps at 0, 50.4 and 100.2 ms and a 50 ms interval, the periods are 50.4 and 49.8 and
    // the errors are 0.4 and 0.2; fewer than two stamps leave both lists empty.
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
    // h only moves forward, so the pairing relies on both the exchanges and the handled stamps
    // being in time order.
    std::size_t h = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i].lastReplyByteNs)
            continue;
        // Handled stamps before this reply's last byte cannot belong to it.
        while (h < handled.size() && handled[h] < seen[i].lastReplyByteNs)
            ++h;
        // No handled stamp remains after this reply, so no later reply can be paired either.
        if (h == handled.size())
            break;
        // If a reply ends at 10 ms and the next at 60 ms, a handled stamp at 12 ms gives 2 ms; one
        // at 61 ms gives nothing here, and since h stays put it is paired with the next reply
        // instead.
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
        // 500'000 ns is the 0.5 ms threshold; answered or not, every exchange is judged.
        m.heldUp += x.lastWriteTookNs > 500'000;
        if (x.lastReplyByteNs) {
            ++m.answered;
            // Only answered exchanges have a turnaround, so the median leaves out unanswered
            // requests, while requests counts them all.
            turnarounds.push_back(toMs(x.lastReplyByteNs - x.requestNs));
        }
    }
    m.requests = int(seen.size());
    m.turnaroundMedianMs = summarise(turnarounds).median;
    return m;
}

// The CPU time between one tick and the next, in ms.
std::vector<double> pollCpu(const std::vector<std::int64_t> &tickCpuNs)
{
    std::vector<double> ms;
    for (std::size_t i = 1; i < tickCpuNs.size(); ++i)
        ms.push_back(toMs(tickCpuNs[i] - tickCpuNs[i - 1]));
    return ms;
}

WindowFigures windowFigures(const WindowRun &run, const std::vector<Exchange> &seen, const PollSetup &setup)
{
    const double intervalMs = setup.intervalMs;
    WindowFigures t;
    t.idleMs = setup.idleMs;
    t.requestsSent = run.requestsSent;
    t.repliesDecoded = run.repliesDecoded;
    // Taken from the window's own counters, not from the probe's exchanges.
    t.lost = run.requestsSent - run.repliesDecoded;
    t.receiveEvents = run.receiveEvents;
    t.messageBoxes = run.messageBoxes;
    // The module's view uses the probe's request stamps; ticks uses the window's timer stamps, so
    // the two show timer drift apart from delays on the line.
    t.atModule = periodsOf(requestStamps(seen), intervalMs);
    t.ticks = periodsOf(run.tickNs, intervalMs);

    t.latency = summarise(latencies(seen, run.decodedNs));
    std::vector<std::int64_t> painted;
    // A zero stamp marks a poll whose box was not painted, and it is left out so that it cannot
    // pair with a reply.
    for (std::int64_t ns : run.paintedNs)
        if (ns)
            painted.push_back(ns);
    t.paint = summarise(latencies(seen, painted));
    // max(1, ...) keeps a run with no requests from dividing by zero.
    t.boxPaintsPerPoll = double(run.boxPaints) / std::max(1, run.requestsSent);

    // The observers' CPU is taken off the polls' share but kept apart in observerSeconds.
    t.cpuSeconds = run.cpuSeconds - run.observerSeconds;
    t.observerSeconds = run.observerSeconds;
    t.cpuPerPollMs = t.cpuSeconds * 1000.0 / std::max(1, run.requestsSent);
    t.pollCpuMs = summarise(pollCpu(run.tickCpuNs));
    t.wakeUpsPerPoll = double(run.wakeUps) / std::max(1, run.requestsSent);
    // A negative value means not measured, so the field keeps its -1 default.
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
        // Total CPU, observers included, less the top-level entries: for 2.0 s of CPU and 1.5e9 ns
        // delivered, 0.5e9 ns went outside events.
        t.outsideEventsNs = run.cpuSeconds * 1e9 - double(delivered);
    }
    t.memory = run.memory;
    if (!run.memory.empty())
        t.memoryGrowth = run.memory.back().residentBytes - run.memory.front().residentBytes;
    return t;
}

// The window on a module of its own.
void measureWindow(LineFigures &line, const Programs &programs, const PollSetup &setup)
{
    // Set before the simulator is checked, so a run whose module failed still shows as tried, with
    // simStarted false.
    line.windowRan = true;
    // The folder lives until the function returns, so the simulator and the window both use it for
    // the whole run.
    QTemporaryDir folder;
    ProbedSim sim(programs, folder.path(), setup.rate, setup.address, setup.lineTiming);
    line.simStarted = sim.isReady();
    if (!line.simStarted)
        return;
    const WindowRun run = runWindow(setup, sim.link(), folder.path());
    // Only probe records from the window run's start to its end become exchanges, so traffic
    // before or after the run is not counted.
    const std::vector<Exchange> seen = exchanges(between(sim.stop(), run.startNs, run.endNs));
    line.module = moduleFigures(seen);
    line.window = windowFigures(run, seen, setup);
}

// How many of the requests after the first came at least `pauseNs` after the whole reply to
// the one before.
int requestsInStep(const std::vector<Exchange> &seen, std::int64_t pauseNs)
{
    int inStep = 0;
    for (std::size_t i = 1; i < seen.size(); ++i)
        inStep += seen[i - 1].lastReplyByteNs && seen[i].requestNs - seen[i - 1].lastReplyByteNs >= pauseNs;
    return inStep;
}

// One program on a module of its own: a new line every time, so that nothing a run before
// left on it (a reply to a request that was still out when that program ended) is taken for
// an answer by this one.
ProgramFigures measureProgram(Program who, const Programs &programs, const PollSetup &setup)
{
    ProgramFigures f;
    f.who = who;
    QTemporaryDir folder;
    ProbedSim sim(programs, folder.path(), setup.rate, setup.address, setup.lineTiming);
    if (!sim.isReady())
        return f;
    ProgramLaunch launch;
    if (who == Program::Mbpoll) {
        launch = mbpollLaunch(programs.mbpoll, setup, sim.link());
        // Its period is the pause and the exchange: as many polls as the others make.
        const double periodMs = setup.intervalMs + (setup.lineTiming ? lineBudget(setup).simulatedMs() : 0.0);
        // For 100 polls at a 50 ms interval without line timing, the span is 5000 ms, or 5e9 ns;
        // with line timing, the simulated turnaround and reply are added to each period.
        launch.spanNs = std::int64_t(setup.polls * periodMs * 1e6);
    } else {
        // Tool and Compare differ only in the binary launched.
        launch = toolLaunch(programs, who == Program::Tool ? programs.tool : programs.compare, setup, sim.link(),
                            folder.path());
    }
    const ProgramRun run = runProgram(launch, folder.path(), setup.serverPid);
    const std::vector<ProbeRecord> records = sim.stop();
    f.started = run.started;
    if (!run.started)
        return f;
    // Polling is judged by requests that arrived between the launch and the first CPU sample,
    // before any figure is taken.
    f.polling = !exchanges(between(records, run.launchedNs, run.fromNs)).empty();
    // Only the last 600 bytes are kept, as the likely place for the reason it did not poll.
    if (!f.polling)
        f.output = run.output.right(600);
    std::vector<Exchange> seen = exchanges(between(records, run.fromNs, run.toNs));
    f.polls = int(seen.size());
    for (const Exchange &x : seen)
        f.answered += x.lastReplyByteNs != 0;
    f.atModule = periodsOf(requestStamps(seen), setup.intervalMs);
    // cpuPerPollMs stays -1 when the CPU was not read or there were no polls, which measured()
    // then rejects.
    if (run.cpuNs >= 0 && f.polls > 0)
        f.cpuPerPollMs = toMs(run.cpuNs) / f.polls;
    if (run.serverCpuNs >= 0 && f.polls > 0)
        f.serverCpuPerPollMs = toMs(run.serverCpuNs) / f.polls;
    if (who == Program::Mbpoll) {
        // The pause is the interval less 1 ms, truncated to whole ms: a 50 ms interval gives
        // 49,000,000 ns.
        f.inStep = requestsInStep(seen, std::int64_t(setup.intervalMs - 1) * 1'000'000);
        const MbpollCount count = mbpollCount(run.output);
        f.framesSent = count.sent;
        f.framesReceived = count.received;
    }
    return f;
}

// `to` selects which moment of a Start is measured; a zero stamp means that start never reached it
// and is skipped.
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
    // Reply bytes are twice the registers plus 5, and a character takes 10 bits: at 9600 bit/s
    // with 8 registers, the reply is 21 bytes, charMs is about 1.042, and exchangeMs is about
    // 33.85.
    return {8, 2 * setup.registers + 5, 10'000.0 / setup.rate};
}

const ProgramFigures *LineFigures::program(Program who) const
{
    // Returns the first entry for that program, or null when it did not run on this line.
    for (const ProgramFigures &p : programs)
        if (p.who == who)
            return &p;
    return nullptr;
}

double LineFigures::ratio(Program over, Program under) const
{
    const ProgramFigures *a = program(over);
    const ProgramFigures *b = program(under);
    // Zero means unmeasured; a CPU of 0.3 ms over 0.1 ms gives 3.
    return a && b && a->measured() && b->measured() && b->cpuPerPollMs > 0 ? a->cpuPerPollMs / b->cpuPerPollMs : 0;
}

double LineFigures::serverRatio(Program over, Program under) const
{
    const ProgramFigures *a = program(over);
    const ProgramFigures *b = program(under);
    // The numerator may be zero, but the divisor must be positive; a negative value on either side
    // means there was no X server.
    return a && b && a->measured() && b->measured() && a->serverCpuPerPollMs >= 0 && b->serverCpuPerPollMs > 0
        ? a->serverCpuPerPollMs / b->serverCpuPerPollMs
        : 0;
}

Spread spreadOf(const std::vector<double> &values)
{
    // Empty values give a count of 0 and zeros, which the report treats as not measured.
    if (values.empty())
        return {};
    const Summary s = summarise(values);
    return {int(s.count), s.median, s.min, s.max};
}

RateFigures measureRate(const Programs &programs, const PollSetup &setup, const RunPlan &plan)
{
    RateFigures f;
    f.setup = setup;
    f.line = lineBudget(setup);
    f.loadBefore = test::loadAverage();
    // Stolen time is read before and after, so that only what the host took during this run is
    // counted.
    const long long stolenBefore = test::stolenMs();
    std::vector<Program> order;
    if (plan.tool)
        order.push_back(Program::Tool);
    // Compare runs only beside Tool, and only when a build to compare was given.
    if (plan.tool && !programs.compare.isEmpty())
        order.push_back(Program::Compare);
    if (plan.mbpoll)
        order.push_back(Program::Mbpoll);
    // Taken in turn, the one way in a run and the other way in the next, so that what the
    // machine does over a run weighs on each program alike.
    if (plan.run % 2 == 1)
        std::reverse(order.begin(), order.end());
    for (std::size_t i = 0; i < plan.lines.size(); ++i) {
        LineFigures line;
        line.lineTiming = plan.lines[i];
        // Each line gets its own copy of the setup, so the line timing and the zeroed idle time do
        // not leak to the caller.
        PollSetup s = setup;
        s.lineTiming = line.lineTiming;
        // The idle window is the same on every line: once a run is enough.
        if (i > 0)
            s.idleMs = 0;
        if (plan.window)
            measureWindow(line, programs, s);
        // Each program gets a new module through measureProgram, so leftovers from one run cannot
        // answer the next.
        for (Program who : order)
            line.programs.push_back(measureProgram(who, programs, s));
        f.lines.push_back(std::move(line));
    }
    f.loadAfter = test::loadAverage();
    f.stolenMs = test::stolenMs() - stolenBefore;
    return f;
}

RateSpread spreadOfRuns(const std::vector<RateFigures> &runs)
{
    RateSpread r;
    r.runs = int(runs.size());
    std::vector<double> idle;
    // The kinds of line in the order the runs took them.
    std::vector<bool> kinds;
    for (const RateFigures &f : runs) {
        // Set from each run in turn, so the last run's rate stands; the runs passed in are of one
        // rate.
        r.rate = f.setup.rate;
        for (const LineFigures &line : f.lines) {
            if (std::find(kinds.begin(), kinds.end(), line.lineTiming) == kinds.end())
                kinds.push_back(line.lineTiming);
            // Idle CPU is taken only from lines whose window module started and where idle was
            // measured, which with measureRate is the first line of each run.
            if (line.simStarted && line.window.idleCpuMs >= 0) {
                idle.push_back(line.window.idleCpuMs);
                r.idleMs = line.window.idleMs;
            }
        }
    }
    r.idleCpuMs = spreadOf(idle);
    // One LineSpread for each kind of line, in the order the runs first took them.
    for (bool timed : kinds) {
        LineSpread s;
        s.lineTiming = timed;
        std::vector<double> window, windowServer, pollP99, tool, toolServer, compare, compareServer, mbpoll, toolOver,
            compareOver, serverOver;
        // Drops negative values, the -1 that marks a figure not measured.
        const auto add = [](std::vector<double> &to, double value) {
            if (value >= 0)
                to.push_back(value);
        };
        for (const RateFigures &f : runs) {
            for (const LineFigures &line : f.lines) {
                if (line.lineTiming != timed)
                    continue;
                if (line.simStarted) {
                    window.push_back(line.window.cpuPerPollMs);
                    add(windowServer, line.window.serverCpuPerPollMs);
                    // A run with no tick-to-tick samples has no p99 to add.
                    if (line.window.pollCpuMs.count > 0)
                        pollP99.push_back(line.window.pollCpuMs.p99);
                    s.lost += line.window.lost;
                }
                for (const ProgramFigures &p : line.programs) {
                    if (!p.measured())
                        continue;
                    // The program's kind selects the list; Mbpoll gets no X-server list.
                    auto &cpu = p.who == Program::Tool ? tool : p.who == Program::Compare ? compare : mbpoll;
                    cpu.push_back(p.cpuPerPollMs);
                    if (p.who != Program::Mbpoll)
                        add(p.who == Program::Tool ? toolServer : compareServer, p.serverCpuPerPollMs);
                }
                // A zero ratio means one side was not measured, and it is left out.
                if (const double x = line.ratio(Program::Tool, Program::Mbpoll); x > 0)
                    toolOver.push_back(x);
                if (const double x = line.ratio(Program::Compare, Program::Tool); x > 0)
                    compareOver.push_back(x);
                if (const double x = line.serverRatio(Program::Tool, Program::Compare); x > 0)
                    serverOver.push_back(x);
            }
        }
        s.windowCpuMs = spreadOf(window);
        s.windowServerCpuMs = spreadOf(windowServer);
        s.windowPollP99Ms = spreadOf(pollP99);
        s.toolCpuMs = spreadOf(tool);
        s.toolServerCpuMs = spreadOf(toolServer);
        s.compareCpuMs = spreadOf(compare);
        s.compareServerCpuMs = spreadOf(compareServer);
        s.mbpollCpuMs = spreadOf(mbpoll);
        s.toolOverMbpoll = spreadOf(toolOver);
        s.compareOverTool = spreadOf(compareOver);
        s.toolServerOverCompare = spreadOf(serverOver);
        r.lines.push_back(s);
    }
    return r;
}

QStringList missingFigures(const std::vector<RateFigures> &rates, const RunPlan &plan, bool compare)
{
    QStringList missing;
    for (const RateFigures &r : rates) {
        for (const LineFigures &line : r.lines) {
            // Prefixes each missing figure with its rate and kind of line, so the list shows where
            // it fell short.
            const QString where = QStringLiteral("%1 bit/s, %2: ").arg(r.setup.rate).arg(line.lineTiming ? u"byte by byte" : u"reply whole");
            const auto need = [&](bool there, const char *what) {
                if (!there)
                    missing << where + QString::fromLatin1(what);
            };
            if (plan.window) {
                need(line.simStarted, "the window's module did not start");
                const WindowFigures &w = line.window;
                need(w.requestsSent > 0 && w.repliesDecoded > 0, "the window decoded no reply");
                need(w.cpuPerPollMs > 0 && w.pollCpuMs.count > 0 && w.pollCpuMs.median > 0, "the window's CPU a poll");
                need(w.atModule.period.count > 0 && w.atModule.period.mean > 0, "the window's period at the module");
                need(w.latency.count > 0 && w.latency.median > 0, "the window's latency");
            }
            std::vector<Program> expected;
            if (plan.tool)
                expected.push_back(Program::Tool);
            if (plan.tool && compare)
                expected.push_back(Program::Compare);
            if (plan.mbpoll)
                expected.push_back(Program::Mbpoll);
            for (Program who : expected) {
                const ProgramFigures *p = line.program(who);
                const char *name = who == Program::Tool ? "orvane-tool" : who == Program::Compare ? "the given tool" : "mbpoll";
                // A program counts as missing when it is absent, unmeasured, shows no CPU or got
                // no answer.
                if (!p || !p->measured() || p->cpuPerPollMs <= 0 || p->answered == 0)
                    missing << where + QString::fromLatin1(name) + QStringLiteral(": no CPU a poll over answered polls");
            }
            if (plan.tool && plan.mbpoll)
                need(line.ratio(Program::Tool, Program::Mbpoll) > 0, "tool/mbpoll");
            if (plan.tool && compare)
                need(line.ratio(Program::Compare, Program::Tool) > 0, "given/this build");
        }
    }
    // With no rates at all, the loops add nothing, so this is said outright.
    if (rates.empty())
        missing << QStringLiteral("nothing was measured");
    return missing;
}

StartupFigures measureStartup(const Programs &programs, int rate, int starts)
{
    StartupFigures f;
    QTemporaryDir folder;
    const StartupRun run = runStartups(programs, rate, starts, folder.path());
    f.error = run.error;
    // On an error the figures stay at zero, with error set.
    if (!f.error.isEmpty())
        return f;
    for (const Start &s : run.starts)
        f.valuesSeen += s.valuesDrawnNs != 0;
    f.starts = int(run.starts.size());
    // Each moment is a median from launch over only the starts that reached it, so the medians may
    // come from different numbers of starts.
    f.mappedMs = medianMs(run.starts, &Start::mappedNs);
    f.drawnMs = medianMs(run.starts, &Start::drawnNs);
    f.firstRequestMs = medianMs(run.starts, &Start::firstRequestNs);
    f.replyLastByteMs = medianMs(run.starts, &Start::replyLastByteNs);
    f.valuesDrawnMs = medianMs(run.starts, &Start::valuesDrawnNs);
    return f;
}

} // namespace orvane::bench
