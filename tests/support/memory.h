#pragma once

// How much memory this process holds, for the soak test and the benchmark alike.

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace orvane::test {

// This process's resident memory (/proc/self/statm), or that of the process `pid`, in bytes;
// 0 where it cannot be read.
inline long long residentBytes(long long pid = 0)
{
    QFile statm(pid ? QStringLiteral("/proc/%1/statm").arg(pid) : QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

} // namespace orvane::test
