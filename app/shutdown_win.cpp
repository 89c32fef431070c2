#include "app/shutdown.h"

#include <QApplication>
#include <QSocketNotifier>

#include <mutex>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace orvane {

namespace {

// What Windows asks of the program comes on threads and windows of its own: the console's
// Ctrl+C, Ctrl+Break and its closing on a thread the system starts, the end of the session
// (logging off, shutting down) as WM_ENDSESSION to every top-level window. Both reach the one
// ShutdownSignals there is.
std::mutex currentMutex;
ShutdownSignals *current = nullptr;
// Set once the program has gone through its shutdown: the console's handler holds the system
// back until then, since the program is ended as soon as it returns.
HANDLE ended = nullptr;
HWND sessionWindow = nullptr;

// How long a closing console, a logoff or a shutdown waits for the record to be synced and the
// port closed; Windows itself ends the program after about five seconds.
constexpr DWORD kEndingWait = 4500;

BOOL WINAPI onConsoleEvent(DWORD type)
{
    {
        std::lock_guard lock(currentMutex);
        if (!current)
            return FALSE;
        ShutdownSignals *target = current;
        // Posted events of an object go with it: none reaches a ShutdownSignals that is gone.
        QMetaObject::invokeMethod(target, [target, type] { Q_EMIT target->received(int(type)); }, Qt::QueuedConnection);
    }
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(ended, kEndingWait);
    return TRUE;
}

// Runs on the thread of the event loop, which made the window: the shutdown is over when it
// returns, before Windows ends the program.
LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION) {
        if (wParam && current)
            Q_EMIT current->received(int(WM_ENDSESSION));
        return 0;
    }
    // Another program asks the tool to end (the installer, before it replaces the files): the
    // same end. The window stays until then, where DefWindowProc would destroy it.
    if (message == WM_CLOSE) {
        if (current)
            Q_EMIT current->received(int(WM_CLOSE));
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND makeSessionWindow()
{
    static const wchar_t className[] = L"OrvaneToolSessionEnd";
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = sessionWindowProc;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.lpszClassName = className;
        return ::RegisterClassW(&c) != 0;
    }();
    if (!registered)
        return nullptr;
    // A top-level window that is never shown: message-only windows hear no session end.
    return ::CreateWindowExW(0, className, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

} // namespace

ShutdownSignals::ShutdownSignals(QObject *parent) : QObject(parent)
{
    if (!ended)
        ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::ResetEvent(ended);
    {
        std::lock_guard lock(currentMutex);
        current = this;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    sessionWindow = makeSessionWindow();
}

ShutdownSignals::~ShutdownSignals()
{
    if (sessionWindow) {
        ::DestroyWindow(sessionWindow);
        sessionWindow = nullptr;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    {
        std::lock_guard lock(currentMutex);
        current = nullptr;
    }
    ::SetEvent(ended);
}

void endTool()
{
    QApplication::closeAllWindows();
}

} // namespace orvane
