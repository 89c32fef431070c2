#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace orvane::test {

// Sets a serial device as a MODBUS program does: raw, 8N1 at the rate (9600, 19200 or 38400),
// without flushing what waits in it.
inline bool setRawRate(int fd, int baud)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    const speed_t speed = baud == 9600 ? B9600 : baud == 38400 ? B38400 : B19200;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// The device opened non-blocking and set as above; -1 when it could not be opened.
inline int openRawDevice(const QString &device, int baud)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        setRawRate(fd, baud);
    return fd;
}

} // namespace orvane::test
