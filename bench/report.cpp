#include "bench/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane::bench {

namespace {

const char *mark(bool met) { return met ? "met" : "MISSED"; }

// The marks of the summary table: blank when met.
const char *flag(bool met) { return met ? " " : "!"; }

double mebibytes(long long bytes) { return double(bytes) / (1024.0 * 1024.0); }

bool periodMeanMet(double meanMs, double intervalMs) { return std::abs(meanMs - intervalMs) <= 0.005 * intervalMs; }

void printPeriod(const char *label, const PeriodFigures &p, double intervalMs)
{
    std::printf("           %-27s mean %.3f ms (%+.3f %%), sd %.3f ms; |error| p99 %.3f ms, max %.3f ms\n", label,
                p.period.mean, (p.period.mean - intervalMs) / intervalMs * 100, p.period.sd, p.error.p99,
                p.error.max);
}

void printModule(const RateFigures &f)
{
    std::printf("           the simulator times turnaround and reply (its pty hands it the request at once): %.2f ms;\n"
                "           measured request taken -> last reply byte written: median %.2f ms; writes of a last byte\n"
                "           held up over 0.5 ms (the module's process kept off the CPU): %d\n",
                f.line.simulatedMs(), f.module.turnaroundMedianMs, f.module.heldUp);
}

void printProfile(const ToolFigures &t)
{
    std::printf("           CPU by event delivered from the event loop, per poll:\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(t.profile.size(), 40); ++i) {
        const ProfileEntry &e = t.profile[i];
        std::printf("             %8.1f µs  %6.2f a poll  %s\n", double(e.ns) / 1e3 / t.requestsSent,
                    double(e.count) / t.requestsSent, e.what.c_str());
    }
    std::printf("             %8.1f µs  outside any event: waiting for and dispatching them\n",
                t.outsideEventsNs / 1e3 / t.requestsSent);
}

void printMemory(const ToolFigures &t, int memoryEvery)
{
    const MemorySample &first = t.memory.front();
    const MemorySample &last = t.memory.back();
    std::printf("           resident memory at poll %d: %.2f MB, at poll %d: %.2f MB (%+.1f kB); heap in use %+.1f kB\n",
                first.poll, mebibytes(first.residentBytes), last.poll, mebibytes(last.residentBytes),
                double(t.memoryGrowth) / 1024.0, double(last.heapBytes - first.heapBytes) / 1024.0);
    if (memoryEvery <= 0)
        return;
    for (const MemorySample &m : t.memory)
        std::printf("             poll %6d: resident %.2f MB, heap in use %.1f kB\n", m.poll, mebibytes(m.residentBytes),
                    double(m.heapBytes) / 1024.0);
    std::printf("           [target: growth under 1 MB across %d polls: %s]\n", last.poll - first.poll,
                mark(t.memoryGrowth < 1024 * 1024));
}

void printTool(const RateFigures &f)
{
    const ToolFigures &t = f.tool;
    const int interval = f.setup.intervalMs;
    std::printf("tool       requests sent %d, replies decoded %d, replies lost %d   [target 0: %s]\n", t.requestsSent,
                t.repliesDecoded, t.lost, mark(t.lost == 0));
    std::printf("           at the module: %d requests, %d answered; receive events %d, message boxes %d\n",
                f.module.requests, f.module.answered, t.receiveEvents, t.messageBoxes);
    printPeriod("poll period at the module:", t.atModule, interval);
    printPeriod("period of the ticks:", t.ticks, interval);
    std::printf("           [target: mean within 0.5 %% of %d ms: %s; p99 of |error| under 2 ms: %s]\n", interval,
                mark(periodMeanMet(t.atModule.period.mean, interval)), mark(t.atModule.error.p99 < 2.0));

    std::printf("           latency from the reply's last byte on the line (written by the module)\n"
                "             to the values in the boxes (the reply handler returned): median %.3f ms, p99 %.3f ms, max %.3f ms (%zu)\n"
                "             to the last value's box painted:                       median %.3f ms, p99 %.3f ms, max %.3f ms (%zu)\n"
                "           [target: median under 1 ms: %s; p99 under 5 ms: %s]\n",
                t.latency.median, t.latency.p99, t.latency.max, t.latency.count, t.paint.median, t.paint.p99,
                t.paint.max, t.paint.count, mark(t.latency.median < 1.0), mark(t.latency.p99 < 5.0));

    std::printf("           CPU %.4f ms per poll (%.3f s over %d polls; the harness's own observers, %.3f s, taken off)\n",
                t.cpuPerPollMs, t.cpuSeconds, t.requestsSent, t.observerSeconds);
    std::printf("           the window's thread woke %.1f times a poll (voluntary context switches)\n", t.wakeUpsPerPoll);
    if (t.serverCpuPerPollMs >= 0)
        std::printf("           the X server's CPU over the same time: %.4f ms per poll (utime + stime of Xvfb)\n",
                    t.serverCpuPerPollMs);
    if (t.idleCpuMs >= 0) {
        std::printf("           idle before the polls, the port open and nothing polled: %.2f ms of CPU in %d ms", t.idleCpuMs,
                    t.idleMs);
        if (t.idleServerCpuMs >= 0)
            std::printf(" (X server %.0f ms)", t.idleServerCpuMs);
        std::printf("   [target under %.0f ms: %s]\n", 10.0 * t.idleMs / 5000.0, mark(t.idleCpuMs < 10.0 * t.idleMs / 5000.0));
    }
    if (!t.profile.empty())
        printProfile(t);
    if (!t.memory.empty())
        printMemory(t, f.setup.memoryEvery);
}

void printMbpollSet(const MbpollSet &set, const PollSetup &setup, const Programs &programs)
{
    std::printf("mbpoll     on the module %s line timing; a run of a single poll (-1), start to exit: %.2f ms\n",
                set.lineTiming ? "with" : "without", set.singlePollSeconds * 1000.0);
    for (std::size_t i = 0; i < set.runs.size(); ++i) {
        const MbpollFigures &m = set.runs[i];
        if (!m.started) {
            std::printf("           run %zu: could not be started (%s)\n", i + 1, qPrintable(programs.mbpoll));
            continue;
        }
        std::printf("           run %zu: polls %d; its own count: %d requests, %d replies\n", i + 1, m.polls,
                    m.framesSent, m.framesReceived);
        if (set.lineTiming)
            printPeriod("poll period at the module:", m.atModule, setup.intervalMs);
        std::printf("             CPU per poll: %.4f ms from its own accounting (wait4: %.3f s from start to exit,\n"
                    "             less the single poll's, over %d polls); the scheduler's count from poll 1 to poll %d:\n"
                    "             %.4f ms (%.3f s)\n",
                    m.accountedPerPollMs, m.lifeSeconds, m.polls - 1, m.polls + 1, m.cpuPerPollMs, m.cpuSeconds);
    }
    if (set.lineTiming)
        std::printf("           (mbpoll's -l is the pause after each poll, not the period)\n");
}

void printMbpoll(const RateFigures &f, const Programs &programs)
{
    for (const MbpollSet &set : f.mbpoll)
        printMbpollSet(set, f.setup, programs);
    const double mbpollMs = f.mbpollCpuPerPollMs();
    if (mbpollMs > 0)
        std::printf("tool/mbpoll CPU per poll: %.2f (mbpoll: the median of its runs with line timing)   [target at most 1: %s]\n",
                    f.tool.cpuPerPollMs / mbpollMs, mark(f.tool.cpuPerPollMs <= mbpollMs));
}

void printSpread(const char *label, const Spread &s)
{
    if (s.count == 0)
        return;
    std::printf("           %-36s median %.4f ms, from %.4f to %.4f ms (%d run%s)\n", label, s.median, s.low, s.high,
                s.count, s.count == 1 ? "" : "s");
}

} // namespace

