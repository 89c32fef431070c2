#pragma once

#include <QString>

#include <cstdint>
#include <sys/types.h>

namespace orvane::bench {

// An Xvfb display of the benchmark's own, for running the window on the xcb platform: started
// before the application connects to it, stopped when this goes. Plain POSIX, as it comes up
// before there is any Qt application.
class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Starts the server; empty on success, else why it failed.
    QString start();
    void stop();

    QString display() const { return m_display; }
    pid_t pid() const { return m_pid; }

    // The server's CPU time so far, user and system, as /proc/PID/stat counts it (in clock
    // ticks, so to 1 / CLK_TCK s); -1 when it cannot be read.
    std::int64_t cpuNs() const;

private:
    pid_t m_pid = 0;
    QString m_display;
};

// utime + stime of a process from /proc/PID/stat, in ns; -1 when it cannot be read.
std::int64_t statCpuNs(pid_t pid);

} // namespace orvane::bench
