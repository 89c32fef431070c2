/*
 * Answers the terminal queries on a raw descriptor with POSIX calls: a zero-timeout poll,
 * FIONREAD, read and write loops, tcflush, and the termios VMIN count.
 */
#include "serial/terminal.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orvane::terminal {

bool hungUp(qintptr handle)
{
    pollfd p{int(handle), POLLIN, 0};
    // A poll call that fails also counts as hung up.
    return ::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int waitingInDriver(qintptr handle)
{
    int waiting = 0;
    return ::ioctl(int(handle), FIONREAD, &waiting) == 0 ? waiting : 0;
}

QByteArray takeWaiting(qintptr handle, qsizetype most)
{
    QByteArray taken;
    char bytes[256];
    while (taken.size() < most) {
        // Each read takes at most 256 bytes and never goes past most: with most 300, the loop
        // reads 256 and then 44.
        const ssize_t n = ::read(int(handle), bytes, size_t(std::min<qsizetype>(qsizetype(sizeof bytes), most - taken.size())));
        if (n <= 0)
            break;
        taken.append(bytes, n);
    }
    return taken;
}

qsizetype writeNow(qintptr handle, const char *bytes, qsizetype count)
{
    const ssize_t n = ::write(int(handle), bytes, size_t(count));
    if (n >= 0)
        return qsizetype(n);
    // A full buffer or an interrupted call means 0 bytes taken now, not an error.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool discardWaiting(qintptr handle) { return ::tcflush(int(handle), TCIFLUSH) == 0; }

bool setWakeCount(qintptr handle, int count)
{
    termios t{};
    if (::tcgetattr(int(handle), &t) != 0)
        return false;
    t.c_cc[VMIN] = cc_t(count);
    // With no inter-byte timer, VMIN alone decides when a read returns.
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(int(handle), TCSANOW, &t) == 0;
}

bool gathersBytes() { return true; }

} // namespace orvane::terminal
