#include "serial/serial_line.h"
#include "serial/win_serial_line.h"

#include "serial/byte_line.h"
#include "serial/win_port_open.h"

#include <QMetaObject>
#include <QWinEventNotifier>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane {

namespace {

// The driver's queues: a reply is a few hundred bytes at most.
constexpr DWORD kQueueSize = 4096;
// A write may take its bytes' time on the line and this much more before it ends short.
constexpr DWORD kWriteSlack = 500;
// How long a cancelled write may take to end when the port closes.
constexpr DWORD kWriteEndBound = 1000;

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

// The line as set, and the write time-outs: whatever the last program left there would
// otherwise hold, a write that never ends among them. The read time-outs are the receiver's.
bool configurePort(HANDLE handle, const LineSettings &line)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb))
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
    if (!::SetCommState(handle, &dcb))
        return false;
    COMMTIMEOUTS timeouts{};
    if (!::GetCommTimeouts(handle, &timeouts))
        return false;
    timeouts.WriteTotalTimeoutMultiplier = DWORD(lineTime(1, line.rate).count());
    timeouts.WriteTotalTimeoutConstant = kWriteSlack;
    return ::SetCommTimeouts(handle, &timeouts);
}

// Opens and prepares the port; off the line's thread, since each call may block on a slow
// driver. INVALID_HANDLE_VALUE and the Win32 error when it did not.
HANDLE openPort(const QString &device, const LineSettings &line, DWORD &error)
{
    const HANDLE handle = openOverlappedPort(windowsDevicePath(device), error);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    // The driver's own queues, then the line as set; a port that takes neither is no serial
    // port (or one whose device is gone).
    if (!::SetupComm(handle, kQueueSize, kQueueSize) || !configurePort(handle, line)) {
        error = ::GetLastError();
        ::CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    error = ERROR_SUCCESS;
    return handle;
}

// A write that ended short of its bytes: the line took no more within the write time-outs.
// Drivers tell that as a success with fewer bytes, or as one of these errors.
bool timedOut(DWORD error) { return error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT; }

} // namespace

QString windowsDevicePath(const QString &device)
{
    if (device.startsWith(QStringLiteral("\\\\")))
        return device;
    return QStringLiteral("\\\\.\\") + device;
}

std::unique_ptr<ByteLine> makeSerialLine(const QString &device, QObject *parent)
{
    return std::make_unique<WinSerialLine>(device, parent);
}

// The background part of an open. The line waits for it a short while, then leaves it: it is
// told from its event loop, or, once abandoned, the thread closes what it opened itself.
struct WinSerialLine::OpenJob
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    LineSettings settings;
};

// A write the driver has not finished yet: its bytes and its OVERLAPPED must stay where they
// are until it has, and the event tells this line's thread when.
struct WinSerialLine::PendingWrite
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

WinSerialLine::WinSerialLine(QString device, QObject *parent) : ByteLine(parent), m_device(std::move(device)) {}

WinSerialLine::~WinSerialLine()
{
    abandonOpen();
    closeHandle();
}

bool WinSerialLine::open(const LineSettings &settings)
{
    if (state() != State::Closed)
        return false;
    m_line = settings;
    ++m_openCount;
    auto job = std::make_shared<OpenJob>();
    job->settings = settings;
    m_job = job;
    std::thread([this, job, device = m_device] {
        DWORD error = 0;
        const HANDLE handle = openPort(device, job->settings, error);
        std::lock_guard lock(job->mutex);
        job->finished = true;
        if (job->abandoned) {
            if (handle != INVALID_HANDLE_VALUE)
                ::CloseHandle(handle);
            return;
        }
        job->handle = handle;
        job->error = error;
        job->done.notify_all();
        // The line is there as long as the job is not abandoned, which takes this lock.
        QMetaObject::invokeMethod(this, [this, job = job.get()] {
            if (m_job.get() != job)
                return;
            std::unique_lock taken(m_job->mutex);
            const HANDLE opened = std::exchange(m_job->handle, INVALID_HANDLE_VALUE);
            const DWORD failed = m_job->error;
            const LineSettings applied = m_job->settings;
            taken.unlock();
            m_job.reset();
            finishOpen(opened, failed, applied);
        }, Qt::QueuedConnection);
    }).detach();

    std::unique_lock lock(job->mutex);
    if (!job->done.wait_for(lock, kOpenWait, [&] { return job->finished; })) {
        lock.unlock();
        setState(State::Opening);
        return true;
    }
    const HANDLE handle = std::exchange(job->handle, INVALID_HANDLE_VALUE);
    const DWORD error = job->error;
    lock.unlock();
    m_job.reset();
    return finishOpen(handle, error, settings);
}

bool WinSerialLine::finishOpen(HANDLE handle, DWORD error, const LineSettings &applied)
{
    if (handle == INVALID_HANDLE_VALUE) {
        failOpen(windowsOpenFailure(m_device, error));
        return false;
    }
    m_handle = handle;
    m_failing = false;
    // Settings given while the port was being opened.
    if (!(m_line == applied) && !configurePort(m_handle, m_line))
        m_line = applied;
    const quint64 open = m_openCount;
    m_reader = std::make_unique<WinPortReader>(m_handle, [this, open](const WinPortReader::Delivery &d) {
        QMetaObject::invokeMethod(this, [this, open, d] { take(open, d); }, Qt::QueuedConnection);
    });
    if (!m_reader->isRunning()) {
        error = m_reader->error();
        closeHandle();
        failOpen(windowsOpenFailure(m_device, error));
        return false;
    }
    opened();
    return true;
}

