#pragma once

#include "protocol/framing.h"
#include "serial/byte_line.h"
#include "serial/line_settings.h"
#include "serial/port_map.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvane {

// How the requests and replies are framed on the line: the core's framing table has the rules.
using LineFraming = protocol::FramingKind;

// The window's serial port control (MSComm1): one port, its buffers and one event, over the
// byte line that the port's COM entry stands for (a serial device, or a gateway's network
// address: serial/network_address.h). The rules of the control (thresholds, input mode and
// length, the receive buffer, CommEvent) are kept here once and hold alike on every line.
//
// Every operation that can be refused says so in its result, so that each handler can pass
// over a failed step exactly where it is meant to. Tests derive from this class to inject
// refusals that a real port cannot produce, so its own logic never goes through its public
// virtual functions.
class CommControl : public QObject
{
    Q_OBJECT
public:
    // Received bytes beyond this many are discarded and told as RxOver.
    static constexpr qsizetype kBufferLimit = 4096;

    explicit CommControl(QObject *parent = nullptr);
    // ports: which device each COM number stands for.
    explicit CommControl(PortMap ports, QObject *parent = nullptr);
    ~CommControl() override;

    // Port number, 1 is COM1. Refused while the port is open or for a number out of range.
    virtual bool setCommPort(std::int16_t port);
    virtual std::optional<std::int16_t> commPort() const;

    // "rate,parity,databits,stopbits": parity one of N E O M S (any case), 5 to 8 data bits,
    // stop bits 1, 1.5 or 2. Reads back in that form with the parity upper-case. Refused when
    // malformed, or when the open line cannot take it (it then keeps what it had).
    virtual bool setSettings(const QString &settings);
    virtual QString settings() const;

    // Open from a setPortOpen(true) that was taken, until the port is closed or its device goes
    // away; a network entry stays open while its connection is being made or made again.
    virtual std::optional<bool> portOpen() const;
    // true opens (refused when the device is missing or held elsewhere; a failure is told on
    // stderr with its cause), false closes.
    virtual bool setPortOpen(bool open);
    // Why the last open failed; nothing when it succeeded or none was attempted yet.
    virtual std::optional<OpenFailure> openFailure() const;
    // Why the line went away (a pulled adapter, a broken connection), while it is away.
    virtual std::optional<LineLoss> lineLoss() const;

    // The line under the port: closed, opening, open, or lost and coming back.
    ByteLine::State lineState() const;
    // The line is being opened in the background for the first time since setPortOpen(true).
    virtual bool opening() const;
    // The port is open but its line is not there yet or not there now: nothing can be written
    // meanwhile. It comes by itself (openStateChanged() then).
    virtual bool connectionLost() const;
    virtual LineFraming framing() const;
    // The gateway's address when the entry last opened stands for one ("Modbus TCP
    // 10.0.0.5:502"), else empty.
    virtual QString networkAddress() const;

    // Which device each port number stands for; takes effect at the next open.
    virtual void setPortMap(const PortMap &ports);

    virtual bool setInputMode(int mode);  // 0 text, 1 raw bytes
    virtual int inputMode() const;
    virtual bool setInputLen(int len);    // 0: Input takes every waiting byte
    virtual int inputLen() const;

    // Only 0 is meaningful: discards waiting input / output not yet sent.
    virtual bool setInBufferCount(int count);
    virtual std::optional<int> inBufferCount() const;
    virtual bool setOutBufferCount(int count);

    // n > 0: OnComm with CommEvent 2 once at least n bytes are waiting (at once when they
    // already are); 0: no receive events. Over a framing whose frames tell their own length
    // (Modbus TCP) also once the first frame is whole or cannot be one.
    virtual bool setRThreshold(int n);
    virtual int rThreshold() const;
    virtual bool setSThreshold(int n);

    // Every byte goes out in order and unchanged; returns without waiting for the line. Refused
    // while the control only listens.
    virtual bool output(const QByteArray &bytes);

    // Listening to a line that another master polls: while set, not one byte goes out, whatever
    // asks for it; what was handed over before and has not gone out yet is discarded as it is
    // set. It holds for the control, not for one line: a port closed and opened again, another
    // entry chosen, still only listens.
    void setListenOnly(bool listenOnly);
    bool listenOnly() const { return m_listenOnly; }
    // Every waiting byte (up to InputLen when that is above 0), in order; they leave the buffer.
    virtual std::optional<QByteArray> input();
    // The code of the event being delivered by OnComm.
    virtual std::optional<int> commEvent() const;

    // The line in use, for what only its side can tell; null before the first open.
    ByteLine *line() const { return m_line; }

Q_SIGNALS:
    // Raised on the thread of the window for every communication event.
    void OnComm();
    // The line's state changed: being opened, open, failed, gone, back, closed.
    void openStateChanged();

protected:
    // The serial line of the system for a device of the port map. A control for tests makes
    // one with stand-ins of its own.
    virtual std::unique_ptr<ByteLine> serialLineFor(const QString &device);

private:
    bool lineOpen() const;
    bool openEntry();
    void useLine(std::unique_ptr<ByteLine> line);
    void dropLine();
    void tellFailure(const OpenFailure &failure) const;
    void onLineState();
    void onReadyRead();
    void onLineEvents(const QList<int> &codes);
    // Takes what the line has into the buffer, up to its limit.
    void pull();
    bool receiveDue() const;
    void raiseReceiveIfDue();
    void raiseReceive();
    void raise(int code);
    // Tells the line how many bytes the receive event still waits for.
    void updateExpectation();
    QString name() const;

    PortMap m_ports;
    QPointer<ByteLine> m_line;
    ByteLine::State m_lineState = ByteLine::State::Closed;
    // The line in use has been open since it was made.
    bool m_lineWasOpen = false;
    // Counts the lines made, so that events queued for an earlier one are dropped.
    quint64 m_lineCount = 0;
    // A network entry whose address is malformed: no line was made for it.
    std::optional<OpenFailure> m_refusedEntry;
    LineFraming m_framing = LineFraming::Rtu;
    QString m_networkAddress;
    std::int16_t m_commPort = 1;
    LineSettings m_settings;
    // As settings() reads it back: asked for on every timed request.
    QString m_settingsText = m_settings.text();
    QByteArray m_inBuffer;
    int m_inputMode = 0;
    int m_inputLen = 0;
    int m_rThreshold = 0;
    int m_sThreshold = 0;
    int m_event = 0;
    bool m_listenOnly = false;
    bool m_receivePending = false;
    bool m_overflowPending = false;
    // Line events queued and not delivered yet: a receive event comes after them.
    int m_lineEventsQueued = 0;
    // A loss told, whose DeviceLost is on its way.
    bool m_lossPending = false;
};

} // namespace orvane
