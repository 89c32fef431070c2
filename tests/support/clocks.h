#pragma once

// The clocks of the tests and the benchmark: one for the wall, one for a process's CPU time
// and one for the calling thread's, all in nanoseconds, with the seconds that tests compare.

#include <cstdint>
#include <ctime>

#include <sys/types.h>

namespace orvane::test {

inline std::int64_t clockNs(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// CLOCK_MONOTONIC: the clock of every time stamp, in this process, in the simulator's probe
// and in the X server's events alike.
inline std::int64_t nowNs() { return clockNs(CLOCK_MONOTONIC); }

inline double toMs(std::int64_t ns) { return double(ns) / 1e6; }

// The CPU time of every thread of a process so far, user and system, to the nanosecond: of
// this one with pid 0, else of any process that can be seen; -1 when it cannot be read (the
// process is gone). The kernel keeps the time of threads that have ended in it, which
// /proc/PID/task/*/schedstat would lose, and counts it finer than /proc/PID/stat's ticks.
inline std::int64_t processCpuNs(pid_t pid = 0)
{
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    if (pid != 0 && ::clock_getcpuclockid(pid, &clock) != 0)
        return -1;
    timespec t{};
    if (::clock_gettime(clock, &t) != 0)
        return -1;
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The calling thread's CPU time: what a piece of work cost it, whatever else the machine did.
inline std::int64_t threadCpuNs() { return clockNs(CLOCK_THREAD_CPUTIME_ID); }

inline double processCpuSeconds() { return double(processCpuNs()) / 1e9; }
inline double threadCpuSeconds() { return double(threadCpuNs()) / 1e9; }

} // namespace orvane::test
