#pragma once

#include <QList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane {

// What the driver counts on an open device (Linux TIOCGICOUNT): modem-line changes and
// receive errors since the device was opened.
struct LineCounts
{
    int cts = 0;
    int dsr = 0;
    int ring = 0;
    int cd = 0;
    int frame = 0;
    int overrun = 0;
    int parity = 0;
    int brk = 0;
};

// The event codes for the counters that grew from one reading to the next: one event per
// kind, however many times it happened in between. Receive errors in the order Break, Frame,
// Overrun, RxParity; modem lines in the order CTS, DSR, CD, Ring.
QList<int> errorEvents(const LineCounts &before, const LineCounts &after);
QList<int> lineStateEvents(const LineCounts &before, const LineCounts &after);
// The same from the modem-line state (TIOCM_ bits), for drivers that can wait for a change
// but keep no counters.
QList<int> lineStateEvents(int linesBefore, int linesAfter);

// Where the serial control reads an open device's counters and waits for its modem lines.
// The kernel's is the real one; tests give their own, since a pty has none of this.
class LineCounterSource
{
public:
    enum class Wait { Changed, Interrupted, Unsupported };

    virtual ~LineCounterSource() = default;
    // Nothing when the driver keeps no counters (a pty, several USB adapters).
    virtual std::optional<LineCounts> counts(int fd) = 0;
    // The modem lines as TIOCM_ bits; nothing when the driver cannot tell.
    virtual std::optional<int> modemLines(int fd) = 0;
    // Sleeps until CTS, DSR, CD or RI changes. Runs on the watcher's own thread.
    virtual Wait waitForLineChange(int fd) = 0;
    // Ends a waitForLineChange() on that thread, or the next one it begins.
    virtual void interrupt(std::thread &waiter) = 0;

    static std::unique_ptr<LineCounterSource> kernel();
};

// A thread that sleeps in the kernel until a modem line of the device changes and hands the
// line-state events to onEvents, on its own thread; the receiver passes them on to its
// thread. When the driver cannot wait for modem lines the thread simply ends.
class ModemLineWatcher
{
public:
    ModemLineWatcher(LineCounterSource &source, int fd, std::function<void(const QList<int> &)> onEvents);
    // Returns once the thread has ended.
    ~ModemLineWatcher();

private:
    void run();

    LineCounterSource &m_source;
    int m_fd;
    std::function<void(const QList<int> &)> m_onEvents;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace orvane
