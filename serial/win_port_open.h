#pragma once

// Opening a COM port on Windows, and why it did not open.

#include "serial/byte_line.h"

#include <QString>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace orvane {

// The name CreateFileW opens port n by: \\.\COMn, which also reaches COM10 and above.
QString comDevicePath(int port);

// Opens the device for reading and writing, exclusively (as Windows opens every COM port) and
// overlapped, as WinPortReader needs it; INVALID_HANDLE_VALUE and the Win32 error when not.
HANDLE openOverlappedPort(const QString &devicePath, DWORD &error);

// Why opening failed, from the Win32 error the open left: access denied is a port held by
// another program (Windows keeps no lock files and names no holder: pid stays 0); a missing
// file or path is no such device; anything else carries the system's own text. device is the
// name the user knows (COM5).
OpenFailure windowsOpenFailure(const QString &device, DWORD error);

// The system's text for a Win32 error, without the line end FormatMessageW puts after it: in
// English unless the user's language (by default the one of Windows' own texts) is Chinese; the
// number when the system has no text for it.
QString windowsErrorText(DWORD error, LANGID user = ::GetUserDefaultUILanguage());

} // namespace orvane
