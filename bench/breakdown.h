#pragma once

// Where a poll's cost goes (--breakdown): the instructions of the window's polls by kind of
// work, from callgrind over the window in this process (a second run of this program under
// valgrind), and the system calls, wake-ups and CPU of each thread of orvane-tool polling in
// its own process, from /proc and strace.

#include "bench/setup.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::bench {

// Under callgrind the window runs some fifty times slower than it does: it polls at this
// interval so that each poll is over long before the next tick.
inline constexpr int kCallgrindIntervalMs = 250;

struct InstructionFigures
{
    QString error;  // not empty: not measured
    int polls = 0;
    int decoded = 0;
    double boxPaintsPerPoll = 0;
    std::int64_t total = 0;      // instructions of the whole process over the polls
    std::int64_t observers = 0;  // of those, the benchmark's own
    // By kind, in the order of the kinds, "other" last.
    std::vector<std::pair<std::string, std::int64_t>> kinds;
    // Functions worth naming, with everything below them: what a repaint or a text costs.
    struct Function
    {
        std::string what;
        std::int64_t instructions = 0;
        std::int64_t calls = 0;
    };
    std::vector<Function> functions;
};

struct ThreadFigures
{
    std::string name;  // the thread's name in /proc (comm)
    int tid = 0;
    double cpuMsPerPoll = 0;
    double systemShare = -1;      // of that CPU, the share in the kernel (/proc's ticks); -1: too little to tell
    double wakeUpsPerPoll = 0;    // it slept and was woken: voluntary context switches
    double preemptedPerPoll = 0;  // taken off the CPU while it would have run on
    double systemCallsPerPoll = -1; // -1: not traced
    std::vector<std::pair<std::string, double>> systemCalls;  // a poll, most first
};

struct ThreadBreakdown
{
    QString error;       // not empty: not measured
    QString traceError;  // not empty: the system calls were not counted
    int polls = 0;       // requests the module took over the counted span
    int tracedPolls = 0;  // over the traced span
    std::vector<ThreadFigures> threads;  // the main thread first
};

struct Breakdown
{
    PollSetup setup;
    InstructionFigures instructions;
    ThreadBreakdown threads;
};

// Both halves for one rate and kind of line. `self` is this program, run again under valgrind
// with `innerArgs` (the programs and the platform) for the instructions.
Breakdown measureBreakdown(const Programs &programs, const PollSetup &setup, const QString &self,
                           const QStringList &innerArgs);

// The window's polls in this process, collected by callgrind, for the run under valgrind: prints
// one line of what it did for measureBreakdown to read. Returns the exit code.
int runCallgrindWindow(const Programs &programs, const PollSetup &setup);

} // namespace orvane::bench
