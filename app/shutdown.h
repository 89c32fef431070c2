#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace orvane {

// SIGTERM, SIGINT and SIGHUP, brought to the event loop: the handler only writes the
// signal's number into a pipe, and received() is emitted on the thread of the event loop.
// The program ends the tool from there as if the window had been closed (endTool()).
// On Windows (shutdown_win.cpp) the same for the console's Ctrl+C, Ctrl+Break and closing
// (the CTRL_ code), for the end of the session (WM_ENDSESSION), whose received() returns only
// once the tool has ended, since Windows ends the program right after, and for WM_CLOSE to the
// hidden window of class "OrvaneToolSessionEnd", by which the installer asks a running tool to end.
class ShutdownSignals : public QObject
{
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

Q_SIGNALS:
    void received(int signal);

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Linux: catches SIGTERM, SIGINT and SIGHUP for the rest of the program's life, from its first
// line on (prepareProcess()); one that comes while no ShutdownSignals is there waits in the pipe
// for the next one. A ShutdownSignals calls it itself where nothing has yet.
void catchShutdownSignals();

// The one way the tool ends, whether the user closes the window or a signal asks it to:
// every window is closed. The main window's close (WindowController::shutDown) stops polling and
// closes the port, its lock file with it; the event loop then returns and the program exits 0.
void endTool();

} // namespace orvane
