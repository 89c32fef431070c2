#pragma once

// The Windows receiver of a serial port: what the Linux side learns from poll(), TIOCGICOUNT
// and TIOCMIWAIT, taken here from one overlapped WaitCommEvent (Windows allows one pending
// wait a handle), ClearCommError, ReadFile and GetCommModemStatus.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace orvane {

// The Win32 calls the receiver makes on its port, behind one seam: the system's are the real
// ones, and a test stands in a driver of its own where a real port cannot show what it must
// (one that reports no waiting bytes, one that reads slowly while the input is discarded).
// Each returns and sets the last error as the call it stands for.
class CommCalls
{
public:
    virtual ~CommCalls() = default;
    virtual BOOL waitCommEvent(HANDLE port, DWORD *events, OVERLAPPED *overlapped);
    // Never waits: FALSE with ERROR_IO_INCOMPLETE while the call is under way.
    virtual BOOL overlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *transferred);
    virtual BOOL clearCommError(HANDLE port, DWORD *errors, COMSTAT *status);
    virtual BOOL readFile(HANDLE port, void *buffer, DWORD size, DWORD *got, OVERLAPPED *overlapped);
    virtual BOOL modemStatus(HANDLE port, DWORD *lines);
    virtual BOOL setCommMask(HANDLE port, DWORD events);
    virtual BOOL cancelIo(HANDLE port, OVERLAPPED *overlapped);
    virtual BOOL purgeInput(HANDLE port);
    virtual BOOL commTimeouts(HANDLE port, COMMTIMEOUTS *timeouts);
    virtual BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts);

    static CommCalls &system();
};

// A thread of its own that sleeps in the kernel on an overlapped WaitCommEvent, waiting on the
// OVERLAPPED's own event, for received bytes, receive errors, a break and modem-line changes
// together, and passes on what each wake brought.
//
// It keeps to the serial contract Windows documents and trusts a driver no further: the wait
// is armed before the port is read, so that bytes that came before it are read now whether or
// not the driver still remembers them for the wait, and the port is read until a read brings
// nothing rather than as far as ClearCommError's count of waiting bytes says (some drivers
// report 0 and deliver all the same). A driver that ends its waits at once with nothing to
// show is read at a slow pace from then on, never given up.
//
// Why not QSerialPort's own reading: Qt 6.4 learns of received bytes only through an I/O
// completion port, and wine never posts a serial wait's completion to one; a wait on the
// OVERLAPPED's event works under wine and on Windows alike. QSerialPort must then not read
// the same handle: a second pending wait makes one of them fail.
//
// The handle belongs to the owner, who opened it with FILE_FLAG_OVERLAPPED and configured it
// (rate, framing, write time-outs); the reader sets the read time-outs so that a read returns
// at once with what is there. The owner stops the reader (or destroys it) before closing the
// handle. Every wait has a bound but the sleep itself, which stop() ends.
//
// The callback contract: onDelivery runs on the reader's thread, once for a wake that brought
// something, never two at a time. It must not block and must not touch the reader; the owner
// queues what it gets onto its own thread, e.g.
//     QMetaObject::invokeMethod(owner, [owner, d] { owner->take(d); }, Qt::QueuedConnection);
// Once stop() (or the destructor) has returned, onDelivery is not called again; deliveries
// already queued may still arrive, so an owner that reopens the port tells a stale one apart
// (a generation number, or a new context object). After a delivery with lost set, the reader
// has ended and delivers nothing more.
class WinPortReader
{
public:
    struct Delivery
    {
        QByteArray bytes;
        // CommEvents codes: receive errors in the order Break, Frame, Overrun, RxParity, or
        // modem lines in the order Cts, Dsr, Cd, Ring; DeviceLost last, alone if nothing else.
        QList<int> events;
        // How many discards of the input (discardInput()) there had been when these bytes were
        // read: bytes read before a later one are stale.
        quint64 discards = 0;
        bool lost = false;
        // lost: the Win32 error of the call that failed.
        DWORD error = 0;
    };

    WinPortReader(HANDLE port, std::function<void(const Delivery &)> onDelivery, CommCalls &calls = CommCalls::system());
    // Stops the thread and waits for it.
    ~WinPortReader();

    WinPortReader(const WinPortReader &) = delete;
    WinPortReader &operator=(const WinPortReader &) = delete;

    // False when the reader could not start (the events could not be made, or the port refused
    // its event mask or time-outs): then no thread runs, error() says why.
    bool isRunning() const { return m_thread.joinable(); }
    DWORD error() const { return m_startError; }

    // Ends the wait and the thread and returns once it has ended; again is harmless.
    void stop();

    // Discards what the driver holds, on the owner's thread. A read under way finishes first
    // (it returns at once), so that every byte read is known to come before or after it.
    bool discardInput();
    quint64 discards() const;

    // How often the thread came out of its wait so far: each a received byte, an error, a
    // line change or the stop. A reader that spins shows it here.
    std::uint64_t wakeCount() const { return m_wakes.load(); }

private:
    enum class Outcome { Done, Stopped, Failed };
    // A call that must not end under the memory it writes to: where it writes lives here, and
    // is left to the driver (a few bytes) when the call does not end within its bound.
    struct Call
    {
        OVERLAPPED overlapped{};
        DWORD events = 0;
        char bytes[4096];
    };

    void run();
    // Sleeps until the armed wait ends or the reader is stopped.
    Outcome sleep(DWORD &error);
    // Ends a read that did not complete at once, keeping what it brought.
    Outcome finishRead(DWORD &got, DWORD &error);
    // Ends a pending call and waits, within a bound, until it has ended. False when it did not:
    // its memory is then left to it.
    bool abandon(std::unique_ptr<Call> &call);
    // Reads every waiting byte into the delivery, adds the receive errors to its events.
    Outcome drain(Delivery &delivery);
    void deliver(Delivery &delivery);

    HANDLE m_port;
    std::function<void(const Delivery &)> m_onDelivery;
    CommCalls &m_calls;
    HANDLE m_stopEvent = nullptr;
    std::unique_ptr<Call> m_wait;
    std::unique_ptr<Call> m_read;
    DWORD m_modemLines = 0;
    DWORD m_startError = 0;
    // Held by a read and by a discard of the input, so that neither falls inside the other.
    mutable std::mutex m_discardLock;
    quint64 m_discards = 0;
    std::atomic<std::uint64_t> m_wakes{0};
    std::thread m_thread;
};

// The CommEvents codes for the receive errors of a ClearCommError result (CE_ bits), in the
// order Break, Frame, Overrun, RxParity. A full input buffer counts as an overrun.
QList<int> receiveErrorEvents(DWORD errors);
// The CommEvents codes for modem lines that changed, from two GetCommModemStatus results (MS_
// bits) and the EV_ bits of the wake: a line counts when its state differs or the wake names
// it (a change and back between two looks). In the order Cts, Dsr, Cd, Ring.
QList<int> modemLineEvents(DWORD linesBefore, DWORD linesAfter, DWORD wakeEvents);

} // namespace orvane
