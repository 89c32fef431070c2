#pragma once

#include "serial/comm_control.h"
#include "serial/port_map.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

namespace orvane {

// The serial port control of the window, over QSerialPort. Received bytes collect in a
// buffer of our own, so that a reply that comes in pieces adds up until the receive
// threshold is reached.
//
// Tests derive from this class to inject refusals that a real port cannot produce, so the
// control's own logic never goes through its public virtual functions.
class SerialCommControl : public CommControl
{
    Q_OBJECT
public:
    explicit SerialCommControl(PortMap ports, QObject *parent = nullptr);

    // Where other programs' lock files are looked for; /var/lock unless a test says otherwise.
    void setLockFolder(const QString &folder) { m_lockFolder = folder; }

    bool setCommPort(std::int16_t port) override;
    std::optional<std::int16_t> commPort() const override;

    // "rate,parity,databits,stopbits": parity one of N E O M S (any case), 5 to 8 data
    // bits, stop bits 1, 1.5 or 2. Reads back in that form with the parity upper-case.
    bool setSettings(const QString &settings) override;
    QString settings() const override;

    std::optional<bool> portOpen() const override;
    bool setPortOpen(bool open) override;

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
    struct LineSettings
    {
        qint32 rate = 9600;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::DataBits dataBits = QSerialPort::Data8;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    };
    static std::optional<LineSettings> parseSettings(const QString &text);
    static QString settingsText(const LineSettings &line);

    bool lineOpen() const;
    bool applySettings(const LineSettings &line);
    void closeLine();
    void onReadyRead();
    void raiseReceive();
    void onPortError(QSerialPort::SerialPortError error);
    void onLineLost();

    PortMap m_ports;
    QString m_lockFolder = QStringLiteral("/var/lock");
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
    // Set between noticing that the device went away and closing the port, which waits for
    // the event loop so that QSerialPort is not closed from inside its own notification.
    bool m_lineLost = false;
};

} // namespace orvane
