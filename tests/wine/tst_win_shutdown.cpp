// How Windows asks the tool to end, reaching the one shutdown path: the console's Ctrl+C and
// Ctrl+Break, the end of the session (WM_ENDSESSION) and the installer's WM_CLOSE, under wine.

#include "app/shutdown.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

using namespace orvane;

namespace {

// The hidden top-level window that hears the end of the session, this process's own.
HWND sessionWindow()
{
    HWND found = nullptr;
    ::EnumWindows(
        [](HWND window, LPARAM result) -> BOOL {
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (process == ::GetCurrentProcessId() && std::wstring_view(name) == L"OrvaneToolSessionEnd") {
                *reinterpret_cast<HWND *>(result) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace

class TstWinShutdown : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void consoleEvents_data()
    {
        QTest::addColumn<quint32>("event");
        QTest::newRow("Ctrl+C") << quint32(CTRL_C_EVENT);
        QTest::newRow("Ctrl+Break") << quint32(CTRL_BREAK_EVENT);
    }

    void consoleEvents()
    {
        QFETCH(quint32, event);
        // A console of the test's own, whose events go to every program attached to it.
        if (!::GetConsoleWindow()) {
            // A console that wine gives without a window (output to a pipe) takes no events.
            ::FreeConsole();
            if (!::AllocConsole())
                QSKIP(qPrintable(QStringLiteral("no console to be had: error %1").arg(::GetLastError())));
        }
        // Ctrl+C is ignored by a process that inherited the wish to ignore it.
        ::SetConsoleCtrlHandler(nullptr, FALSE);
        ShutdownSignals signalsToEnd;
        QSignalSpy received(&signalsToEnd, &ShutdownSignals::received);
        QThread *from = nullptr;
        connect(&signalsToEnd, &ShutdownSignals::received, this, [&from] { from = QThread::currentThread(); });
        if (!::GenerateConsoleCtrlEvent(event, 0)) {
            // Wine 8.0 generates Ctrl+C only; the handler takes both alike.
            QVERIFY(event != CTRL_C_EVENT);
            QSKIP(qPrintable(QStringLiteral("the system generates no such event: error %1").arg(::GetLastError())));
        }
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
        QCOMPARE(received.first().first().toInt(), int(event));
        // On the thread of the event loop, not the system's handler thread.
        QCOMPARE(from, QThread::currentThread());
        // And the program goes on: the handler said it took the event.
        QTest::qWait(200);
        QCOMPARE(received.count(), 1);
    }

    void endOfSession()
    {
        ShutdownSignals signalsToEnd;
        int received = 0;
        connect(&signalsToEnd, &ShutdownSignals::received, this, [&received] { ++received; });
        const HWND window = sessionWindow();
        QVERIFY(window);
        // Asked first, and it agrees.
        QCOMPARE(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), LRESULT(TRUE));
        QCOMPARE(received, 0);
        // A session that goes on after all ends nothing.
        ::SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        QCOMPARE(received, 0);
        // The end itself: the tool has ended by the time the message returns, since Windows ends
        // the program right after.
        ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        QCOMPARE(received, 1);
    }

    // The installer's request to end, to every running tool's hidden window: the same end, and
    // the window stays for the tool's own end.
    void askedToClose()
    {
        ShutdownSignals signalsToEnd;
        QSignalSpy received(&signalsToEnd, &ShutdownSignals::received);
        const HWND window = sessionWindow();
        QVERIFY(window);
        QVERIFY(::PostMessageW(window, WM_CLOSE, 0, 0));
        QVERIFY(received.wait(10000));
        QCOMPARE(received.first().first().toInt(), int(WM_CLOSE));
        QCOMPARE(sessionWindow(), window);
    }

    void windowGoesWithIt()
    {
        {
            ShutdownSignals signalsToEnd;
            QVERIFY(sessionWindow());
        }
        QVERIFY(!sessionWindow());
    }
};

QTEST_GUILESS_MAIN(TstWinShutdown)
#include "tst_win_shutdown.moc"
