#include "serial/win_port_reader.h"

#include "serial/comm_control.h"

#include <algorithm>

namespace orvane {

namespace {

constexpr DWORD kWakeMask = EV_RXCHAR | EV_ERR | EV_BREAK | EV_CTS | EV_DSR | EV_RLSD | EV_RING;

// A read asks for at most this much; what is left is read in the same wake.
constexpr DWORD kReadChunk = 4096;

// Waits that end with nothing to show, one after the other, before the reader gives up
// rather than spin: a driver (or wine) that ends every wait at once.
constexpr int kMaxEmptyWakes = 64;

HANDLE manualResetEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

} // namespace

QList<int> receiveErrorEvents(DWORD errors)
{
    QList<int> events;
    if (errors & CE_BREAK)
        events << CommEvents::Break;
    if (errors & CE_FRAME)
        events << CommEvents::Frame;
    if (errors & (CE_OVERRUN | CE_RXOVER))
        events << CommEvents::Overrun;
    if (errors & CE_RXPARITY)
        events << CommEvents::RxParity;
    return events;
}

QList<int> modemLineEvents(DWORD linesBefore, DWORD linesAfter, DWORD wakeEvents)
{
    struct Line
    {
        DWORD status;
        DWORD event;
        int code;
    };
    static constexpr Line lines[] = {
        {MS_CTS_ON, EV_CTS, CommEvents::Cts},
        {MS_DSR_ON, EV_DSR, CommEvents::Dsr},
        {MS_RLSD_ON, EV_RLSD, CommEvents::Cd},
        {MS_RING_ON, EV_RING, CommEvents::Ring},
    };
    QList<int> events;
    for (const Line &line : lines) {
        if (((linesBefore ^ linesAfter) & line.status) || (wakeEvents & line.event))
            events << line.code;
    }
    return events;
}

WinPortReader::WinPortReader(HANDLE port, std::function<void(const Delivery &)> onDelivery)
    : m_port(port), m_onDelivery(std::move(onDelivery))
{
    m_stopEvent = manualResetEvent();
    m_waitEvent = manualResetEvent();
    m_readEvent = manualResetEvent();
    if (!m_stopEvent || !m_waitEvent || !m_readEvent) {
        m_startError = ::GetLastError();
        return;
    }
    // Reads return at once with what is waiting: the wait, not the read, is where the thread
    // sleeps.
    COMMTIMEOUTS timeouts{};
    if (!::GetCommTimeouts(m_port, &timeouts)) {
        m_startError = ::GetLastError();
        return;
    }
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    if (!::SetCommTimeouts(m_port, &timeouts) || !::SetCommMask(m_port, kWakeMask)) {
        m_startError = ::GetLastError();
        return;
    }
    // Without modem lines (some adapters) the reader still receives; line changes are then
    // judged from the wake's events alone.
    if (!::GetCommModemStatus(m_port, &m_modemLines))
        m_modemLines = 0;
    m_thread = std::thread([this] { run(); });
}

WinPortReader::~WinPortReader()
{
    stop();
    for (HANDLE event : {m_stopEvent, m_waitEvent, m_readEvent}) {
        if (event)
            ::CloseHandle(event);
    }
}

void WinPortReader::stop()
{
    if (!m_thread.joinable())
        return;
    ::SetEvent(m_stopEvent);
    m_thread.join();
}

void WinPortReader::abandon(OVERLAPPED &ov, DWORD &transferred)
{
    // Windows cancels a pending call on CancelIoEx; wine's serial wait ignores that and ends
    // only when the event mask is set again, which Windows documents as ending a pending
    // WaitCommEvent too. The call must be over before its OVERLAPPED goes out of scope.
    ::CancelIoEx(m_port, &ov);
    ::SetCommMask(m_port, kWakeMask);
    ::GetOverlappedResult(m_port, &ov, &transferred, TRUE);
}

WinPortReader::Outcome WinPortReader::finish(OVERLAPPED &ov, DWORD &transferred, DWORD &error)
{
    const HANDLE waits[] = {m_stopEvent, ov.hEvent};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    ++m_wakes;
    if (woke == WAIT_OBJECT_0) {
        abandon(ov, transferred);
        return Outcome::Stopped;
    }
    if (woke != WAIT_OBJECT_0 + 1) {
        error = ::GetLastError();
        abandon(ov, transferred);
        return Outcome::Failed;
    }
    if (!::GetOverlappedResult(m_port, &ov, &transferred, FALSE)) {
        error = ::GetLastError();
        return Outcome::Failed;
    }
    return Outcome::Done;
}

WinPortReader::Outcome WinPortReader::drain(QByteArray &bytes, QList<int> &events, DWORD &error)
{
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(m_port, &errors, &status)) {
            error = ::GetLastError();
            return Outcome::Failed;
        }
        for (int event : receiveErrorEvents(errors)) {
            if (!events.contains(event))
                events << event;
        }
        if (status.cbInQue == 0)
            return Outcome::Done;

