#include "recording/record_file.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace orvane::recordfile {

namespace {

const wchar_t *wide(const QString &path) { return reinterpret_cast<const wchar_t *>(path.utf16()); }

} // namespace

int open(const QString &path)
{
    // By the file's wide name, so that any folder's name reaches it; bytes as they are, no
    // line-end translation; others may read the record (and write it) as on Linux.
    const QString native = QString(path).replace(u'/', u'\\');
    int fd = -1;
    if (_wsopen_s(&fd, wide(native), _O_RDWR | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) == 0)
        return fd;
    const int openError = errno;
    struct _stat64 st{};
    if (_wstat64(wide(native), &st) != 0 || (st.st_mode & _S_IFREG)) {
        errno = openError;
        return -1;
    }
    if (_wsopen_s(&fd, wide(native), _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) == 0)
        return fd;
    return -1;
}

Info info(int fd)
{
    struct _stat64 st{};
    if (_fstat64(fd, &st) != 0)
        return {};
    // An open file cannot lose its name on Windows: the C runtime opens it without the sharing
    // that would allow deleting it.
    return {(st.st_mode & _S_IFREG) != 0, qint64(st.st_size), false};
}

qint64 readAt(int fd, char *out, qint64 length, qint64 at)
{
    // Writes go to the end whatever the offset is: moving it for a read harms none of them.
    if (_lseeki64(fd, at, SEEK_SET) < 0)
        return -1;
    return _read(fd, out, unsigned(length));
}

qint64 write(int fd, const char *bytes, qint64 length)
{
    return _write(fd, bytes, unsigned(length));
}

bool truncate(int fd, qint64 size)
{
    return _chsize_s(fd, size) == 0;
}

bool sync(int fd)
{
    return _commit(fd) == 0;
}

void close(int fd)
{
    _close(fd);
}

} // namespace orvane::recordfile
