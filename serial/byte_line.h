#pragma once

#include "serial/line_settings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace orvane {

// Event codes that CommEvent reports. 2 is a receive event; the others are line-state
// changes and errors.
namespace CommEvents {
inline constexpr int Send = 1;
inline constexpr int Receive = 2;
// A modem line changed: clear to send, data set ready, carrier detect, ring indicator.
inline constexpr int Cts = 3;
inline constexpr int Dsr = 4;
inline constexpr int Cd = 5;
inline constexpr int Ring = 6;
// Receive errors.
inline constexpr int Break = 1001;
inline constexpr int Frame = 1004;
inline constexpr int Overrun = 1006;
inline constexpr int RxOver = 1008;  // the receive buffer was full: bytes were discarded
inline constexpr int RxParity = 1009;
// Bytes written did not all go out within their time: the line took no more.
inline constexpr int TxFull = 1010;
// The device went away while the port was open (adapter pulled, far side of a pty closed).
inline constexpr int DeviceLost = 1100;
} // namespace CommEvents

// Why the last attempt to open a line failed.
struct OpenFailure
{
    enum class Cause {
        NoPermission,  // the user may not open the device
        NoDevice,      // nothing at that path: adapter not plugged in, or a wrong mapping
        HeldElsewhere, // another program holds it (through its lock file on Linux)
        // A network entry's connection:
        Refused,       // nothing listens at the address
        HostNotFound,  // the name does not resolve
        Unreachable,   // no route to the host
        TimedOut,      // no answer to the connection within its time
        Other,
    };
    Cause cause = Cause::Other;
    QString device{};  // the path that was opened, or the network address connected to
    QString group{};   // NoPermission: the group that owns the device
    qint64 pid = 0;    // HeldElsewhere: the holder's process id, 0 where the system names none
    QString reason{};  // Other: the system's own text for the error
};

// Why a line that was open went away: a pulled adapter, the far side of a pty closed, a broken
// connection.
struct LineLoss
{
    QString device;  // the path, the COM name or the network address
    QString reason;  // what the system said, in words a user can pass on
};

// What every transport under the window's serial port control is: bytes in order both ways,
// a few settings where the side has them, events of the line itself, and whether it is there.
// The sides are the serial line of Linux (linux_serial_line.h), the serial line of Windows
// (win_serial_line.h) and a TCP connection (tcp_line.h). Each is made for one device and holds
// only what is its own: opening it, its settings, writing, and handing over what arrived.
// Thresholds, input modes and the receive buffer are the control's (comm_control.h), the same
// over every side.
//
// Everything is called, and every signal comes, on the thread that made the line.
class ByteLine : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Closed,
        Opening,  // in the background: becomes Open, Closed (openFailure() says why), or Lost
        Open,
        Lost,     // lost, or not reached yet, and coming back by itself: nothing can be written
    };

    using QObject::QObject;
    ~ByteLine() override = default;

    // Begins to open the device with these settings, in the background where that takes time.
    // False when it failed at once (openFailure() says why) or the line is not closed.
    virtual bool open(const LineSettings &settings) = 0;
    // Closes at once, in any state; nothing of this open reaches the owner afterwards.
    virtual void close() = 0;

    // Applied at once when open, else kept for the next open. False when the side refuses them;
    // a side without such settings (TCP) takes any.
    virtual bool setSettings(const LineSettings &settings) = 0;
    // Hands the bytes over to go out in order, without waiting for the line. False when they
    // cannot go (the line is not open, or it refused them).
    virtual bool write(const QByteArray &bytes) = 0;
    // Up to `most` of the bytes that arrived and were not read yet, in order of arrival.
    virtual QByteArray read(qsizetype most) = 0;
    // How many bytes wait to be read, as far as the side can tell without reading them.
    virtual int waiting() const = 0;
    // Discards what arrived and was not read yet: nothing that came before this call is read
    // after it.
    virtual bool discardInput() = 0;
    // Discards what was written and has not gone out yet.
    virtual bool discardOutput() = 0;
    // How many more bytes the reader waits for before it wants to hear of them (1 or more). A
    // side may gather that many before it wakes the reader (none has to); it wakes it once they
    // are there, at once when they already are.
    virtual void expect(int bytes) { Q_UNUSED(bytes); }

    State state() const { return m_state; }
    // Why the last open failed; nothing since an open succeeded or before any was tried.
    const std::optional<OpenFailure> &openFailure() const { return m_openFailure; }
    // Why the line went away; nothing since it was opened again.
    const std::optional<LineLoss> &loss() const { return m_loss; }

Q_SIGNALS:
    // Bytes arrived: read() has them.
    void readyRead();
    // CommEvents codes of receive errors and modem-line changes, in order; errors that came with
    // bytes are told before the readyRead() of those bytes.
    void lineEvents(const QList<int> &codes);
    // state() changed: opened, failed, lost, back, closed.
    void stateChanged();

protected:
    void setState(State state);
    // The open failed: the cause, and the state the line is left in (Closed, or Lost for a side
    // that tries again by itself).
    void failOpen(OpenFailure failure, State next = State::Closed);
    // The open succeeded: what was wrong before is forgotten.
    void opened();
    // The line went away.
    void lose(LineLoss loss, State next = State::Closed);

private:
    State m_state = State::Closed;
    std::optional<OpenFailure> m_openFailure;
    std::optional<LineLoss> m_loss;
};

} // namespace orvane
