#pragma once

// A program polling the simulated module from a process of its own, measured from outside as
// every such program is here: orvane-tool (this build, or another one given) and mbpoll.

#include "bench/setup.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace orvane::bench {

// How to start one program and how long to watch it.
struct ProgramLaunch
{
    QString program;
    QStringList args;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    int stopSignal = 15;       // how it is ended once measured (SIGTERM)
    std::int64_t warmUpNs = 0; // from the launch to the first sample: its start-up and first polls
    std::int64_t spanNs = 0;   // from the first sample to the second
};

struct ProgramRun
{
    bool started = false;
    std::int64_t launchedNs = 0;
    std::int64_t fromNs = 0;       // the two samples
    std::int64_t toNs = 0;
    std::int64_t cpuNs = -1;       // the program's CPU time between them, every thread of it; -1: not read
    std::int64_t serverCpuNs = -1; // the X server's over the same time; -1: no X server
    QByteArray output;             // what it wrote on stdout and stderr
};

// Starts the program, takes the CPU time of it (and of the X server, when serverPid is not 0)
// after the warm-up and again a span later, then ends it with its stop signal.
ProgramRun runProgram(const ProgramLaunch &launch, const QString &folder, int serverPid);

// mbpoll on the module's line with the setup's rate, address, registers and pause.
ProgramLaunch mbpollLaunch(const QString &mbpoll, const PollSetup &setup, const QString &device);

// orvane-tool (`tool`: this build's, or the one given to compare) with COM4 on the module's
// line, the drive library typing the setup into its boxes and clicking "循环"; its settings and
// configuration in `folder`, so that nothing of the user's is read or changed.
ProgramLaunch toolLaunch(const Programs &programs, const QString &tool, const PollSetup &setup, const QString &device,
                         const QString &folder);

// Sleeps until a moment on the monotonic clock, signals or no signals.
void sleepUntil(std::int64_t ns);

// The time from the launch to the first sample: a second, and at least ten intervals.
std::int64_t warmUpNs(const PollSetup &setup);

// mbpoll's closing count of the frames it sent and received; -1 where it gave none.
struct MbpollCount
{
    int sent = -1;
    int received = -1;
};
MbpollCount mbpollCount(const QByteArray &output);

} // namespace orvane::bench
