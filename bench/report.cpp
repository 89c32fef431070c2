/*
 * Prints the benchmark's results as text on stdout, from figure structs computed elsewhere.
 * Headings and per-rate sections appear while the runs go on; afterwards come the spreads over
 * runs, a summary table and a breakdown of where a poll goes. Each public printer handles one
 * section, and helpers in the anonymous namespace format repeated pieces such as a period line or
 * a spread line. Targets are checked where they are printed: mark gives the word for bracketed
 * target lines, flag the single character for the table. Most section printers flush stdout at
 * their end, so each section appears as soon as it is finished, even when output goes to a file or
 * pipe.
 */
#include "bench/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace orvane::bench {

namespace {

// The word for a bracketed target line. A miss is in capitals so it stands out.
const char *mark(bool met) { return met ? "met" : "MISSED"; }

// The marks of the summary table: blank when met.
const char *flag(bool met) { return met ? " " : "!"; }

// Bytes to MiB: 3,145,728 bytes gives 3.00.
double mebibytes(long long bytes) { return double(bytes) / (1024.0 * 1024.0); }

// Met when the mean lies within 0.5 % of the interval. At 100 ms, anything from 99.5 to 100.5 ms
// is met.
bool periodMeanMet(double meanMs, double intervalMs) { return std::abs(meanMs - intervalMs) <= 0.005 * intervalMs; }

const char *lineName(bool lineTiming)
{
    return lineTiming ? "byte by byte (orvane-sim --line-timing: each byte when a line would deliver it)"
                      : "reply whole (orvane-sim without line timing: each reply in one write)";
}

// Short names that fit the summary table's five-character line column.
const char *lineShort(bool lineTiming) { return lineTiming ? "bytes" : "whole"; }

const char *programName(Program who)
{
    switch (who) {
    case Program::Tool:
        return "orvane-tool";
    case Program::Compare:
        return "given tool";
    case Program::Mbpoll:
        return "mbpoll";
    }
    // Reached only for a value outside the three listed cases, giving an empty name.
    return "";
}

void printPeriod(const char *label, const PeriodFigures &p, double intervalMs)
{
    // The signed percentage is the mean's distance from the interval. A mean of 100.25 ms at an
    // interval of 100 ms prints +0.250 %.
    std::printf("           %-27s mean %.3f ms (%+.3f %%), sd %.3f ms; |error| p99 %.3f ms, max %.3f ms\n", label,
                p.period.mean, (p.period.mean - intervalMs) / intervalMs * 100, p.period.sd, p.error.p99,
                p.error.max);
}

void printModule(const LineFigures &line, const LineBudget &budget)
{
    // With line timing, the simulator's own timed turnaround and reply are printed. They can be
    // set beside the measured median of the next line.
    if (line.lineTiming)
        std::printf("module     the simulator times turnaround and reply (its pty hands it the request at once): %.2f ms;\n",
                    budget.simulatedMs());
    else
        std::printf("module     the simulator answers at once, the reply in one write;\n");
    // heldUp counts the last-byte writes delayed by more than 0.5 ms, each a sign the module's
    // process was kept off the CPU.
    std::printf("           measured request taken -> last reply byte written: median %.2f ms; writes of a last byte\n"
                "           held up over 0.5 ms (the module's process kept off the CPU): %d\n",
                line.module.turnaroundMedianMs, line.module.heldUp);
}

void printProfile(const WindowFigures &t)
{
    std::printf("           CPU by event delivered from the event loop, per poll:\n");
    // Prints at most the first 40 entries. Each is divided by the requests sent, so 2,000,000 ns
    // over 100 requests reads 20.0 µs a poll.
    for (std::size_t i = 0; i < std::min<std::size_t>(t.profile.size(), 40); ++i) {
        const ProfileEntry &e = t.profile[i];
        std::printf("             %8.1f µs  %6.2f a poll  %s\n", double(e.ns) / 1e3 / t.requestsSent,
                    double(e.count) / t.requestsSent, e.what.c_str());
    }
    // The time between events is shown per poll the same way, so it can be set against the event
    // entries above.
    std::printf("             %8.1f µs  outside any event: waiting for and dispatching them\n",
                t.outsideEventsNs / 1e3 / t.requestsSent);
}

void printMemory(const WindowFigures &t, int memoryEvery)
{
    // Needs at least one sample. printWindow calls this only when memory is not empty.
    const MemorySample &first = t.memory.front();
    const MemorySample &last = t.memory.back();
    // The resident change printed is memoryGrowth as the figures give it, next to the first and
    // last samples and the heap's change between them.
    std::printf("           resident memory at poll %d: %.2f MB, at poll %d: %.2f MB (%+.1f kB); heap in use %+.1f kB\n",
                first.poll, mebibytes(first.residentBytes), last.poll, mebibytes(last.residentBytes),
                double(t.memoryGrowth) / 1024.0, double(last.heapBytes - first.heapBytes) / 1024.0);
    // Without a sampling interval only the summary line is printed, with no sample list and no
    // target line.
    if (memoryEvery <= 0)
        return;
    for (const MemorySample &m : t.memory)
        std::printf("             poll %6d: resident %.2f MB, heap in use %.1f kB\n", m.poll, mebibytes(m.residentBytes),
                    double(m.heapBytes) / 1024.0);
    // Met when growth stays under 1 MiB. The span shown is the number of polls between the first
    // and the last sample.
    std::printf("           [target: growth under 1 MB across %d polls: %s]\n", last.poll - first.poll,
                mark(t.memoryGrowth < 1024 * 1024));
}

void printWindow(const LineFigures &line, const PollSetup &setup)
{
    const WindowFigures &t = line.window;
    const int interval = setup.intervalMs;
    std::printf("window     the real window in this process, watched from inside\n");
    // Every lost reply misses the target, which is zero.
    std::printf("           requests sent %d, replies decoded %d, replies lost %d   [target 0: %s]\n", t.requestsSent,
                t.repliesDecoded, t.lost, mark(t.lost == 0));
    std::printf("           at the module: %d requests, %d answered; receive events %d, message boxes %d\n",
                line.module.requests, line.module.answered, t.receiveEvents, t.messageBoxes);
    printPeriod("poll period at the module:", t.atModule, interval);
    printPeriod("period of the ticks:", t.ticks, interval);
    // Both period targets judge the period measured at the module, not the period of the ticks.
    std::printf("           [target: mean within 0.5 %% of %d ms: %s; p99 of |error| under 2 ms: %s]\n", interval,
                mark(periodMeanMet(t.atModule.period.mean, interval)), mark(t.atModule.error.p99 < 2.0));

    // Latency is shown to two points, the reply handler returning and the box painted. The
    // targets, median under 1 ms and p99 under 5 ms, are judged on the first.
    std::printf("           latency from the reply's last byte on the line (written by the module)\n"
                "             to the values in the boxes (the reply handler returned): median %.3f ms, p99 %.3f ms, max %.3f ms (%zu)\n"
                "             to the last value's box painted:                       median %.3f ms, p99 %.3f ms, max %.3f ms (%zu)\n"
                "           [target: median under 1 ms: %s; p99 under 5 ms: %s]\n",
                t.latency.median, t.latency.p99, t.latency.max, t.latency.count, t.paint.median, t.paint.p99,
                t.paint.max, t.paint.count, mark(t.latency.median < 1.0), mark(t.latency.p99 < 5.0));

    std::printf("           the last value's box painted %.2f times a poll (the red of the request and the value of\n"
                "             the reply, or only the value where the reply came within a frame)\n",
                t.boxPaintsPerPoll);
    std::printf("           CPU %.4f ms a poll (%.3f s over %d polls; the harness's own observers, %.3f s, taken off)\n",
                t.cpuPerPollMs, t.cpuSeconds, t.requestsSent, t.observerSeconds);
    std::printf("           CPU from one tick to the next (observers in): median %.3f ms, p90 %.3f ms, p99 %.3f ms,\n"
                "             max %.3f ms (%zu polls)\n",
                t.pollCpuMs.median, t.pollCpuMs.p90, t.pollCpuMs.p99, t.pollCpuMs.max, t.pollCpuMs.count);
    std::printf("           the window's thread woke %.1f times a poll (voluntary context switches)\n", t.wakeUpsPerPoll);
    // A negative value means the X server's CPU was not measured, and the line is left out. The
    // idle figures below follow the same rule.
    if (t.serverCpuPerPollMs >= 0)
        std::printf("           the X server's CPU over the same time: %.4f ms a poll\n", t.serverCpuPerPollMs);
    if (t.idleCpuMs >= 0) {
        std::printf("           idle before the polls, the port open and nothing polled: %.2f ms of CPU in %d ms", t.idleCpuMs,
                    t.idleMs);
        if (t.idleServerCpuMs >= 0)
            std::printf(" (X server %.2f ms)", t.idleServerCpuMs);
        // The idle budget is 10 ms per 5000 ms, scaled to the idle time. Example: 2500 ms idle
        // allows 5 ms.
        std::printf("   [target under %.0f ms: %s]\n", 10.0 * t.idleMs / 5000.0, mark(t.idleCpuMs < 10.0 * t.idleMs / 5000.0));
    }
    if (!t.profile.empty())
        printProfile(t);
    if (!t.memory.empty())
        printMemory(t, setup.memoryEvery);
}

void printProgram(const ProgramFigures &p, const Programs &programs, const PollSetup &setup)
{
    // The path printed is the one that program was launched from, chosen by which of the three
    // programs this is.
    const QString &path = p.who == Program::Tool ? programs.tool : p.who == Program::Compare ? programs.compare : programs.mbpoll;
    std::printf("%-10s %s, its own process, measured from outside\n", programName(p.who), qPrintable(path));
    if (!p.started) {
        std::printf("           did not start (or its module did not)\n");
        return;
    }
    // A program that started but polled nothing is shown with its captured output, each non-empty
    // line behind "| ", so the cause can be read. The heading tells apart a program not polling by
    // the end of warm-up from one with no polls in the span.
    if (!p.polling || p.polls == 0) {
        std::printf("           was not polling %s: not measured\n", p.polling ? "in the span" : "by the end of its warm-up");
        for (const QByteArray &line : p.output.trimmed().split('\n'))
            if (!line.isEmpty())
                std::printf("           | %s\n", line.constData());
        return;
    }
    std::printf("           polls %d, answered %d", p.polls, p.answered);
    if (p.who == Program::Mbpoll) {
        // For the comparison program, each of the polls - 1 gaps should show the next request at
        // least the pause after the whole reply before it. With 500 polls, 499 should be in step;
        // fewer is flagged.
        std::printf("; in step: %d of %d requests came the pause or more after the whole reply before them%s",
                    p.inStep, p.polls - 1, p.inStep == p.polls - 1 ? "" : " (NOT IN STEP: it took a leftover reply)");
        // A negative frame count means the program's own count was not available, and the line is
        // left out.
        if (p.framesSent >= 0)
            std::printf(";\n           its own count: %d frames sent, %d received", p.framesSent, p.framesReceived);
    }
    std::printf("\n");
    printPeriod("poll period at the module:", p.atModule, setup.intervalMs);
    if (p.who == Program::Mbpoll)
        std::printf("           (mbpoll's -l is the pause after each poll, not the period)\n");
    std::printf("           CPU %.4f ms a poll", p.cpuPerPollMs);
    // The X server's share is left out for the comparison program.
    if (p.serverCpuPerPollMs >= 0 && p.who != Program::Mbpoll)
        std::printf("; the X server's over the same time: %.4f ms a poll", p.serverCpuPerPollMs);
    std::printf("\n");
}

void printSpread(const char *label, const Spread &s, const char *unit = "ms")
{
    // Nothing is printed for a figure with no runs. Callers printing ratios pass "  " as the unit,
    // so their numbers line up with the millisecond rows.
    if (s.count == 0)
        return;
    std::printf("           %-42s %8.4f %s (%.4f to %.4f, %d run%s)\n", label, s.median, unit, s.low, s.high, s.count,
                s.count == 1 ? "" : "s");
}

} // namespace

