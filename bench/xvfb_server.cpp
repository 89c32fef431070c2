/*
 * Runs a private Xvfb server as a child process. It is spawned with its output and errors sent to
 * /dev/null and a pipe's write end on descriptor 3, where it is told to write its display number.
 * start reads that number up to a newline and keeps it as ":N". stop ends the server with SIGTERM
 * and then SIGKILL, and the destructor calls stop, so the server goes with the object.
 */
#include "bench/xvfb_server.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace orvane::bench {

XvfbServer::~XvfbServer()
{
    stop();
}

QString XvfbServer::start()
{
    int fds[2];
    // O_CLOEXEC keeps the pipe out of the child, but the dup2 onto descriptor 3 gives a copy
    // without that flag, so the server still inherits 3.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe for Xvfb");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server writes its display number on this descriptor once it accepts clients.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>("Xvfb"), const_cast<char *>("-displayfd"), const_cast<char *>("3"),
                    const_cast<char *>("-screen"), const_cast<char *>("0"), const_cast<char *>("1280x1024x24"),
                    const_cast<char *>("-nolisten"), const_cast<char *>("tcp"), nullptr};
    const int spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        m_pid = 0;
        return QStringLiteral("Xvfb could not be started");
    }
    // The parent has already closed its own write end, so a server that exits without writing
    // gives end of file here instead of a hang.
    QByteArray number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // Up to ten seconds for each byte; a timeout, error or end of file keeps whatever digits
        // have come.
        if (::poll(&p, 1, 10000) <= 0)
            break;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    // No digits means no display, so the spawned process is stopped and reaped.
    if (number.isEmpty()) {
        stop();
        return QStringLiteral("Xvfb did not start");
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    return {};
}

void XvfbServer::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // 300 checks 10 ms apart give the server about three seconds to exit on SIGTERM before
    // SIGKILL.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            return;
        }
        ::usleep(10'000);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = 0;
}

} // namespace orvane::bench
