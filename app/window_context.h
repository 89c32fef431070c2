#pragma once

#include <QDeadlineTimer>
#include <QString>

namespace orvane {

class CommControl;
class FrmMain;
class MessageSink;
class PollTimer;
struct WindowState;

// What every handler of the window works on: its controls, its state, the serial port
// control, the poll timer and the message boxes. app/ builds one per window.
struct WindowContext
{
    FrmMain &ui;
    WindowState &state;
    CommControl &MSComm1;
    PollTimer &Timer2;
    MessageSink &messages;
    QString settingsPath;   // comm.set

    // Polling's own bookkeeping, beyond the window state: a tick whose read request has a
    // message box open, and how long an address query holds off the ticks.
    bool tickInProgress = false;
    QDeadlineTimer addressReplyWait{0};
};

// The application's title for message boxes: the window's caption.
QString appTitle(const WindowContext &w);

} // namespace orvane
