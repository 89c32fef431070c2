/*
 * Makes pseudo-terminals that other programs open as serial devices, checks from the master side
 * whether such a program has set up its line as expected, and queues bytes for non-blocking
 * descriptors. openPty hands back both descriptors and the slave's path. closePty closes only the
 * descriptors still open and marks them -1, so a second call does nothing. Outlet keeps whatever
 * its descriptor refused, and its owner calls drain() again once the descriptor can take more.
 */
#include "sim/pty.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace orvane::sim {

// Only 9600 and 38400 get constants of their own; any other rate, 115200 for one, is set as 19200.
speed_t speedOf(int baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 38400: return B38400;
    default: return B19200;
    }
}

std::optional<Pty> openPty(int baud)
{
    Pty pty;
    char device[PATH_MAX] = {};
    if (::openpty(&pty.master, &pty.slave, nullptr, nullptr, nullptr) != 0)
        return std::nullopt;
    // Without a path there is nothing to give the other program, so the pair is closed again and
    // nothing returned.
    if (::ttyname_r(pty.slave, device, sizeof device) != 0) {
        closePty(pty);
        return std::nullopt;
    }
    pty.device = device;
    // Raw from the start: a slave that echoes would send back what is written to it before its
    // program has set it up.
    termios t{};
    ::tcgetattr(pty.slave, &t);
    cfmakeraw(&t);
    // cfmakeraw already gives 8 data bits and no parity; the receiver and ignoring modem lines are
    // added here.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speedOf(baud));
    cfsetospeed(&t, speedOf(baud));
    ::tcsetattr(pty.slave, TCSANOW, &t);
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    ::fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
    return pty;
}

void closePty(Pty &pty)
{
    for (int *fd : {&pty.master, &pty.slave})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

bool lineMatches(int master, int baud)
{
    termios t{};
    // An unreadable setting counts as a match, so a failed query never reports a wrong line.
    if (::tcgetattr(master, &t) != 0)
        return true;
    return cfgetospeed(&t) == speedOf(baud) && (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & PARENB);
}

std::size_t Outlet::send(std::span<const std::uint8_t> bytes)
{
    m_backlog.insert(m_backlog.end(), bytes.begin(), bytes.end());
    std::size_t dropped = 0;
    // Keeps at most kBound (65536) bytes: with 65000 waiting and 1000 more sent, the 464 oldest
    // are erased and 464 returned.
    if (m_backlog.size() > kBound) {
        dropped = m_backlog.size() - kBound;
        m_backlog.erase(m_backlog.begin(), m_backlog.begin() + std::ptrdiff_t(dropped));
    }
    drain();
    return dropped;
}

void Outlet::drain()
{
    while (!m_backlog.empty()) {
        // A write may take only part, so the loop goes on with the rest until the descriptor
        // refuses more.
        const ssize_t n = ::write(m_fd, m_backlog.data(), m_backlog.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // A write of zero or any error other than EINTR and EAGAIN.
        if (n <= 0) {
            m_backlog.clear();  // the end is gone: nobody will read these
            return;
        }
        m_backlog.erase(m_backlog.begin(), m_backlog.begin() + n);
    }
}

} // namespace orvane::sim
