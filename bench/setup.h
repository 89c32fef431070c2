#pragma once

// What the benchmark runs and how: the programs, and the polling that every one of them does.

#include <QString>

namespace orvane::bench {

// Where the programs the benchmark runs are; the build fills in its own.
struct Programs
{
    QString sim;
    QString probe;    // loaded into orvane-sim to stamp the line's bytes (probe.cpp)
    QString tool;     // orvane-tool, this build's
    QString drive;    // loaded into orvane-tool to type the setup and click "循环" (drive.cpp)
    QString mbpoll;
    QString compare;  // another build of orvane-tool measured beside this one; empty: none
};

struct PollSetup
{
    int rate = 19200;
    int polls = 1200;
    int registers = 8;
    int intervalMs = 50;
    int address = 1;
    int memoryEvery = 0;  // also note memory every this many polls; 0: first and last only
    bool hidden = false;  // the window is never shown: nothing is painted
    bool profile = false; // time every event the loop delivers (the application must be a ProfilingApplication)
    bool lineTiming = true; // the module takes a real line's time, one byte after the other; false: each reply in one write
    int idleMs = 5000;    // before the polls: this long with the port open and nothing polled; 0: not measured
    int serverPid = 0;    // the X server the windows are drawn on, to count its CPU beside theirs; 0: none
    int warmUpMs = 0;     // a program's start-up and first polls before it is measured; 0: 1 s or ten polls
};

} // namespace orvane::bench
