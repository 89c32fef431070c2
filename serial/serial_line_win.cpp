#include "serial/win_comm.h"

#include "serial/open_failure.h"
#include "serial/system_comm.h"
#include "serial/win_port_open.h"

#include <QMetaObject>
#include <QWinEventNotifier>

#include <algorithm>
#include <utility>

namespace orvane {

namespace {

constexpr int kLastPort = 255;
// The driver's queues: a reply is a few hundred bytes at most.
constexpr DWORD kQueueSize = 4096;

bool storeIf(bool acceptable, int &field, int value)
{
    if (acceptable)
        field = value;
    return acceptable;
}

BYTE windowsParity(char parity)
{
    switch (parity) {
    case 'E': return EVENPARITY;
    case 'O': return ODDPARITY;
    case 'M': return MARKPARITY;
    case 'S': return SPACEPARITY;
    default: return NOPARITY;
    }
}

BYTE windowsStopBits(LineSettings::StopBits stopBits)
{
    switch (stopBits) {
    case LineSettings::StopBits::OneAndHalf: return ONE5STOPBITS;
    case LineSettings::StopBits::Two: return TWOSTOPBITS;
    case LineSettings::StopBits::One: break;
    }
    return ONESTOPBIT;
}

} // namespace

QString windowsDevicePath(const QString &device)
{
    if (device.startsWith(QStringLiteral("\\\\")))
        return device;
    return QStringLiteral("\\\\.\\") + device;
}

std::unique_ptr<CommControl> makeSystemCommControl(const PortMap &ports)
{
    return std::make_unique<WinCommControl>(ports);
}

// A write the driver has not finished yet: its bytes and its OVERLAPPED must stay where they
// are until it has, and the event tells the window's thread when.
struct WinCommControl::PendingWrite
{
    QByteArray bytes;
    OVERLAPPED overlapped{};
    std::unique_ptr<QWinEventNotifier> done;

    ~PendingWrite()
    {
        done.reset();
        if (overlapped.hEvent)
            ::CloseHandle(overlapped.hEvent);
    }
};

WinCommControl::WinCommControl(PortMap ports, QObject *parent)
    : CommControl(parent), m_ports(std::move(ports))
{
}

WinCommControl::~WinCommControl()
{
    closeLine();
}

bool WinCommControl::setCommPort(std::int16_t port)
{
    if (lineOpen() || port < 1 || port > kLastPort)
        return false;
    m_commPort = port;
    return true;
}

std::optional<std::int16_t> WinCommControl::commPort() const
{
    return m_commPort;
}

bool WinCommControl::setSettings(const QString &settings)
{
    const std::optional<LineSettings> line = parseLineSettings(settings);
    if (!line)
        return false;
    // A closed port keeps them for the next open.
    if (lineOpen() && !applySettings(*line)) {
        applySettings(m_line);
        return false;
    }
    m_line = *line;
    return true;
}

QString WinCommControl::settings() const
{
    return m_line.text();
}

std::optional<bool> WinCommControl::portOpen() const
{
    return lineOpen();
}

bool WinCommControl::setPortOpen(bool open)
{
    if (!open) {
        closeLine();
        return true;
    }
    if (lineOpen())
        return false;
    return openLine(m_ports.deviceFor(m_commPort));
}

bool WinCommControl::openLine(const QString &name)
{
    DWORD error = 0;
    const HANDLE handle = openOverlappedPort(windowsDevicePath(name), error);
    if (handle == INVALID_HANDLE_VALUE) {
        failOpen(windowsOpenFailure(name, error));
        return false;
    }
    m_handle = handle;
    m_lineLost = false;
    // The driver's own queues, then the line as set; a port that takes neither is no serial
    // port (or one whose device is gone).
    if (!::SetupComm(m_handle, kQueueSize, kQueueSize) || !applySettings(m_line)) {
        error = ::GetLastError();
        ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        failOpen(windowsOpenFailure(name, error));
        return false;
    }
    ::PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

    const quint64 open = ++m_openCount;
    m_reader = std::make_unique<WinPortReader>(m_handle, [this, open](const WinPortReader::Delivery &d) {
        const quint64 purges = m_purges.load();
        QMetaObject::invokeMethod(this, [this, open, purges, d] { take(open, purges, d); }, Qt::QueuedConnection);
    });
    if (!m_reader->isRunning()) {
        error = m_reader->error();
        closeLine();
        failOpen(windowsOpenFailure(name, error));
        return false;
    }
    m_openFailure.reset();
    return true;
}

bool WinCommControl::applySettings(const LineSettings &line)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(m_handle, &dcb))
        return false;
    dcb.BaudRate = DWORD(line.rate);
    dcb.ByteSize = BYTE(line.dataBits);
    dcb.Parity = windowsParity(line.parity);
    dcb.StopBits = windowsStopBits(line.stopBits);
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != 'N';
    // No flow control; DTR and RTS up, as a plain cable to a module expects.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // An error must not stop the line until someone clears it: the receiver tells it instead.
    dcb.fAbortOnError = FALSE;
    return ::SetCommState(m_handle, &dcb);
}

void WinCommControl::failOpen(OpenFailure failure)
{
    // Told here as well, since the window shows it only at the next request.
    qWarning("orvane-tool: COM%d: %s", int(m_commPort), qUtf8Printable(openFailureText(failure)));
    m_openFailure = std::move(failure);
}