void printRateHeading(const PollSetup &setup, int run, int runs)
{
    const LineBudget line = lineBudget(setup);
    std::printf("\n== %d bit/s: %d registers every %d ms, %d polls", setup.rate, setup.registers, setup.intervalMs,
                setup.polls);
    if (runs > 1)
        std::printf(", run %d of %d", run + 1, runs);
    std::printf(" ==\n");
    // The busy share is the exchange over the interval: a 25 ms exchange every 100 ms shows 25 %.
    // The polls a second are 1000 divided by the cycle, which adds 3.5 characters before the next
    // request.
    std::printf("line       one poll: request %d B + 3.5 ch turnaround + reply %d B = %.2f ms; with 3.5 ch before the\n"
                "           next request %.2f ms: at most %.1f polls/s; at %d ms the line is busy %.0f %%\n",
                line.requestBytes, line.replyBytes, line.exchangeMs(), line.cycleMs(), 1000.0 / line.cycleMs(),
                setup.intervalMs, line.exchangeMs() / setup.intervalMs * 100);
    std::fflush(stdout);
}

void printRate(const RateFigures &f, const Programs &programs)
{
    std::printf("           load average before: %s\n", f.loadBefore.constData());
    for (const LineFigures &line : f.lines) {
        std::printf("\n-- %s\n", lineName(line.lineTiming));
        // The simulator note appears only when the window was meant to run. The module and window
        // figures need the simulator to have started.
        if (line.windowRan && !line.simStarted)
            std::printf("           the simulated module did not start (%s)\n", qPrintable(programs.sim));
        if (line.simStarted) {
            printModule(line, f.line);
            printWindow(line, f.setup);
        }
        for (const ProgramFigures &p : line.programs)
            printProgram(p, programs, f.setup);
        // Only a positive ratio is printed, so a line where either program went unmeasured shows
        // none.
        if (const double x = line.ratio(Program::Tool, Program::Mbpoll); x > 0)
            std::printf("tool/mbpoll CPU a poll on this line: %.2f\n", x);
        if (const double x = line.ratio(Program::Compare, Program::Tool); x > 0)
            std::printf("given/this build CPU a poll on this line: %.3f\n", x);
    }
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
    // The only start-up target is the first picture drawn within 300 ms. The other moments are
    // shown for reference.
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

void printRuns(const RateSpread &r, const PollSetup &setup, const char *platform)
{
    std::printf("\n== %d bit/s over %d run%s: CPU a poll, the median (lowest to highest) ==\n", r.rate, r.runs,
                r.runs == 1 ? "" : "s");
    // The idle line appears only when idle CPU was measured in at least one run.
    if (r.idleCpuMs.count > 0)
        std::printf("           %-42s %8.2f ms (%.2f to %.2f) of CPU in %d ms\n", "the window idle, the port open:",
                    r.idleCpuMs.median, r.idleCpuMs.low, r.idleCpuMs.high, r.idleMs);
    for (const LineSpread &s : r.lines) {
        std::printf("%s\n", lineName(s.lineTiming));
        printSpread("orvane-tool, its own process:", s.toolCpuMs);
        printSpread("  the X server beside it:", s.toolServerCpuMs);
        printSpread("given tool, its own process:", s.compareCpuMs);
        printSpread("  the X server beside it:", s.compareServerCpuMs);
        printSpread("mbpoll, its own process:", s.mbpollCpuMs);
        printSpread("the window in this process (observers off):", s.windowCpuMs);
        printSpread("  the X server beside it:", s.windowServerCpuMs);
        printSpread("  its p99 from one tick to the next:", s.windowPollP99Ms);
        printSpread("tool/mbpoll, run by run:", s.toolOverMbpoll, "  ");
        printSpread("given/this build, run by run:", s.compareOverTool, "  ");
        printSpread("the X server, this build's/the given one's:", s.toolServerOverCompare, "  ");
        if (s.lost)
            std::printf("           ! the window lost %d replies\n", s.lost);
    }
    // The headline covers reply-whole lines only, and only those with at least one
    // tool-to-comparison ratio. Byte-by-byte lines follow in their own loop below.
    for (const LineSpread &s : r.lines) {
        if (s.lineTiming || s.toolOverMbpoll.count == 0)
            continue;
        std::printf("\nheadline   orvane-tool's CPU a poll is %.2f times mbpoll's (%.2f to %.2f over %d run%s): each in its\n"
                    "           own process polling orvane-sim, every reply arriving whole, %d bit/s, %d registers every\n"
                    "           %d ms, platform %s; the tool %.3f ms a poll (%.3f to %.3f), mbpoll %.3f ms (%.3f to %.3f)\n",
                    s.toolOverMbpoll.median, s.toolOverMbpoll.low, s.toolOverMbpoll.high, s.toolOverMbpoll.count,
                    s.toolOverMbpoll.count == 1 ? "" : "s", r.rate, setup.registers, setup.intervalMs, platform,
                    s.toolCpuMs.median, s.toolCpuMs.low, s.toolCpuMs.high, s.mbpollCpuMs.median, s.mbpollCpuMs.low,
                    s.mbpollCpuMs.high);
        // The window's targets are for an X server; offscreen nothing reaches a screen.
        if (std::string_view(platform) == "xcb") {
            // The targets are the tool's median at most 0.5 ms a poll and at most 2.5 times the
            // comparison program's. The X server ratio is judged against 1.0, and only when there
            // are runs of it.
            std::printf("           [target: the tool's median at most 0.5 ms a poll: %s; at most 2.5 times mbpoll's: %s",
                        mark(s.toolCpuMs.median <= 0.5), mark(s.toolOverMbpoll.median <= 2.5));
            if (s.toolServerOverCompare.count > 0)
                std::printf(";\n            the X server's beside it not above the given build's: %s (%.2f, %.2f to %.2f)",
                            mark(s.toolServerOverCompare.median <= 1.0), s.toolServerOverCompare.median,
                            s.toolServerOverCompare.low, s.toolServerOverCompare.high);
            std::printf("]\n");
        }
    }
    for (const LineSpread &s : r.lines) {
        // Byte-by-byte lines with ratios get their own line, after all the headlines.
        if (!s.lineTiming || s.toolOverMbpoll.count == 0)
            continue;
        std::printf("second     byte by byte, as a line delivers it (every byte wakes each program): tool/mbpoll %.2f\n"
                    "           (%.2f to %.2f); the tool %.3f ms a poll (%.3f to %.3f), mbpoll %.3f ms (%.3f to %.3f)\n",
                    s.toolOverMbpoll.median, s.toolOverMbpoll.low, s.toolOverMbpoll.high, s.toolCpuMs.median,
                    s.toolCpuMs.low, s.toolCpuMs.high, s.mbpollCpuMs.median, s.mbpollCpuMs.low, s.mbpollCpuMs.high);
    }
    std::fflush(stdout);
}

void printSummary(const std::vector<RateFigures> &rates, const std::optional<StartupFigures> &startup,
                  int intervalMs, bool soak, bool xcb)
{
    std::printf("\n== against the targets, the window in this process; the CPU of each program in its own ==\n"
                " rate  line   lost  period mean   p99 |err|  latency med  latency p99  window CPU  orvane-tool     mbpoll  ratio\n");
    for (const RateFigures &r : rates) {
        for (const LineFigures &line : r.lines) {
            // One row per rate and kind of line, with a flag after each figure that has a target.
            std::printf("%5d  %-5s", r.setup.rate, lineShort(line.lineTiming));
            if (line.simStarted) {
                const WindowFigures &t = line.window;
                const double mean = t.atModule.period.mean;
                const double p99 = t.atModule.error.p99;
                std::printf("  %4d  %6.3f ms %s  %5.2f ms %s  %5.3f ms %s  %5.3f ms %s  %6.3f ms", t.lost, mean,
                            flag(periodMeanMet(mean, intervalMs)), p99, flag(p99 < 2), t.latency.median,
                            flag(t.latency.median < 1), t.latency.p99, flag(t.latency.p99 < 5), t.cpuPerPollMs);
            } else {
                // Blanks of the same widths keep the later columns aligned when the simulator did
                // not start.
                std::printf("  %4s  %12s  %10s  %11s  %11s  %9s", "", "", "", "", "", "");
            }
            const ProgramFigures *tool = line.program(Program::Tool);
            const ProgramFigures *mbpoll = line.program(Program::Mbpoll);
            // An unmeasured tool leaves an 11-character blank to keep the columns. An unmeasured
            // comparison program prints nothing in its column.
            if (tool && tool->measured())
                std::printf("  %8.3f ms", tool->cpuPerPollMs);
            else
                std::printf("  %11s", "");
            if (mbpoll && mbpoll->measured())
                std::printf("  %6.3f ms", mbpoll->cpuPerPollMs);
            if (const double x = line.ratio(Program::Tool, Program::Mbpoll); x > 0)
                std::printf("  %5.2f%s", x, !xcb || x <= 2.5 ? "" : " !");
            std::printf("%s\n", line.simStarted && line.window.lost ? "   ! replies lost" : "");
            // In a soak, each row gets the window's memory growth, marked when it reaches 1 MiB.
            if (soak && line.simStarted)
                std::printf("       memory growth across %d polls: %+.1f kB %s\n", line.window.requestsSent,
                            double(line.window.memoryGrowth) / 1024.0, line.window.memoryGrowth < 1024 * 1024 ? "" : "!");
        }
    }
    // The start-up line appears only when start-up was measured without error.
    if (startup && startup->error.isEmpty())
        std::printf("start-up to the window drawn: %.1f ms%s\n", startup->drawnMs, startup->drawnMs < 300 ? "" : " !");
    std::printf("(! marks a missed target)\n");
}

void printBreakdown(const Breakdown &b, const char *platform)
{
    std::printf("\n== where a poll goes: %d bit/s, %s, %d registers, platform %s ==\n", b.setup.rate,
                lineShort(b.setup.lineTiming), b.setup.registers, platform);
    const InstructionFigures &in = b.instructions;
    if (!in.error.isEmpty()) {
        std::printf("instructions not measured: %s\n", qPrintable(in.error));
    } else {
        // Instruction counts are shown per poll in thousands. Example: 45,000,000 instructions
        // over 100 polls read 450 k.
        const double polls = in.polls;
        std::printf("instructions of the window in this process under callgrind, %d polls every %d ms (%d replies decoded;\n"
                    "           the last value's box painted %.2f times a poll): %.0f k a poll, the tool's own %.0f k;\n"
                    "           by kind of work:\n",
                    in.polls, kCallgrindIntervalMs, in.decoded, in.boxPaintsPerPoll, double(in.total) / polls / 1e3,
                    double(in.total - in.observers) / polls / 1e3);
        // Each kind's share divides by the total, taken as at least 1 so an empty count does not
        // divide by zero.
        for (const auto &[kind, instructions] : in.kinds)
            std::printf("           %9.1f k  %5.1f %%  %s\n", double(instructions) / polls / 1e3,
                        100.0 * double(instructions) / double(std::max<std::int64_t>(in.total, 1)), kind.c_str());
        std::printf("           of which, each with everything it calls: calls a poll x instructions a call\n");
        // Each function's count includes everything it calls, so these lines can overlap and need
        // not add up to the total.
        for (const InstructionFigures::Function &f : in.functions)
            std::printf("           %7.2f x %7.0f  %s\n", double(f.calls) / polls, double(f.instructions) / double(f.calls),
                        f.what.c_str());
    }
    const ThreadBreakdown &t = b.threads;
    if (!t.error.isEmpty()) {
        std::printf("threads not measured: %s\n", qPrintable(t.error));
    } else {
        std::printf("threads of orvane-tool in its own process, %d polls every %d ms from /proc, system calls (strace -f)\n"
                    "           over %d polls more; a poll:\n"
                    "           %-16s %8s %7s %7s %9s %8s  %s\n",
                    t.polls, b.setup.intervalMs, t.tracedPolls, "thread", "CPU", "kernel", "woken", "preempted", "calls",
                    "the calls");
        for (const ThreadFigures &f : t.threads) {
            QByteArray calls;
            // At most eight calls are shown per thread, each as "1.5 read" and followed by ", ".
            // chop then removes the last separator.
            for (std::size_t i = 0; i < std::min<std::size_t>(f.systemCalls.size(), 8); ++i)
                calls += QByteArray::number(f.systemCalls[i].second, 'f', 1) + ' ' + QByteArray(f.systemCalls[i].first.c_str()) + ", ";
            calls.chop(2);
            // A negative systemShare means the kernel's share is unknown and prints as "-".
            // Otherwise a share of 0.25 prints as "25 %".
            const QByteArray kernel = f.systemShare >= 0 ? QByteArray::number(100 * f.systemShare, 'f', 0) + " %" : "-";
            std::printf("           %-16s %5.3f ms %7s %7.2f %9.2f %8.1f  %s\n", f.name.c_str(), f.cpuMsPerPoll,
                        kernel.constData(), f.wakeUpsPerPoll, f.preemptedPerPoll, f.systemCallsPerPoll, calls.constData());
        }
        // Shown when the system calls could not be counted, while the /proc figures above stand.
        if (!t.traceError.isEmpty())
            std::printf("           system calls not counted: %s\n", qPrintable(t.traceError));
    }
    std::fflush(stdout);
}

} // namespace orvane::bench
