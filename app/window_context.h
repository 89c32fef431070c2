#pragma once

#include "modbus/protocol/frames.h"
#include "serial/config_folder.h"

#include <QDeadlineTimer>
#include <QString>

namespace orvane {

class CommControl;
class FrmMain;
class MessageSink;
class PollTimer;
class ReadingFeed;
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
    ReadingFeed &readings;  // one Reading a register read request, for the record and the trend
    SettingsPlace settings; // comm.set, and whether the first save makes its folder

    // Bookkeeping beyond the window state: a tick whose read request has a message box open,
    // how long an address query holds off the ticks, and what a register read asked for.
    bool tickInProgress = false;
    QDeadlineTimer addressReplyWait{0};
    // The last register read request written, which its reply must answer.
    protocol::Frame8 lastReadRequest{};
};

// The application's title for message boxes: the window's own caption, whatever note stands
// beside it in the title bar.
QString appTitle(const WindowContext &w);

} // namespace orvane
