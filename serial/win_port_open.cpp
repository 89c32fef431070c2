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

namespace {

QString systemText(DWORD error, DWORD language)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, language, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text;
    if (length > 0 && buffer)
        text = QString::fromWCharArray(buffer, int(length)).trimmed();
    if (buffer)
        ::LocalFree(buffer);
    return text;
}

} // namespace

QString windowsErrorText(DWORD error, LANGID user)
{
    // The text stands inside the tool's Chinese sentences: in the user's language when that is
    // Chinese, else in English, which a technician reads more readily beside Chinese than a
    // third language; the system's own where it has no English text.
    QString text = systemText(error, PRIMARYLANGID(user) == LANG_CHINESE ? user : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.isEmpty())
        text = systemText(error, 0);
    if (text.isEmpty())
        text = QString::number(error);
    return text;
}

} // namespace orvane
