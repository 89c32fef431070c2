/*
 * Turns an open failure or a line loss into the line the user reads, and works out why a serial
 * device did not open. On Unix the diagnosis looks at the path itself, in order: a failed stat
 * means a missing device or another system error, and a read-write access check that the effective
 * ids fail means no permission, with the owning group named. Otherwise QSerialPort's own error and
 * text decide.
 */
#include "serial/open_failure.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace orvane {

namespace {

#ifdef Q_OS_UNIX
// Uses the reentrant lookup with a 4096-byte buffer; if the group is unknown or the lookup fails,
// the numeric id is returned instead (gid 20 becomes "20").
QString groupName(gid_t gid)
{
    group entry{};
    group *found = nullptr;
    std::vector<char> buffer(4096);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}
#endif

} // namespace

QString openFailureText(const OpenFailure &failure)
{
    // Every cause but Other returns its own line without the system text; Other breaks out to the
    // generic line that carries the reason.
    switch (failure.cause) {
    case OpenFailure::Cause::NoPermission:
        return QCoreApplication::translate("orvane::OpenFailure", "权限不足：%1 属于 %2 组，请把当前用户加入该组后重新登录").arg(failure.device, failure.group);
    case OpenFailure::Cause::NoDevice:
        return QCoreApplication::translate("orvane::OpenFailure", "设备 %1 不存在（适配器未插入或映射有误）").arg(failure.device);
    case OpenFailure::Cause::HeldElsewhere:
        // Windows opens a port for one program at a time and names no holder.
        if (failure.pid == 0)
            return QCoreApplication::translate("orvane::OpenFailure", "%1 已被其他程序占用").arg(failure.device);
        // The pid is a number, so it is filled by a second arg() after the device.
        return QCoreApplication::translate("orvane::OpenFailure", "%1 已被其他程序占用（进程 %2）").arg(failure.device).arg(failure.pid);
    case OpenFailure::Cause::Refused:
        return QCoreApplication::translate("orvane::OpenFailure", "连接被拒绝（%1）").arg(failure.device);
    case OpenFailure::Cause::HostNotFound:
        return QCoreApplication::translate("orvane::OpenFailure", "找不到主机（%1）").arg(failure.device);
    case OpenFailure::Cause::Unreachable:
        return QCoreApplication::translate("orvane::OpenFailure", "主机不可达（%1）").arg(failure.device);
    case OpenFailure::Cause::TimedOut:
        return QCoreApplication::translate("orvane::OpenFailure", "连接超时（%1）").arg(failure.device);
    case OpenFailure::Cause::Other:
        break;
    }
    return QCoreApplication::translate("orvane::OpenFailure", "打开 %1 失败：%2").arg(failure.device, failure.reason);
}

QString lineLossText(const LineLoss &loss)
{
    return QCoreApplication::translate("orvane::OpenFailure", "%1 已断开：%2").arg(loss.device, loss.reason);
}

OpenFailure diagnoseOpenFailure(const QString &device, QSerialPort::SerialPortError error, const QString &errorText)
{
    // The failure starts as Other with QSerialPort's text as its reason. Choosing a cause through
    // because() clears that reason, since the cause's own line replaces it, and returns a copy.
    OpenFailure failure{OpenFailure::Cause::Other, device, {}, 0, errorText};
    auto because = [&](OpenFailure::Cause cause) {
        failure.cause = cause;
        failure.reason.clear();
        return failure;
    };
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(device);
    struct stat st{};
    if (::stat(path.constData(), &st) != 0) {
        // A link whose device is gone (an unplugged adapter's by-id link) ends here too.
        if (errno == ENOENT || errno == ENOTDIR)
            return because(OpenFailure::Cause::NoDevice);
        // Any other stat error stays Other, with the system's text for errno in place of
        // QSerialPort's.
        failure.reason = QString::fromLocal8Bit(std::strerror(errno));
        return failure;
    }
    // Asked with the effective ids, as open() checks them.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        failure.group = groupName(st.st_gid);
        return because(OpenFailure::Cause::NoPermission);
    }
#endif
    // Reached on non-Unix systems, or when the device exists and may be read and written; only
    // QSerialPort's not-found error then means a missing device.
    if (error == QSerialPort::DeviceNotFoundError)
        return because(OpenFailure::Cause::NoDevice);
    return failure;
}

} // namespace orvane
