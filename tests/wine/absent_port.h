#pragma once

#include <QString>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace orvane::test {

// A COM name the system has no device for (QueryDosDevice knows it not). A mapped but absent
// device is no use under wine, which opens the dangling link and fails only at the first port
// call.
inline QString absentPort()
{
    for (int n = 200; n < 256; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        wchar_t target[512];
        if (!::QueryDosDeviceW(reinterpret_cast<const wchar_t *>(name.utf16()), target, 512)
            && ::GetLastError() == ERROR_FILE_NOT_FOUND)
            return name;
    }
    return {};
}

} // namespace orvane::test
