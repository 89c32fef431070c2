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
    double cpuSeconds = 0;      // from the start of its first poll to the start of the poll after the last
    std::int64_t startNs = 0;
    std::int64_t endNs = 0;
};

// mbpoll on the same line with the same rate, registers and poll interval, until it has made
// that many polls.
MbpollRun runMbpoll(const QString &mbpoll, const PollSetup &setup, const QString &device);

} // namespace orvane::bench