void printRateHeading(const PollSetup &setup)
{
    const LineBudget line = lineBudget(setup);
    std::printf("\n== %d bit/s: %d registers every %d ms, %d polls ==\n", setup.rate, setup.registers, setup.intervalMs,
                setup.polls);
    std::printf("line       one poll: request %d B + 3.5 ch turnaround + reply %d B = %.2f ms; with 3.5 ch before the\n"
                "           next request %.2f ms: at most %.1f polls/s; at %d ms the line is busy %.0f %%\n",
                line.requestBytes, line.replyBytes, line.exchangeMs(), line.cycleMs(), 1000.0 / line.cycleMs(),
                setup.intervalMs, line.exchangeMs() / setup.intervalMs * 100);
    std::fflush(stdout);
}

void printRate(const RateFigures &f, const Programs &programs)
{
    std::printf("           load average before: %s\n", f.loadBefore.constData());
    if (!f.simStarted) {
        std::printf("           the simulated module did not start (%s)\n", qPrintable(programs.sim));
        std::fflush(stdout);
        return;
    }
    printModule(f);
    printTool(f);
    if (!f.mbpoll.empty())
        printMbpoll(f, programs);
    std::printf("           load average after: %s; CPU time the host took from this machine meanwhile: %lld ms\n",
                f.loadAfter.constData(), f.stolenMs);
    std::fflush(stdout);
}

