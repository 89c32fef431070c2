#pragma once

#include "serial/comm_control.h"
#include "serial/line_settings.h"
#include "serial/port_map.h"
#include "serial/win_port_reader.h"

#include <QByteArray>
#include <QString>

#include <list>
#include <memory>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

class QWinEventNotifier;

namespace orvane {

// The serial port control of the window on Windows, on the port's own handle: COMn is
// Windows' own \\.\COMn unless the port map says otherwise. A WinPortReader receives (bytes,
// receive errors, modem-line changes and a device that went away, all from its one wait) and
// hands each wake to the window's thread; writes are overlapped and end on their own, so that
// output() never waits for the line.
class WinCommControl : public CommControl
{
    Q_OBJECT
public:
    explicit WinCommControl(PortMap ports, QObject *parent = nullptr);
    ~WinCommControl() override;

    bool setCommPort(std::int16_t port) override;
    std::optional<std::int16_t> commPort() const override;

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

    // How often the receiver came out of its wait since the port was opened; 0 when closed.
    std::uint64_t receiverWakes() const;

private:
    struct PendingWrite;

    bool lineOpen() const { return m_handle != INVALID_HANDLE_VALUE && !m_lineLost; }
    bool openLine(const QString &name);
    bool applySettings(const LineSettings &line);
    void closeLine();
    void failOpen(OpenFailure failure);
    void take(quint64 open, quint64 purges, const WinPortReader::Delivery &delivery);
    void raise(int code);
    void loseLine(DWORD error);
    void writeFailed(DWORD error);
    void finishWrite(PendingWrite *write);
    void endWrites();

    PortMap m_ports;
    std::optional<OpenFailure> m_openFailure;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::unique_ptr<WinPortReader> m_reader;
    std::list<std::unique_ptr<PendingWrite>> m_writes;
    // Counts the opens, so that deliveries of an earlier open are not taken for this one's.
    quint64 m_openCount = 0;
    // Counts the discards of waiting input: bytes the receiver read before one belong to it.
    std::atomic<quint64> m_purges{0};
    std::int16_t m_commPort = 1;
    LineSettings m_line;
    QByteArray m_inBuffer;
    int m_inputMode = 0;
    int m_inputLen = 0;
    int m_rThreshold = 0;
    int m_sThreshold = 0;
    int m_event = 0;
    // Set between a failed write and the event that tells of it.
    bool m_lineLost = false;
};

// The name CreateFileW opens for a device of the port map: a COM name ("COM12") or a path
// given in full ("\\.\COM12").
QString windowsDevicePath(const QString &device);

} // namespace orvane
