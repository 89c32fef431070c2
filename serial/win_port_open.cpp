#include "serial/win_port_open.h"

namespace orvane {

QString comDevicePath(int port)
{
    return QStringLiteral("\\\\.\\COM%1").arg(port);
}

HANDLE openOverlappedPort(const QString &devicePath, DWORD &error)
{
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(devicePath.utf16()),
                                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    return handle;
}

OpenFailure windowsOpenFailure(const QString &device, DWORD error)
{
    OpenFailure failure{OpenFailure::Cause::Other, device, {}, 0, {}};
    switch (error) {
    case ERROR_ACCESS_DENIED:
        failure.cause = OpenFailure::Cause::HeldElsewhere;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        failure.cause = OpenFailure::Cause::NoDevice;
        break;
    default:
        failure.reason = windowsErrorText(error);
        break;
    }
    return failure;
}

QString windowsErrorText(DWORD error)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text;
    if (length > 0 && buffer)
        text = QString::fromWCharArray(buffer, int(length)).trimmed();
    if (buffer)
        ::LocalFree(buffer);
    if (text.isEmpty())
        text = QString::number(error);
    return text;
}

} // namespace orvane
