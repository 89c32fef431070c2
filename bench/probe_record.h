#pragma once

#include <cstdint>

namespace orvane::bench {

// One read from or write to the module's end of the line, as the probe inside orvane-sim
// saw it. The file the probe leaves is these records back to back, in the order they came.
struct ProbeRecord
{
    std::int64_t ns = 0;        // CLOCK_MONOTONIC, the clock the harness stamps its own events with: the call returned
    std::int64_t calledNs = 0;  // the call began
    char kind = 0;              // 'r': request bytes taken off the line, 'w': reply bytes put on it
    std::uint8_t count = 0;     // bytes moved, capped at 255
    std::uint8_t bytes[8] = {}; // the first of them
};

// The probe's output file, named to it through the environment of orvane-sim.
inline constexpr const char *kProbeLogVariable = "ORVANE_PROBE_LOG";

} // namespace orvane::bench
