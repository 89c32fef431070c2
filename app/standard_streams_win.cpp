#include "app/standard_streams.h"

#include <algorithm>
#include <mutex>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace orvane {

namespace {

struct Stream
{
    DWORD which;
    bool known = false;
    HANDLE handle = nullptr;  // null: the text goes nowhere
    bool console = false;
    bool afterCr = false;     // the last byte written was a CR, so a LF that follows ends its line
};

// Qt's messages may come from any thread.
std::mutex streamsMutex;
Stream out{STD_OUTPUT_HANDLE};
Stream err{STD_ERROR_HANDLE};

bool leadsSomewhere(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// The screen of the console the program is attached to. A program with a window that attaches
// to the console it was started from keeps the standard handles it had (none): CONOUT$ reaches
// the console then. Opened once, for both streams.
HANDLE consoleScreen()
{
    static const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, 0, nullptr);
    return screen == INVALID_HANDLE_VALUE ? nullptr : screen;
}

Stream &learned(Stream &s)
{
    if (s.known)
        return s;
    s.known = true;
    HANDLE h = ::GetStdHandle(s.which);
    if (!leadsSomewhere(h))
        h = consoleScreen();
    DWORD mode = 0;
    s.handle = h;
    s.console = h && ::GetConsoleMode(h, &mode);
    return s;
}

QByteArray withCrLf(const QByteArray &text, bool &afterCr)
{
    QByteArray lines;
    lines.reserve(text.size() + text.count('\n'));
    for (const char c : text) {
        if (c == '\n' && !afterCr)
            lines += '\r';
        lines += c;
        afterCr = c == '\r';
    }
    return lines;
}

void put(Stream &stream, const QByteArray &utf8)
{
    std::lock_guard lock(streamsMutex);
    Stream &s = learned(stream);
    if (!s.handle)
        return;
    const QByteArray bytes = withCrLf(utf8, s.afterCr);
    if (s.console) {
        // The byte-order mark tells a file's reader the encoding; on a screen it is no character.
        QString text = QString::fromUtf8(bytes);
        text.remove(QChar(0xFEFF));
        const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
        for (qsizetype done = 0; done < text.size();) {
            DWORD written = 0;
            const DWORD chunk = DWORD(std::min<qsizetype>(text.size() - done, 8192));
            if (!::WriteConsoleW(s.handle, wide + done, chunk, &written, nullptr) || written == 0)
                return;
            done += written;
        }
        return;
    }
    // A reader that went away leaves the rest unwritten, as on Linux with SIGPIPE ignored.
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD written = 0;
        if (!::WriteFile(s.handle, bytes.constData() + done, DWORD(bytes.size() - done), &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

} // namespace

void writeOut(const QByteArray &utf8) { put(out, utf8); }

void writeErr(const QByteArray &utf8) { put(err, utf8); }

bool errorIsTerminal()
{
    std::lock_guard lock(streamsMutex);
    return learned(err).console;
}

void clearErrorLine()
{
    std::lock_guard lock(streamsMutex);
    const Stream &s = learned(err);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!s.console || !::GetConsoleScreenBufferInfo(s.handle, &info))
        return;
    // Written over in the screen itself: the console's modes stay as the user has them, and an
    // escape sequence would show as text in a console that does not take them.
    const COORD start{0, info.dwCursorPosition.Y};
    DWORD written = 0;
    ::FillConsoleOutputCharacterW(s.handle, L' ', DWORD(info.dwSize.X), start, &written);
    ::SetConsoleCursorPosition(s.handle, start);
}

} // namespace orvane
