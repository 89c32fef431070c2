#pragma once

#include "bench/tool_run.h"

#include <QString>

namespace orvane::bench {

struct MbpollRun
{
    bool started = false;
    int polls = 0;              // polls begun between the two CPU samples
    int framesSent = -1;        // from its own closing statistics; -1: not printed
    int framesReceived = -1;
    double cpuSeconds = 0;      // the scheduler's count, from the start of its first poll to the start of the poll after the last
    double lifeSeconds = -1;    // its own accounting (wait4), user + system, start to exit; -1: not reaped
    std::int64_t startNs = 0;
    std::int64_t endNs = 0;
};

// mbpoll on the same line with the same rate, registers and poll interval, until it has made
// that many polls; `polls` 1 runs it with -1, a single poll and out.
MbpollRun runMbpoll(const QString &mbpoll, const PollSetup &setup, const QString &device, int polls);

} // namespace orvane::bench
