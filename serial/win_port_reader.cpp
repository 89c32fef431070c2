#include "serial/win_port_reader.h"

#include "serial/byte_line.h"

namespace orvane {

namespace {

constexpr DWORD kWakeMask = EV_RXCHAR | EV_ERR | EV_BREAK | EV_CTS | EV_DSR | EV_RLSD | EV_RING;
constexpr DWORD kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

// How long a cancelled call may take to end.
constexpr DWORD kAbandonBound = 1000;
// Reads in one turn before what came is passed on: a steady stream is delivered as it comes.
constexpr int kReadsPerTurn = 64;
// Turns in a row that bring nothing before the reader takes a pause between turns, and the
// pause: a driver that ends every wait at once is read at that pace rather than spun on.
constexpr int kIdleTurns = 16;
constexpr DWORD kIdlePause = 10;

HANDLE manualResetEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// Fresh for the next call, keeping its event.
void rearm(OVERLAPPED &overlapped)
{
    const HANDLE event = overlapped.hEvent;
    overlapped = {};
    overlapped.hEvent = event;
    ::ResetEvent(event);
}

} // namespace

BOOL CommCalls::waitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped)
{
    return ::WaitCommEvent(port, events, overlapped);
}

BOOL CommCalls::overlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *transferred)
{
    return ::GetOverlappedResult(port, overlapped, transferred, FALSE);
}

BOOL CommCalls::clearCommError(HANDLE port, DWORD *errors, COMSTAT *status) { return ::ClearCommError(port, errors, status); }

BOOL CommCalls::readFile(HANDLE port, void *buffer, DWORD size, DWORD *got, OVERLAPPED *overlapped)
{
    return ::ReadFile(port, buffer, size, got, overlapped);
}

BOOL CommCalls::modemStatus(HANDLE port, DWORD *lines) { return ::GetCommModemStatus(port, lines); }

BOOL CommCalls::setCommMask(HANDLE port, DWORD events) { return ::SetCommMask(port, events); }

BOOL CommCalls::cancelIo(HANDLE port, OVERLAPPED *overlapped) { return ::CancelIoEx(port, overlapped); }

BOOL CommCalls::purgeInput(HANDLE port) { return ::PurgeComm(port, PURGE_RXCLEAR); }

BOOL CommCalls::commTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) { return ::GetCommTimeouts(port, timeouts); }

BOOL CommCalls::setCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) { return ::SetCommTimeouts(port, timeouts); }

CommCalls &CommCalls::system()
{
    static CommCalls calls;
    return calls;
}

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

WinPortReader::WinPortReader(HANDLE port, std::function<void(const Delivery &)> onDelivery, CommCalls &calls)
    : m_port(port), m_onDelivery(std::move(onDelivery)), m_calls(calls)
{
    m_stopEvent = manualResetEvent();
    m_wait = std::make_unique<Call>();
    m_read = std::make_unique<Call>();
    m_wait->overlapped.hEvent = manualResetEvent();
    m_read->overlapped.hEvent = manualResetEvent();
    if (!m_stopEvent || !m_wait->overlapped.hEvent || !m_read->overlapped.hEvent) {
        m_startError = ::GetLastError();
        return;
    }
    // Reads return at once with what is waiting: the wait, not the read, is where the thread
    // sleeps. The write time-outs stay the owner's.
    COMMTIMEOUTS timeouts{};
    if (!m_calls.commTimeouts(m_port, &timeouts)) {
        m_startError = ::GetLastError();
        return;
    }
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    if (!m_calls.setCommTimeouts(m_port, &timeouts) || !m_calls.setCommMask(m_port, kWakeMask)) {
        m_startError = ::GetLastError();
        return;
    }
    // Without modem lines (some adapters) the reader still receives; line changes are then
    // judged from the wake's events alone.
    if (!m_calls.modemStatus(m_port, &m_modemLines))
        m_modemLines = 0;
    m_thread = std::thread([this] { run(); });
}

WinPortReader::~WinPortReader()
{
    stop();
    // A call left to the driver keeps its event too.
    for (Call *call : {m_wait.get(), m_read.get()}) {
        if (call && call->overlapped.hEvent)
            ::CloseHandle(call->overlapped.hEvent);
    }
    if (m_stopEvent)
        ::CloseHandle(m_stopEvent);
}

void WinPortReader::stop()
{
    if (!m_thread.joinable())
        return;
    ::SetEvent(m_stopEvent);
    m_thread.join();
}

bool WinPortReader::discardInput()
{
    std::lock_guard lock(m_discardLock);
    ++m_discards;
    return m_calls.purgeInput(m_port);
}

quint64 WinPortReader::discards() const
{
    std::lock_guard lock(m_discardLock);
    return m_discards;
}

bool WinPortReader::abandon(std::unique_ptr<Call> &call)
{
    // Windows cancels a pending call on CancelIoEx; wine's serial wait ignores that and ends
    // only when the event mask is set again, which Windows documents as ending a pending
    // WaitCommEvent too.
    m_calls.cancelIo(m_port, &call->overlapped);
    m_calls.setCommMask(m_port, kWakeMask);
    if (::WaitForSingleObject(call->overlapped.hEvent, kAbandonBound) == WAIT_OBJECT_0) {
        DWORD unused = 0;
        m_calls.overlappedResult(m_port, &call->overlapped, &unused);
        return true;
    }
    // Still under way: what it writes to stays with the driver rather than being freed under it.
    (void)call.release();
    return false;
}

