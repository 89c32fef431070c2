/*
 * Reads figures about the host's load and time stolen by a hypervisor from /proc, for noting
 * beside timed results.
 */
#include "support/machine_load.h"

#include <QFile>
#include <QList>

#include <unistd.h>

namespace orvane::test {

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

long long stolenMs()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    // On the aggregate cpu line, field 8 is steal, in clock ticks; times 1000 over ticks per
    // second gives ms.
    return fields.size() > 8 ? fields[8].toLongLong() * 1000 / ::sysconf(_SC_CLK_TCK) : 0;
}

} // namespace orvane::test
