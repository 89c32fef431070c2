/*
 * Opens a pseudo-terminal pair, sets the device side raw and the far side non-blocking, and lets a
 * test play the far end by writing and reading directly or through a responder. readAvailable
 * drains the far side together with bytes an earlier read() held back, so read() can return
 * exactly n bytes and keep the rest in m_pending. setResponder adds a QSocketNotifier on the far
 * side, after which the event loop hands incoming data to the callback. Because read() runs the
 * event loop too, the notifier can take bytes before read() sees them. The destructor and
 * closeMaster reset the notifier before closing its descriptor.
 */
#include "support/pty_pair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orvane::test {

PtyPair::PtyPair()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        // Both at -1 marks the pair invalid; the other methods check the descriptor before using
        // it.
        m_master = m_slave = -1;
        return;
    }
    termios t{};
    tcgetattr(m_slave, &t);
    // Raw mode keeps the line discipline from echoing or translating bytes, so frames pass
    // unchanged.
    cfmakeraw(&t);
    tcsetattr(m_slave, TCSANOW, &t);
    // Non-blocking, so readAvailable's loop ends when the far side is drained instead of hanging.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_device = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    m_notifier.reset();
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return done == bytes.size();
}

QByteArray PtyPair::readAvailable()
{
    QByteArray out = std::exchange(m_pending, {});
    char buf[4096];
    while (m_master >= 0) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

QByteArray PtyPair::read(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out = readAvailable();
    while (out.size() < n && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, 5);
        out.append(readAvailable());
    }
    // Bytes beyond n are kept for the next readAvailable, so none are lost between reads.
    if (out.size() > n) {
        m_pending = out.mid(n);
        out.truncate(n);
    }
    return out;
}

int PtyPair::baudRate() const
{
    termios t{};
    if (m_master < 0 || tcgetattr(m_master, &t) != 0)
        return 0;
    switch (cfgetospeed(&t)) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    // Any other speed, 300 or 230400 for example, reads as unknown.
    default: return 0;
    }
}

int PtyPair::stopBits() const
{
    termios t{};
    if (m_master < 0 || tcgetattr(m_master, &t) != 0)
        return 0;
    return t.c_cflag & CSTOPB ? 2 : 1;
}

bool PtyPair::waitUnreadAtDevice(int n, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_slave >= 0) {
        int unread = 0;
        if (::ioctl(m_slave, TIOCINQ, &unread) != 0)
            return false;
        if (unread >= n)
            return true;
        if (deadline.hasExpired())
            return false;
        // Nothing unread yet: block in poll until data arrives or the deadline passes, then count
        // again.
        if (unread == 0) {
            pollfd p{m_slave, POLLIN, 0};
            ::poll(&p, 1, int(deadline.remainingTime()));
        } else {
            // The rest of a write may still be on its way to the line discipline; the
            // descriptor already reads as readable, so poll() cannot wait for it.
            QThread::msleep(1);
        }
    }
    return false;
}

void PtyPair::closeMaster()
{
    m_notifier.reset();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    // The tool must see the line go away, so our own hold on the device goes too.
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
}

void PtyPair::setResponder(std::function<void(const QByteArray &)> onData)
{
    m_responder = std::move(onData);
    // The notifier is made once; a later call only replaces the callback.
    if (!m_notifier && m_master >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &PtyPair::onReadable);
    }
}

void PtyPair::onReadable()
{
    const QByteArray data = readAvailable();
    if (!data.isEmpty() && m_responder)
        m_responder(data);
}

} // namespace orvane::test
