#include "serial/lock_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace orvane {

namespace {

// The names a lock of this device goes by: Qt's (the path below /dev, slashes as
// underscores) and the plain base name that older terminal programs use.
QStringList lockNames(const QString &device)
{
    QString below = device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
    below.replace(u'/', u'_');
    QStringList names{below};
    const QString base = QFileInfo(device).fileName();
    if (!names.contains(base))
        names << base;
    return names;
}

bool aliveOther(qint64 pid)
{
#ifdef Q_OS_UNIX
    if (pid <= 0 || pid == getpid())
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#else
    Q_UNUSED(pid);
    return false;  // Windows ports are exclusive by themselves
#endif
}

qint64 ownerOf(const QString &lockPath)
{
    QFile lock(lockPath);
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = lock.read(64).split('\n').value(0).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

} // namespace

bool heldByAnotherProgram(const QString &device, const QString &lockFolder, qint64 *holder)
{
    QStringList devices{device};
    const QString target = QFileInfo(device).canonicalFilePath();
    if (!target.isEmpty() && target != device)
        devices << target;
    for (const QString &d : devices) {
        for (const QString &name : lockNames(d)) {
            const qint64 owner = ownerOf(lockFolder + QStringLiteral("/LCK..") + name);
            if (aliveOther(owner)) {
                if (holder)
                    *holder = owner;
                return true;
            }
        }
    }
    return false;
}

} // namespace orvane