        const qsizetype had = bytes.size();
        const DWORD wanted = std::min<DWORD>(status.cbInQue, kReadChunk);
        bytes.resize(had + wanted);
        OVERLAPPED ov{};
        ov.hEvent = m_readEvent;
        ::ResetEvent(m_readEvent);
        DWORD got = 0;
        if (!::ReadFile(m_port, bytes.data() + had, wanted, &got, &ov)) {
            error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                bytes.resize(had);
                return Outcome::Failed;
            }
            error = 0;
            const Outcome outcome = finish(ov, got, error);
            if (outcome != Outcome::Done) {
                bytes.resize(had + (outcome == Outcome::Stopped ? got : 0));
                return outcome;
            }
        }
        bytes.resize(had + got);
        // The queue said more than a read gave: the rest comes with the next wake.
        if (got < wanted)
            return Outcome::Done;
    }
}

void WinPortReader::run()
{
    int emptyWakes = 0;
    for (;;) {
        // A wait that completes at once never reaches the stop event below: a steady stream
        // must not keep the thread from stopping.
        if (::WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0)
            return;
        Delivery delivery;
        DWORD happened = 0;
        OVERLAPPED ov{};
        ov.hEvent = m_waitEvent;
        ::ResetEvent(m_waitEvent);
        Outcome outcome = Outcome::Done;
        if (!::WaitCommEvent(m_port, &happened, &ov)) {
            if (::GetLastError() == ERROR_IO_PENDING) {
                DWORD unused = 0;
                outcome = finish(ov, unused, delivery.error);
            } else {
                delivery.error = ::GetLastError();
                outcome = Outcome::Failed;
            }
        } else {
            ++m_wakes;
        }
        if (outcome == Outcome::Stopped)
            return;

        if (outcome == Outcome::Done)
            outcome = drain(delivery.bytes, delivery.events, delivery.error);
        if (outcome == Outcome::Stopped)
            return;

        DWORD lines = m_modemLines;
        if (outcome == Outcome::Done && (happened & (EV_CTS | EV_DSR | EV_RLSD | EV_RING))) {
            if (!::GetCommModemStatus(m_port, &lines))
                lines = m_modemLines;
        }
        delivery.events << modemLineEvents(m_modemLines, lines, happened);
        m_modemLines = lines;

        if (outcome == Outcome::Done && delivery.bytes.isEmpty() && delivery.events.isEmpty()) {
            // A wait that ended with nothing: a mask change, or a driver that ends waits for
            // nothing. Give up before that turns into a spin.
            if (++emptyWakes < kMaxEmptyWakes)
                continue;
            delivery.error = ERROR_OPERATION_ABORTED;
            outcome = Outcome::Failed;
        } else {
            emptyWakes = 0;
        }

        if (outcome == Outcome::Failed) {
            delivery.lost = true;
            delivery.events << CommEvents::DeviceLost;
        }
        m_onDelivery(delivery);
        if (delivery.lost)
            return;
    }
}

} // namespace orvane
