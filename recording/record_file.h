#pragma once

// The system calls the record makes on its file, on a descriptor of the C library: POSIX on
// Linux, the C runtime's equivalents on Windows (record_file_posix.cpp, record_file_win.cpp).
// Each failure leaves its reason in errno.

#include <QString>
#include <QtGlobal>

#include <cstddef>

namespace orvane::recordfile {

// Opens path for the record: read and write, every write at the end, created (rw-r--r--) when
// missing, not inherited by child programs. What cannot be opened so but is there and is no
// regular file (a pipe, a device) is opened for writing only, and (on Linux) never blocks a
// write. -1
// when neither.
int open(const QString &path);

struct Info
{
    bool regular = false;  // a regular file, which is synced and may be appended to
    qint64 size = 0;
    bool removed = false;  // no name leads to it any longer: writes go nowhere
};
Info info(int fd);

// Reads up to length bytes at offset at, without moving the descriptor's offset where the system
// allows; the count read, 0 at the end, -1 on failure.
qint64 readAt(int fd, char *out, qint64 length, qint64 at);
// Writes up to length bytes at the end; the count written, -1 on failure.
qint64 write(int fd, const char *bytes, qint64 length);
bool truncate(int fd, qint64 size);
// Brings what was written to the disk.
bool sync(int fd);
void close(int fd);

} // namespace orvane::recordfile
