#pragma once

#include "serial/comm_control.h"
#include "serial/line_events.h"
#include "serial/line_settings.h"
#include "serial/port_map.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <memory>

namespace orvane {

// The serial port control of the window, over QSerialPort. Received bytes collect in a
// buffer of our own, so that a reply that comes in pieces adds up until the receive
// threshold is reached.
//
// Tests derive from this class to inject refusals that a real port cannot produce, so the
// control's own logic never goes through its public virtual functions.
//
// Beyond receive events it raises the line's own: receive errors (break, framing, overrun,
// parity) from the driver's counters, read when bytes arrive and before each write, and
// modem-line changes (CTS, DSR, CD, RI) from a helper thread that sleeps in the kernel until
// one happens. Drivers that keep no counters (a pty among them) raise none of these.
class SerialCommControl : public CommControl
{
    Q_OBJECT
public:
    explicit SerialCommControl(PortMap ports, QObject *parent = nullptr);
    ~SerialCommControl() override;

    // Where other programs' lock files are looked for; /var/lock unless set. Takes effect
    // at the next open.
    void setLockFolder(const QString &folder) { m_lockFolder = folder; }
    // Where the line's counters come from; the kernel's unless set.
    void setLineCounterSource(std::unique_ptr<LineCounterSource> source);

    bool setCommPort(std::int16_t port) override;
    std::optional<std::int16_t> commPort() const override;

    // "rate,parity,databits,stopbits": parity one of N E O M S (any case), 5 to 8 data
    // bits, stop bits 1, 1.5 or 2. Reads back in that form with the parity upper-case.
    bool setSettings(const QString &settings) override;
    QString settings() const override;

    std::optional<bool> portOpen() const override;
    // A failed open is told on stderr with its cause, and openFailure() keeps that cause.
    bool setPortOpen(bool open) override;
    std::optional<OpenFailure> openFailure() const override { return m_openFailure; }
    void setPortMap(const PortMap &ports) override { m_ports = ports; }

    bool setInputMode(int mode) override;
    int inputMode() const override;
    bool setInputLen(int len) override;
    int inputLen() const override;

    bool setInBufferCount(int count) override;
    std::optional<int> inBufferCount() const override;
    bool setOutBufferCount(int count) override;

    bool setRThreshold(int n) override;
    int rThreshold() const override;
    bool setSThreshold(int n) override;

    bool output(const QByteArray &bytes) override;
    std::optional<QByteArray> input() override;
    std::optional<int> commEvent() const override;

private:
    bool lineOpen() const;
    bool applySettings(const LineSettings &line);
    void closeLine();
    void onReadyRead();
    void takeFromDriver();
    int waitingInDriver() const;
    void updateWakeCount();
    // After QSerialPort has written the termios: sets the count whatever it was.
    void relearnWakeCount();
    void raiseReceive();
    void onPortError(QSerialPort::SerialPortError error);
    void onLineLost();
    bool openLine(const QString &device);
    void failOpen(OpenFailure failure);
    void startLineWatch();
    void checkErrorCounters();
    // Queued from either thread, so that the events reach the window like every other one;
    // dropped when the port has been closed or reopened since that open.
    void queueLineEvents(quint64 open, const QList<int> &codes);
    void raiseLineEvents(quint64 open, const QList<int> &codes);

    PortMap m_ports;
    QString m_lockFolder = QStringLiteral("/var/lock");
    std::optional<OpenFailure> m_openFailure;
    std::unique_ptr<LineCounterSource> m_counters;
    std::optional<LineCounts> m_errorCounts;  // as last read; nothing when the driver keeps none
    std::unique_ptr<ModemLineWatcher> m_lineWatch;
    // Counts the opens, so that events of an earlier open are not taken for this one's.
    quint64 m_openCount = 0;
    QSerialPort m_port;
    std::int16_t m_commPort = 1;
    LineSettings m_line;
    QByteArray m_inBuffer;
    int m_inputMode = 0;
    int m_inputLen = 0;
    int m_rThreshold = 0;
    int m_sThreshold = 0;
    int m_event = 0;
    bool m_receivePending = false;
    // What the driver's VMIN is set to: how many bytes it gathers before the descriptor reads
    // as readable. 0: as QSerialPort left it (which reads as readable from one byte on).
    int m_wakeCount = 0;
    // Set between noticing that the device went away and closing the port, which waits for
    // the event loop so that QSerialPort is not closed from inside its own notification.
    bool m_lineLost = false;
};

} // namespace orvane