void printStartupHeading(int rate, int starts)
{
    std::printf("\n== start-up of orvane-tool --poll on Xvfb, %d bit/s, median of %d starts ==\n", rate, starts);
    std::fflush(stdout);
}

void printStartup(const StartupFigures &f)
{
    if (!f.error.isEmpty()) {
        std::printf("           not measured: %s\n", qPrintable(f.error));
        std::fflush(stdout);
        return;
    }
    std::printf("start      to the window mapped by the X server:        %8.1f ms\n"
                "           to the window's first picture drawn:         %8.1f ms   [target under 300 ms: %s]\n"
                "           to the first request on the line:            %8.1f ms   (--poll: the first tick comes one\n"
                "                                                                   interval, 1000 ms, after \"循环\")\n"
                "           to the last byte of the first reply:         %8.1f ms\n"
                "           to the window drawn again after that byte:   %8.1f ms   (the first values on screen; %d of %d starts)\n",
                f.mappedMs, f.drawnMs, mark(f.drawnMs < 300), f.firstRequestMs, f.replyLastByteMs, f.valuesDrawnMs,
                f.valuesSeen, f.starts);
    std::fflush(stdout);
}

void printRuns(const RateSpread &r, int runs)
{
    std::printf("\n== %d bit/s: CPU per poll over %d run%s ==\n", r.rate, runs, runs == 1 ? "" : "s");
    printSpread("tool (its own process):", r.toolCpuPerPollMs);
    printSpread("the X server (Xvfb):", r.serverCpuPerPollMs);
    printSpread("tool and X server together:", r.togetherMs);
    if (r.idleCpuMs.count > 0)
        std::printf("           %-36s median %.2f ms, from %.2f to %.2f ms in %d ms (%d run%s)\n", "idle, the port open:",
                    r.idleCpuMs.median, r.idleCpuMs.low, r.idleCpuMs.high, r.idleMs, r.idleCpuMs.count,
                    r.idleCpuMs.count == 1 ? "" : "s");
    printSpread("mbpoll, module with line timing:", r.mbpollTimedMs);
    printSpread("mbpoll, module without line timing:", r.mbpollUntimedMs);
    if (r.mbpollTimedMs.count > 0 && r.mbpollTimedMs.median > 0)
        std::printf("           tool/mbpoll, medians, line timing: %.2f\n", r.toolCpuPerPollMs.median / r.mbpollTimedMs.median);
    if (r.mbpollUntimedMs.count > 0 && r.mbpollUntimedMs.median > 0)
        std::printf("           tool/mbpoll, medians, no line timing: %.2f\n", r.toolCpuPerPollMs.median / r.mbpollUntimedMs.median);
    std::printf("           [target: the tool's median at most 1.0 ms: %s]%s\n", mark(r.toolCpuPerPollMs.median <= 1.0),
                r.lost ? "  ! replies lost" : "");
    std::fflush(stdout);
}

void printSummary(const std::vector<RateFigures> &rates, const std::optional<StartupFigures> &startup,
                  int intervalMs, bool soak)
{
    std::printf("\n== against the targets ==\n"
                " rate  lost  period mean   p99 |err|  latency med  latency p99  CPU/poll tool  mbpoll   ratio\n");
    for (const RateFigures &r : rates) {
        const ToolFigures &t = r.tool;
        const double mean = t.atModule.period.mean;
        const double p99 = t.atModule.error.p99;
        std::printf("%5d  %4d  %6.3f ms %s  %5.2f ms %s  %5.3f ms %s  %5.3f ms %s  %7.4f ms", r.setup.rate, t.lost, mean,
                    flag(periodMeanMet(mean, intervalMs)), p99, flag(p99 < 2), t.latency.median,
                    flag(t.latency.median < 1), t.latency.p99, flag(t.latency.p99 < 5), t.cpuPerPollMs);
        if (const double mbpollMs = r.mbpollCpuPerPollMs(); mbpollMs > 0)
            std::printf("  %7.4f ms  %.2f%s", mbpollMs, t.cpuPerPollMs / mbpollMs, t.cpuPerPollMs <= mbpollMs ? "" : " !");
        std::printf("%s\n", t.lost ? "   ! replies lost" : "");
        if (soak)
            std::printf("       memory growth across %d polls: %+.1f kB %s\n", t.requestsSent,
                        double(t.memoryGrowth) / 1024.0, t.memoryGrowth < 1024 * 1024 ? "" : "!");
    }
    if (startup && startup->error.isEmpty())
        std::printf("start-up to the window drawn: %.1f ms%s\n", startup->drawnMs, startup->drawnMs < 300 ? "" : " !");
    std::printf("(! marks a missed target)\n");
}

} // namespace orvane::bench