void WinSerialLine::abandonOpen()
{
    if (!m_job)
        return;
    std::lock_guard lock(m_job->mutex);
    m_job->abandoned = true;
    if (m_job->handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(std::exchange(m_job->handle, INVALID_HANDLE_VALUE));
    m_job.reset();
}

void WinSerialLine::close()
{
    abandonOpen();
    closeHandle();
    setState(State::Closed);
}

void WinSerialLine::closeHandle()
{
    // The receiver's wait is on the handle: it ends before the handle goes.
    m_reader.reset();
    endWrites();
    if (m_handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
    m_arrived.clear();
    m_failing = false;
}

bool WinSerialLine::setSettings(const LineSettings &settings)
{
    // A port not open yet takes them when it is.
    if (m_handle != INVALID_HANDLE_VALUE && !configurePort(m_handle, settings)) {
        configurePort(m_handle, m_line);
        return false;
    }
    m_line = settings;
    return true;
}

void WinSerialLine::take(quint64 open, const WinPortReader::Delivery &delivery)
{
    auto current = [&] { return open == m_openCount && state() == State::Open; };
    if (!current())
        return;
    // Errors and line changes first: an error that came with these bytes is told before them.
    QList<int> events = delivery.events;
    events.removeAll(CommEvents::DeviceLost);
    if (!events.isEmpty())
        Q_EMIT lineEvents(events);
    // Bytes read before the input was discarded were waiting then: they go with it.
    if (current() && !delivery.bytes.isEmpty() && delivery.discards == m_reader->discards()) {
        m_arrived.append(delivery.bytes);
        Q_EMIT readyRead();
    }
    if (current() && delivery.lost)
        loseLine(delivery.error);
}

void WinSerialLine::loseLine(DWORD error)
{
    // The adapter was pulled, or the driver failed for good: the port is closed until it is
    // opened again, and the system's words for it are the loss's reason.
    closeHandle();
    lose({m_device, windowsErrorText(error)});
}

QByteArray WinSerialLine::read(qsizetype most)
{
    const QByteArray taken = m_arrived.first(std::min(most, m_arrived.size()));
    m_arrived.remove(0, taken.size());
    return taken;
}

bool WinSerialLine::discardInput()
{
    m_arrived.clear();
    return !m_reader || m_reader->discardInput();
}

bool WinSerialLine::discardOutput()
{
    return state() != State::Open || ::PurgeComm(m_handle, PURGE_TXCLEAR);
}

bool WinSerialLine::write(const QByteArray &bytes)
{
    if (state() != State::Open || m_failing)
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
    const DWORD error = ::GetLastError();
    if (timedOut(error))
        return false;
    if (error != ERROR_IO_PENDING) {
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

void WinSerialLine::finishWrite(PendingWrite *write)
{
    const auto it = std::find_if(m_writes.begin(), m_writes.end(),
                                 [write](const std::unique_ptr<PendingWrite> &w) { return w.get() == write; });
    if (it == m_writes.end())
        return;
    DWORD sent = 0;
    const bool done = ::GetOverlappedResult(m_handle, &write->overlapped, &sent, FALSE);
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    const bool whole = done && sent == DWORD(write->bytes.size());
    // The notifier goes later, not from inside its own notification.
    std::unique_ptr<PendingWrite> finished = std::move(*it);
    m_writes.erase(it);
    finished->done->setEnabled(false);
    finished->done.release()->deleteLater();
    if (whole)
        return;
    // A write that ended short found a line that takes nothing (the far end holds it up); one
    // that failed otherwise found the line gone (the receiver's wait may not tell: some
    // drivers end it only at the next event).
    if (done || timedOut(error))
        Q_EMIT lineEvents({CommEvents::TxFull});
    else
        writeFailed(error);
}

void WinSerialLine::writeFailed(DWORD error)
{
    // Told from the event loop, not from inside write(), and once.
    if (m_failing)
        return;
    m_failing = true;
    const quint64 open = m_openCount;
    QMetaObject::invokeMethod(this, [this, open, error] {
        if (open == m_openCount && m_failing && state() == State::Open)
            loseLine(error);
    }, Qt::QueuedConnection);
}

void WinSerialLine::endWrites()
{
    for (std::unique_ptr<PendingWrite> &w : m_writes) {
        ::CancelIoEx(m_handle, &w->overlapped);
        w->done.reset();
        // One that does not end within its bound keeps its bytes and OVERLAPPED: the driver
        // may still write to them.
        if (::WaitForSingleObject(w->overlapped.hEvent, kWriteEndBound) != WAIT_OBJECT_0)
            (void)w.release();
    }
    m_writes.clear();
}

std::uint64_t WinSerialLine::receiverWakes() const
{
    return m_reader ? m_reader->wakeCount() : 0;
}

} // namespace orvane
