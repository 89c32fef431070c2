#pragma once

#include "protocol/framing.h"
#include "serial/port_map.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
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
// The device went away while the port was open (adapter pulled, far side of a pty closed).
inline constexpr int DeviceLost = 1100;
} // namespace CommEvents

// Why the last attempt to open the port failed.
struct OpenFailure
{
    enum class Cause {
        NoPermission,  // the user may not open the device
        NoDevice,      // nothing at that path: adapter not plugged in, or a wrong mapping
        HeldElsewhere, // another program holds it through its lock file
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
    qint64 pid = 0;    // HeldElsewhere: the holder's process id
    QString reason{};  // Other: the system's own text for the error
};

// How the requests and replies are framed on the line: the core's framing table has the rules.
using LineFraming = protocol::FramingKind;

// The window's serial port control (MSComm1): one serial port, its buffers and one event.
// Every operation that can be refused says so in its result, so that each handler can pass
// over a failed step exactly where it is meant to.
class CommControl : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~CommControl() override = default;

    // Port number, 1 is COM1. Refused while the port is open or for a number out of range.
    virtual bool setCommPort(std::int16_t port) = 0;
    virtual std::optional<std::int16_t> commPort() const = 0;

    // "rate,N,8,1". Refused when malformed or the rate is not positive; applied at once
    // when the port is open.
    virtual bool setSettings(const QString &settings) = 0;
    virtual QString settings() const = 0;

    virtual std::optional<bool> portOpen() const = 0;
    // true opens (refused when the device is missing or held elsewhere), false closes.
    virtual bool setPortOpen(bool open) = 0;
    // Why the last open failed; nothing when it succeeded or none was attempted yet.
    virtual std::optional<OpenFailure> openFailure() const { return std::nullopt; }

    // A network entry opens in the background: the port reads as closed until the connection
    // is made (openStateChanged() then), or has failed (openFailure() says why).
    virtual bool opening() const { return false; }
    // A network connection that broke while the port was open: the port still reads as open,
    // it is being made again by itself, and nothing can be written meanwhile.
    virtual bool connectionLost() const { return false; }
    virtual LineFraming framing() const { return LineFraming::Rtu; }
    // The gateway's address when the entry in use stands for one ("Modbus TCP 10.0.0.5:502"),
    // else empty.
    virtual QString networkAddress() const { return {}; }

    // Which device each port number stands for; takes effect at the next open. A control
    // without devices of its own (a test's stand-in) has nothing to do with it.
    virtual void setPortMap(const PortMap &ports) { Q_UNUSED(ports); }

    virtual bool setInputMode(int mode) = 0;  // 0 text, 1 raw bytes
    virtual int inputMode() const = 0;
    virtual bool setInputLen(int len) = 0;    // 0: Input takes every waiting byte
    virtual int inputLen() const = 0;

    // Only 0 is meaningful: discards waiting input / output not yet sent.
    virtual bool setInBufferCount(int count) = 0;
    virtual std::optional<int> inBufferCount() const = 0;
    virtual bool setOutBufferCount(int count) = 0;

    // n > 0: OnComm with CommEvent 2 once at least n bytes are waiting; 0: no receive events.
    virtual bool setRThreshold(int n) = 0;
    virtual int rThreshold() const = 0;
    virtual bool setSThreshold(int n) = 0;

    // Every byte goes out in order and unchanged; returns without waiting for the line.
    virtual bool output(const QByteArray &bytes) = 0;
    // Every waiting byte (up to InputLen when that is above 0), in order; they leave the buffer.
    virtual std::optional<QByteArray> input() = 0;
    // The code of the event being delivered by OnComm.
    virtual std::optional<int> commEvent() const = 0;

Q_SIGNALS:
    // Raised on the thread of the window for every communication event.
    void OnComm();
    // A connection in the background was made, failed, broke or was made again.
    void openStateChanged();
};

} // namespace orvane
