#pragma once

#include <QString>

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

private:
    pid_t m_pid = 0;
    QString m_display;
};

} // namespace orvane::bench
