#pragma once

#include "bench/event_profile.h"
#include "bench/setup.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace orvane::bench {

struct MemorySample
{
    int poll = 0;
    long long residentBytes = 0;
    long long heapBytes = 0;  // malloc'd and not yet freed
};

struct WindowRun
{
    int requestsSent = 0;   // ticks that counted themselves and sent
    int receiveEvents = 0;
    int repliesDecoded = 0; // a whole reply with a good CRC, each of its values standing in its box
    int messageBoxes = 0;   // should stay 0: any box means the poll went wrong
    std::vector<std::int64_t> tickNs;     // as each tick's handler returned, the request written
    std::vector<std::int64_t> tickCpuNs;  // the process's CPU time at the same moments
    std::vector<std::int64_t> decodedNs;  // as the window's reply handler returned, values in the boxes
    std::vector<std::int64_t> paintedNs;  // the box of the last value painted after that; 0: not seen
    int boxPaints = 0;                    // paints of that box over the polls, whatever they showed
    std::int64_t startNs = 0;
    std::int64_t endNs = 0;
    double cpuSeconds = 0;       // of the whole process, "循环" to the last reply handled
    double observerSeconds = 0;  // of that, spent in this harness's own observers
    long wakeUps = 0;            // the window's thread: times it slept and was woken (voluntary switches)
    double serverCpuSeconds = -1; // the X server's over the same time; -1: no X server
    double idleCpuSeconds = -1;   // the process's over setup.idleMs with the port open and no polls; -1: not measured
    double idleServerCpuSeconds = -1;
    std::vector<MemorySample> memory;
    std::vector<ProfileEntry> profile;  // largest first
};

// The real window on the real serial control, as orvane-tool builds it, in this process,
// polling `device` through its COM4 entry: "循环" at the interval, until that many requests have gone out.
WindowRun runWindow(const PollSetup &setup, const QString &device, const QString &folder);

} // namespace orvane::bench
