#pragma once

// What the benchmark measures, as plain figures: a run at one rate and the start-ups of
// orvane-tool. Nothing here prints; bench/report.h writes these out.

#include "bench/event_profile.h"
#include "bench/sim_line.h"
#include "bench/stats.h"
#include "bench/tool_run.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace orvane::bench {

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

// The module's side of the tool's polls, as the probe saw them.
struct ModuleFigures
{
    int requests = 0;
    int answered = 0;
    double turnaroundMedianMs = 0;  // request taken -> last reply byte written
    int heldUp = 0;                 // writes of a last byte that took over 0.5 ms
};

struct ToolFigures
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
    double cpuSeconds = 0;       // of the polls, the observers taken off
    double observerSeconds = 0;  // the harness's own observers
    double cpuPerPollMs = 0;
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

struct MbpollFigures
{
    bool started = false;
    int polls = 0;
    int framesSent = -1;  // its own count; -1: not printed
    int framesReceived = -1;
    PeriodFigures atModule;
    double cpuSeconds = 0;    // the scheduler's count between the start of poll 1 and of poll N + 1
    double cpuPerPollMs = 0;  // of that
    double lifeSeconds = -1;  // its own accounting (wait4), start to exit; -1: not reaped
    // From its own accounting: this run's CPU less that of a run of a single poll (start-up,
    // one poll, exit), over the polls between; -1: not measured.
    double accountedPerPollMs = -1;
};

// mbpoll's runs on one simulator, with or without line timing.
struct MbpollSet
{
    bool lineTiming = true;
    double singlePollSeconds = -1;  // a run with -1, start to exit, its own accounting
    std::vector<MbpollFigures> runs;
};

// The median of some runs' figures and how far they spread.
struct Spread
{
    int count = 0;
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spreadOf(const std::vector<double> &values);

// One rate: the tool, then mbpoll, on one simulated module.
struct RateFigures
{
    PollSetup setup;  // with its rate
    LineBudget line;
    QByteArray loadBefore;  // /proc/loadavg
    QByteArray loadAfter;
    long long stolenMs = 0;  // CPU time the host took from this machine during the rate's run
    bool simStarted = false; // false: nothing below was measured
    ModuleFigures module;
    ToolFigures tool;
    // Not run: empty; else on the tool's module first, then on one of the other kind.
    std::vector<MbpollSet> mbpoll;

    // mbpoll's CPU per poll from its own accounting, the median of its runs with line timing;
    // 0 when mbpoll was not run or made no poll.
    double mbpollCpuPerPollMs() const;
};

// Polls the simulated module at setup.rate with the real window and, when mbpollRuns > 0,
// with mbpoll that many times on that module and as many on one without line timing.
RateFigures measureRate(const Programs &programs, const PollSetup &setup, int mbpollRuns);

// The figures that --runs repeats, across the runs of one rate.
struct RateSpread
{
    int rate = 0;
    Spread toolCpuPerPollMs;
    Spread serverCpuPerPollMs;  // count 0: no X server
    Spread togetherMs;          // the two added run by run; count 0: no X server
    Spread idleCpuMs;           // the tool's CPU while idle, per idle time; count 0: not measured
    int idleMs = 0;
    Spread mbpollTimedMs;       // its own accounting, with line timing
    Spread mbpollUntimedMs;     // and without
    int lost = 0;               // over all runs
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

} // namespace orvane::bench
