#pragma once

#include <cstdint>
#include <ctime>

namespace orvane::bench {

inline std::int64_t clockNs(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The clock of every timestamp here, in this process, the probe and the kernel's X events alike.
inline std::int64_t nowNs() { return clockNs(CLOCK_MONOTONIC); }

inline double toMs(std::int64_t ns) { return double(ns) / 1e6; }

} // namespace orvane::bench
