#pragma once

#include "bench/setup.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace orvane::bench {

// One start of orvane-tool with --poll, every moment from the harness's clock; 0: not seen.
struct Start
{
    std::int64_t launchedNs = 0;        // just before the process was started
    std::int64_t mappedNs = 0;          // the X server mapped its window
    std::int64_t drawnNs = 0;           // the first picture of the window reached the server
    std::int64_t firstRequestNs = 0;    // the module took the first request off the line
    std::int64_t replyLastByteNs = 0;   // the last byte of its reply went on the line
    std::int64_t valuesDrawnNs = 0;     // the window was drawn again after that byte
};

struct StartupRun
{
    QString error;  // empty when the starts could be made
    std::vector<Start> starts;
};

// Starts orvane-tool `starts` times on an Xvfb display of its own, on the simulated module at
// that rate, and watches its window from outside through the X server.
StartupRun runStartups(const Programs &programs, int rate, int starts, const QString &folder);

} // namespace orvane::bench