void WinCommControl::closeLine()
{
    // The receiver's wait is on the handle: it ends before the handle goes.
    m_reader.reset();
    endWrites();
    if (m_handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
    m_lineLost = false;
    m_inBuffer.clear();
}

void WinCommControl::endWrites()
{
    for (const std::unique_ptr<PendingWrite> &w : m_writes) {
        DWORD sent = 0;
        ::CancelIoEx(m_handle, &w->overlapped);
        ::GetOverlappedResult(m_handle, &w->overlapped, &sent, TRUE);
    }
    m_writes.clear();
}

void WinCommControl::take(quint64 open, quint64 purges, const WinPortReader::Delivery &delivery)
{
    if (open != m_openCount || !lineOpen())
        return;
    // Errors and line changes first: an error that came with these bytes is told before them.
    for (const int code : delivery.events) {
        if (code != CommEvents::DeviceLost)
            raise(code);
        if (!lineOpen() || open != m_openCount)
            return;
    }
    // Bytes read before the input was discarded were waiting then: they go with it.
    if (purges == m_purges.load() && !delivery.bytes.isEmpty()) {
        m_inBuffer.append(delivery.bytes);
        if (m_rThreshold > 0 && m_inBuffer.size() >= m_rThreshold)
            raise(CommEvents::Receive);
        if (!lineOpen() || open != m_openCount)
            return;
    }
    if (delivery.lost)
        loseLine(delivery.error);
}

void WinCommControl::loseLine(DWORD error)
{
    // The adapter was pulled, or the driver failed for good: one event, and the port is closed
    // until it is opened again.
    qWarning("orvane-tool: COM%d: %s", int(m_commPort), qUtf8Printable(windowsErrorText(error)));
    closeLine();
    m_event = CommEvents::DeviceLost;
    Q_EMIT OnComm();
}

void WinCommControl::writeFailed(DWORD error)
{
    // A write that fails on an open port finds the line gone (the receiver's wait may not tell:
    // some drivers end it only at the next event). Told from the event loop, not from inside
    // output(), and once.
    if (m_lineLost)
        return;
    m_lineLost = true;
    const quint64 open = m_openCount;
    QMetaObject::invokeMethod(
        this, [this, open, error] {
            if (open == m_openCount && m_lineLost)
                loseLine(error);
        },
        Qt::QueuedConnection);
}

void WinCommControl::raise(int code)
{
    m_event = code;
    Q_EMIT OnComm();
}

bool WinCommControl::setInputMode(int mode)
{
    return storeIf(mode == 0 || mode == 1, m_inputMode, mode);
}

int WinCommControl::inputMode() const
{
    return m_inputMode;
}

bool WinCommControl::setInputLen(int len)
{
    return storeIf(len >= 0, m_inputLen, len);
}

int WinCommControl::inputLen() const
{
    return m_inputLen;
}

bool WinCommControl::setInBufferCount(int count)
{
    if (count != 0)
        return false;
    ++m_purges;
    m_inBuffer.clear();
    return !lineOpen() || ::PurgeComm(m_handle, PURGE_RXCLEAR);
}

std::optional<int> WinCommControl::inBufferCount() const
{
    // What the receiver has handed over, which input() takes: it reads the driver's queue at
    // once on each arrival, and nothing else may read the handle.
    return int(m_inBuffer.size());
}

bool WinCommControl::setOutBufferCount(int count)
{
    if (count != 0)
        return false;
    return !lineOpen() || ::PurgeComm(m_handle, PURGE_TXCLEAR);
}

bool WinCommControl::setRThreshold(int n)
{
    return storeIf(n >= 0, m_rThreshold, n);
}

int WinCommControl::rThreshold() const
{
    return m_rThreshold;
}

bool WinCommControl::setSThreshold(int n)
{
    return storeIf(n >= 0, m_sThreshold, n);
}

bool WinCommControl::output(const QByteArray &bytes)
{
    if (!lineOpen())
        return false;
    if (bytes.isEmpty())
        return true;
    auto write = std::make_unique<PendingWrite>();
    write->bytes = bytes;
    write->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!write->overlapped.hEvent)
        return false;
    DWORD sent = 0;
    if (::WriteFile(m_handle, write->bytes.constData(), DWORD(write->bytes.size()), &sent, &write->overlapped))
        return sent == DWORD(bytes.size());
    if (const DWORD error = ::GetLastError(); error != ERROR_IO_PENDING) {
        writeFailed(error);
        return false;
    }
    // The driver goes on with it; the bytes stay until it is done.
    PendingWrite *pending = write.get();
    write->done = std::make_unique<QWinEventNotifier>(write->overlapped.hEvent);
    connect(write->done.get(), &QWinEventNotifier::activated, this, [this, pending] { finishWrite(pending); });
    m_writes.push_back(std::move(write));
    return true;
}

void WinCommControl::finishWrite(PendingWrite *write)
{
    const auto it = std::find_if(m_writes.begin(), m_writes.end(),
                                 [write](const std::unique_ptr<PendingWrite> &w) { return w.get() == write; });
    if (it == m_writes.end())
        return;
    DWORD sent = 0;
    if (!::GetOverlappedResult(m_handle, &write->overlapped, &sent, FALSE))
        writeFailed(::GetLastError());
    // The notifier goes later, not from inside its own notification.
    std::unique_ptr<PendingWrite> finished = std::move(*it);
    m_writes.erase(it);
    finished->done->setEnabled(false);
    finished->done.release()->deleteLater();
}

std::optional<QByteArray> WinCommControl::input()
{
    const qsizetype n = m_inputLen > 0 ? std::min<qsizetype>(m_inputLen, m_inBuffer.size()) : m_inBuffer.size();
    const QByteArray taken = m_inBuffer.first(n);
    m_inBuffer.remove(0, n);
    return taken;
}

std::optional<int> WinCommControl::commEvent() const
{
    return m_event;
}

std::uint64_t WinCommControl::receiverWakes() const
{
    return m_reader ? m_reader->wakeCount() : 0;
}

} // namespace orvane
