#include "recording/record_file.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::recordfile {

int open(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        struct stat st{};
        // A pipe that nobody empties must not stall the window: a full one is a failed write.
        if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }
    // A pipe or a device may be open for writing only; a regular file must be read first.
    struct stat st{};
    const int openError = errno;
    if (::stat(name.constData(), &st) != 0 || S_ISREG(st.st_mode)) {
        errno = openError;
        return -1;
    }
    return ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
}

Info info(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return {};
    return {S_ISREG(st.st_mode), qint64(st.st_size), st.st_nlink == 0};
}

qint64 readAt(int fd, char *out, qint64 length, qint64 at)
{
    for (;;) {
        const ssize_t n = ::pread(fd, out, size_t(length), off_t(at));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

qint64 write(int fd, const char *bytes, qint64 length)
{
    for (;;) {
        const ssize_t n = ::write(fd, bytes, size_t(length));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool truncate(int fd, qint64 size)
{
    return ::ftruncate(fd, off_t(size)) == 0;
}

bool sync(int fd)
{
    return ::fdatasync(fd) == 0;
}

void close(int fd)
{
    ::close(fd);
}

} // namespace orvane::recordfile
