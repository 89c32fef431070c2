#pragma once

// What the benchmark measures, as plain figures: a run at one rate and the start-ups of
// orvane-tool. Nothing here prints; bench/report.h writes these out.

#include "bench/event_profile.h"
#include "bench/probed_sim.h"
#include "bench/setup.h"
#include "bench/window_run.h"
#include "support/stats.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace orvane::bench {

using test::Summary;

// What one poll costs the line: 10 bits a byte, 3.5 characters of turnaround before the reply
// and 3.5 of silence before the next request.
struct LineBudget
{
    int requestBytes = 8;
    int replyBytes = 0;
    double charMs = 0;
    double exchangeMs() const { return (requestBytes + 3.5 + replyBytes) * charMs; }
    double cycleMs() const { return exchangeMs() + 3.5 * charMs; }
    // The simulator is handed the request at once by its pty: it times turnaround and reply.
    double simulatedMs() const { return (3.5 + replyBytes) * charMs; }
};

LineBudget lineBudget(const PollSetup &setup);

// The periods between stamps, and how far each is from the interval.
struct PeriodFigures
{
    Summary period;
    Summary error;  // of |period - interval|
};

// The module's side of the window's polls, as the probe saw them.
struct ModuleFigures
{
    int requests = 0;
    int answered = 0;
    double turnaroundMedianMs = 0;  // request taken -> last reply byte written
    int heldUp = 0;                 // writes of a last byte that took over 0.5 ms
};

// The window in the benchmark's own process, watched from inside.
struct WindowFigures
{
    int requestsSent = 0;
    int repliesDecoded = 0;
    int lost = 0;
    int receiveEvents = 0;
    int messageBoxes = 0;
    PeriodFigures atModule;  // between requests as the module took them
    PeriodFigures ticks;     // between the window's ticks
    Summary latency;         // last reply byte -> values in the boxes
    Summary paint;           // last reply byte -> the last value's box painted
    double boxPaintsPerPoll = 0;  // that box's place painted, whatever it showed
    double cpuSeconds = 0;       // of the polls, the observers taken off
    double observerSeconds = 0;  // the harness's own observers
    double cpuPerPollMs = 0;
    Summary pollCpuMs;               // the process's CPU from one tick to the next, observers in
    double wakeUpsPerPoll = 0;       // the window's thread, woken by the kernel
    double serverCpuPerPollMs = -1;  // the X server's over the same time; -1: no X server (offscreen)
    double idleCpuMs = -1;           // before the polls, the port open and nothing polled; -1: not measured
    double idleServerCpuMs = -1;
    int idleMs = 0;
    std::vector<ProfileEntry> profile;  // largest first; empty without --profile
    double outsideEventsNs = 0;         // with a profile: CPU outside every delivered event
    std::vector<MemorySample> memory;
    long long memoryGrowth = 0;  // resident, last sample less first; 0 with no samples
};

// The programs that poll from a process of their own, each on a module of its own.
enum class Program
{
    Tool,     // orvane-tool of this build
    Compare,  // orvane-tool of the build given with --compare
    Mbpoll,
};

// One of them, measured from outside: its CPU time from a first sample, taken after its
// start-up, to a second, over the requests the module took between the two.
struct ProgramFigures
{
    Program who = Program::Tool;
    bool started = false;  // its module and the program itself
    bool polling = false;  // the module had taken requests from it before the first sample
    int polls = 0;         // requests the module took between the samples
    int answered = 0;      // of those, answered in full before the second sample
    double cpuPerPollMs = -1;        // -1: not measured
    double serverCpuPerPollMs = -1;  // -1: no X server
    PeriodFigures atModule;
    // mbpoll: requests that came at least its pause after the whole reply before them; one
    // that came sooner took a reply left on the line for the one before (-1: not judged).
    int inStep = -1;
    int framesSent = -1;  // mbpoll's own count as it ended; -1: not printed
    int framesReceived = -1;
    QByteArray output;    // what it wrote, kept when it was not polling: why not

    bool measured() const { return started && polling && polls > 0 && cpuPerPollMs >= 0; }
};

// Everything that polled one kind of line in one run.
struct LineFigures
{
    bool lineTiming = true;  // byte by byte as a line delivers it; false: each reply in one write
    bool windowRan = false;
    bool simStarted = false;  // the window's module; false: nothing of the window was measured
    ModuleFigures module;
    WindowFigures window;
    std::vector<ProgramFigures> programs;  // in the order they ran

    const ProgramFigures *program(Program who) const;
    // One program's CPU a poll over another's; 0 when either was not measured.
    double ratio(Program over, Program under) const;
    // The same of the X server's CPU a poll while each of them polled; 0 without an X server.
    double serverRatio(Program over, Program under) const;
};

// What a run of a rate measures, and in which order.
struct RunPlan
{
    std::vector<bool> lines{false, true};  // line timing of each line, in turn
    bool window = true;    // the window in this process
    bool tool = true;      // orvane-tool in its own process
    bool mbpoll = true;
    int run = 0;           // in odd runs the programs of their own process go in the reverse order
};

// One run of a rate: for each kind of line the window, then the programs.
struct RateFigures
{
    PollSetup setup;  // with its rate
    LineBudget line;
    QByteArray loadBefore;  // /proc/loadavg
    QByteArray loadAfter;
    long long stolenMs = 0;  // CPU time the host took from this machine during the run
    std::vector<LineFigures> lines;
};

RateFigures measureRate(const Programs &programs, const PollSetup &setup, const RunPlan &plan);

// The median of some runs' figures and how far they spread.
struct Spread
{
    int count = 0;
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spreadOf(const std::vector<double> &values);

// The figures that --runs repeats, across the runs of one rate, for one kind of line.
struct LineSpread
{
    bool lineTiming = true;
    Spread windowCpuMs;
    Spread windowServerCpuMs;  // count 0: no X server
    Spread windowPollP99Ms;    // the p99 of a run's CPU from one tick to the next
    Spread toolCpuMs;
    Spread toolServerCpuMs;
    Spread compareCpuMs;
    Spread compareServerCpuMs;
    Spread mbpollCpuMs;
    Spread toolOverMbpoll;     // run by run
    Spread compareOverTool;    // run by run
    Spread toolServerOverCompare;  // the X server beside this build over beside the given one, run by run
    int lost = 0;              // the window's, over all runs
};

struct RateSpread
{
    int rate = 0;
    int runs = 0;
    std::vector<LineSpread> lines;
    Spread idleCpuMs;  // the window's CPU while idle, per idle time; count 0: not measured
    int idleMs = 0;
};

RateSpread spreadOfRuns(const std::vector<RateFigures> &runs);

// Medians over the starts that reached each moment, from the launch; NaN: none did.
struct StartupFigures
{
    QString error;  // not empty: not measured
    double mappedMs = 0;
    double drawnMs = 0;
    double firstRequestMs = 0;
    double replyLastByteMs = 0;
    double valuesDrawnMs = 0;
    int valuesSeen = 0;  // starts that drew the first values
    int starts = 0;
};

StartupFigures measureStartup(const Programs &programs, int rate, int starts);

// What should have been measured under the plan and was not, or came out as zero: empty when
// every figure is there. For the test suite's short run, which asks that the benchmark still
// measures, never how much.
QStringList missingFigures(const std::vector<RateFigures> &rates, const RunPlan &plan, bool compare);

} // namespace orvane::bench
