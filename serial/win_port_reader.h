#pragma once

// The Windows receiver of a serial port: what the Linux side learns from poll(), TIOCGICOUNT
// and TIOCMIWAIT, taken here from one overlapped WaitCommEvent (Windows allows one pending
// wait a handle), ClearCommError and GetCommModemStatus.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace orvane {

// A thread of its own that sleeps in the kernel on an overlapped WaitCommEvent, waiting on the
// OVERLAPPED's own event, for received bytes, receive errors, a break and modem-line changes
// together; on each wake it reads every byte ClearCommError says is waiting and passes them
// on with the events of that wake.
//
// Why not QSerialPort's own reading: Qt 6.4 learns of received bytes only through an I/O
// completion port, and wine never posts a serial wait's completion to one; a wait on the
// OVERLAPPED's event works under wine and on Windows alike. QSerialPort must then not read
// the same handle: a second pending wait makes one of them fail.
//
// The handle belongs to the owner, who opened it with FILE_FLAG_OVERLAPPED and configured it
// (rate, framing); the reader sets the read timeouts so that a read returns at once with what
// is there, and leaves the write timeouts as they are. The owner stops the reader (or
// destroys it) before closing the handle.
//
// The callback contract: onDelivery runs on the reader's thread, once a wake that brought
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
        // CommEvents codes: receive errors in the order Break, Frame, Overrun, RxParity, then
        // modem lines in the order Cts, Dsr, Cd, Ring; DeviceLost last, alone if nothing else.
        QList<int> events;
        bool lost = false;
        // lost: the Win32 error of the call that failed.
        DWORD error = 0;
    };

    WinPortReader(HANDLE port, std::function<void(const Delivery &)> onDelivery);
    // Stops the thread and waits for it.
    ~WinPortReader();

    WinPortReader(const WinPortReader &) = delete;
    WinPortReader &operator=(const WinPortReader &) = delete;

    // False when the reader could not start (the events could not be made, or the port refused
    // its event mask or timeouts): then no thread runs, error() says why.
    bool isRunning() const { return m_thread.joinable(); }
    DWORD error() const { return m_startError; }

    // Ends the wait and the thread and returns once it has ended; again is harmless.
    void stop();

    // How often the thread came out of its wait so far: each a received byte, an error, a
    // line change or the stop. A reader that spins shows it here.
    std::uint64_t wakeCount() const { return m_wakes.load(); }

private:
    enum class Outcome { Done, Stopped, Failed };

    void run();
    // Waits for an overlapped call begun on m_port that did not complete at once.
    Outcome finish(OVERLAPPED &ov, DWORD &transferred, DWORD &error);
    // Ends a pending call and waits until it has ended.
    void abandon(OVERLAPPED &ov, DWORD &transferred);
    // Reads every waiting byte into bytes, adds the receive errors to events.
    Outcome drain(QByteArray &bytes, QList<int> &events, DWORD &error);

    HANDLE m_port;
    std::function<void(const Delivery &)> m_onDelivery;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_waitEvent = nullptr;
    HANDLE m_readEvent = nullptr;
    DWORD m_modemLines = 0;
    DWORD m_startError = 0;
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
