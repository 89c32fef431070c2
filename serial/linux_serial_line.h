#pragma once

#include "serial/byte_line.h"
#include "serial/line_events.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

// The serial line of Linux, over QSerialPort (the only includer of it) and the terminal's own
// descriptor, for one device.
//
// Beyond bytes it tells the line's own events: receive errors (break, framing, overrun,
// parity) from the driver's counters, read when bytes arrive and before each write, and
// modem-line changes (CTS, DSR, CD, RI) from a helper thread that sleeps in the kernel until
// one happens. Drivers that keep no counters (a pty among them) tell none of these. A device
// that hangs up (a pulled adapter, the far side of a pty closed) closes the line.
class LinuxSerialLine final : public ByteLine
{
    Q_OBJECT
public:
    explicit LinuxSerialLine(QString device, QObject *parent = nullptr);
    ~LinuxSerialLine() override;

    // Where other programs' lock files are looked for; /var/lock unless set. Takes effect at
    // the next open.
    void setLockFolder(const QString &folder) { m_lockFolder = folder; }
    // Where the line's counters come from (kept by the caller, who keeps it until the line has
    // gone or another is set); the kernel's unless set.
    void setLineCounterSource(LineCounterSource *source);

    bool open(const LineSettings &settings) override;
    void close() override;
    bool setSettings(const LineSettings &settings) override;
    bool write(const QByteArray &bytes) override;
    QByteArray read(qsizetype most) override;
    int waiting() const override;
    bool discardInput() override;
    bool discardOutput() override;
    void expect(int bytes) override;

private:
    bool portUp() const { return m_port.isOpen() && state() == State::Open; }
    bool applySettings(const LineSettings &line);
    void closePort();
    void onReadyRead();
    void onPortError(QSerialPort::SerialPortError error);
    void startLineWatch();
    void checkErrorCounters();
    // After QSerialPort has written the termios: sets the count whatever it was.
    void relearnWakeCount();
    void applyWakeCount();

    QString m_device;
    QString m_lockFolder = QStringLiteral("/var/lock");
    std::unique_ptr<LineCounterSource> m_kernelCounters;
    LineCounterSource *m_counters = nullptr;
    std::optional<LineCounts> m_errorCounts;  // as last read; nothing when the driver keeps none
    std::unique_ptr<ModemLineWatcher> m_lineWatch;
    // Counts the opens, so that events of an earlier open are not taken for this one's.
    quint64 m_openCount = 0;
    QSerialPort m_port;
    LineSettings m_line;
    // How many more bytes the reader waits for; 0 before it said.
    int m_expected = 0;
    // What the driver's VMIN is set to: how many bytes it gathers before the descriptor reads
    // as readable. 0: as QSerialPort left it (which reads as readable from one byte on).
    int m_wakeCount = 0;
    // QSerialPort's wake-up is being handled: its read has just taken all the driver held.
    bool m_inNotification = false;
};

} // namespace orvane
