#pragma once

#include "serial/byte_line.h"
#include "serial/win_port_reader.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <list>
#include <memory>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace orvane {

// The serial line of Windows, on the port's own handle: COMn is Windows' own \\.\COMn unless
// the port map says otherwise. The port is opened off the caller's thread (CreateFileW blocks
// for seconds on a Bluetooth port); a WinPortReader receives (bytes, receive errors, modem-line
// changes and a device that went away, all from its one wait) and hands each wake to this
// line's thread; writes are overlapped and end on their own within the write time-outs this
// line sets, so that write() never waits for the line. Every wait has a bound.
class WinSerialLine final : public ByteLine
{
    Q_OBJECT
public:
    explicit WinSerialLine(QString device, QObject *parent = nullptr);
    ~WinSerialLine() override;

    // How long open() waits for the device before it leaves the rest to the background
    // (Opening): a port that answers at once is open when open() returns.
    static constexpr std::chrono::milliseconds kOpenWait{200};

    bool open(const LineSettings &settings) override;
    void close() override;
    bool setSettings(const LineSettings &settings) override;
    bool write(const QByteArray &bytes) override;
    QByteArray read(qsizetype most) override;
    int waiting() const override { return int(m_arrived.size()); }
    bool discardInput() override;
    bool discardOutput() override;

    // How often the receiver came out of its wait since the port was opened; 0 when closed.
    std::uint64_t receiverWakes() const;

private:
    struct OpenJob;
    struct PendingWrite;

    // On this line's thread once the background part of an open is over.
    bool finishOpen(HANDLE handle, DWORD error, const LineSettings &applied);
    void abandonOpen();
    void closeHandle();
    void take(quint64 open, const WinPortReader::Delivery &delivery);
    void loseLine(DWORD error);
    void writeFailed(DWORD error);
    void finishWrite(PendingWrite *write);
    void endWrites();

    QString m_device;
    LineSettings m_line;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::shared_ptr<OpenJob> m_job;
    std::unique_ptr<WinPortReader> m_reader;
    std::list<std::unique_ptr<PendingWrite>> m_writes;
    // What the receiver handed over and read() has not taken yet.
    QByteArray m_arrived;
    // Counts the opens, so that deliveries of an earlier open are not taken for this one's.
    quint64 m_openCount = 0;
    // Set between a failed write and the loss that tells of it.
    bool m_failing = false;
};

// The name CreateFileW opens for a device of the port map: a COM name ("COM12") or a path
// given in full ("\\.\COM12").
QString windowsDevicePath(const QString &device);

} // namespace orvane