WinPortReader::Outcome WinPortReader::sleep(DWORD &error)
{
    const HANDLE waits[] = {m_stopEvent, m_wait->overlapped.hEvent};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    ++m_wakes;
    if (woke == WAIT_OBJECT_0) {
        abandon(m_wait);
        return Outcome::Stopped;
    }
    if (woke != WAIT_OBJECT_0 + 1) {
        error = ::GetLastError();
        abandon(m_wait);
        return Outcome::Failed;
    }
    DWORD unused = 0;
    if (!m_calls.overlappedResult(m_port, &m_wait->overlapped, &unused)) {
        error = ::GetLastError();
        return Outcome::Failed;
    }
    return Outcome::Done;
}

WinPortReader::Outcome WinPortReader::finishRead(DWORD &got, DWORD &error)
{
    // A read is to return at once with what is there (the read time-outs say so). One that is
    // left waiting for bytes to come instead (wine's does; a driver may) is called off at once:
    // what it brought meanwhile is kept, and bytes that come later end the armed wait.
    m_calls.cancelIo(m_port, &m_read->overlapped);
    if (::WaitForSingleObject(m_read->overlapped.hEvent, kAbandonBound) != WAIT_OBJECT_0) {
        // Still under way: its buffer stays with the driver rather than being freed under it.
        (void)m_read.release();
        error = ERROR_TIMEOUT;
        return Outcome::Failed;
    }
    if (m_calls.overlappedResult(m_port, &m_read->overlapped, &got))
        return Outcome::Done;
    if (const DWORD failed = ::GetLastError(); failed != ERROR_OPERATION_ABORTED) {
        error = failed;
        return Outcome::Failed;
    }
    return Outcome::Done;
}

WinPortReader::Outcome WinPortReader::drain(Delivery &delivery)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!m_calls.clearCommError(m_port, &errors, &status)) {
        delivery.error = ::GetLastError();
        return Outcome::Failed;
    }
    for (int event : receiveErrorEvents(errors)) {
        if (!delivery.events.contains(event))
            delivery.events << event;
    }
    // The count of waiting bytes in status is not trusted: read until a read brings nothing.
    for (int i = 0; i < kReadsPerTurn; ++i) {
        // A discard takes the same lock: it comes wholly before this read or wholly after it.
        std::lock_guard lock(m_discardLock);
        // Bytes read before a discard were waiting when it came: they go with it.
        if (m_discards != delivery.discards) {
            delivery.bytes.clear();
            delivery.discards = m_discards;
        }
        rearm(m_read->overlapped);
        DWORD got = 0;
        if (!m_calls.readFile(m_port, m_read->bytes, DWORD(sizeof m_read->bytes), &got, &m_read->overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                delivery.error = error;
                return Outcome::Failed;
            }
            if (const Outcome outcome = finishRead(got, delivery.error); outcome != Outcome::Done)
                return outcome;
        }
        if (got == 0)
            break;
        delivery.bytes.append(m_read->bytes, qsizetype(got));
    }
    return Outcome::Done;
}

void WinPortReader::deliver(Delivery &delivery)
{
    if (delivery.bytes.isEmpty() && delivery.events.isEmpty() && !delivery.lost)
        return;
    m_onDelivery(delivery);
    delivery.bytes.clear();
    delivery.events.clear();
}

void WinPortReader::run()
{
    int idleTurns = 0;
    for (;;) {
        // A wait that completes at once never reaches the stop event below: a steady stream
        // must not keep the thread from stopping.
        if (::WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0)
            return;
        Delivery delivery;
        delivery.discards = discards();
        rearm(m_wait->overlapped);
        m_wait->events = 0;
        bool pending = false;
        Outcome outcome = Outcome::Done;
        if (m_calls.waitCommEvent(m_port, &m_wait->events, &m_wait->overlapped)) {
            ++m_wakes;
        } else if (const DWORD error = ::GetLastError(); error == ERROR_IO_PENDING) {
            pending = true;
        } else {
            delivery.error = error;
            outcome = Outcome::Failed;
        }
        // Read once the wait is armed: a byte that comes after this read ends the wait, and one
        // that came before it is read now, whether or not the driver remembers it for the wait.
        if (outcome == Outcome::Done)
            outcome = drain(delivery);
        if (outcome != Outcome::Done && pending && m_wait)
            abandon(m_wait);
        if (outcome == Outcome::Stopped)
            return;
        const bool brought = !delivery.bytes.isEmpty() || !delivery.events.isEmpty();
        if (outcome == Outcome::Done)
            deliver(delivery);
        if (outcome == Outcome::Done && pending)
            outcome = sleep(delivery.error);
        if (outcome == Outcome::Stopped)
            return;
        if (outcome == Outcome::Failed) {
            delivery.lost = true;
            delivery.events << CommEvents::DeviceLost;
            deliver(delivery);
            return;
        }

        // The modem lines the wake names, or that changed since the last look.
        const DWORD woke = m_wait->events;
        DWORD lines = m_modemLines;
        if ((woke & kModemEvents) && !m_calls.modemStatus(m_port, &lines))
            lines = m_modemLines;
        delivery.events = modemLineEvents(m_modemLines, lines, woke);
        m_modemLines = lines;
        const bool changed = !delivery.events.isEmpty();
        deliver(delivery);

        if (brought || changed)
            idleTurns = 0;
        else if (++idleTurns > kIdleTurns && ::WaitForSingleObject(m_stopEvent, kIdlePause) == WAIT_OBJECT_0)
            return;
    }
}

} // namespace orvane
