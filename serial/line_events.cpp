/*
 * Turns driver counter readings and modem-line bits into event codes, and runs a watcher thread
 * that sleeps until a modem line changes. ModemLineWatcher starts its thread in the constructor.
 * run() takes a first reading, then loops: it waits through the LineCounterSource, reads again,
 * compares with the last reading and hands any events to the callback. On Linux KernelCounters is
 * that source, backed by ioctls on the descriptor and woken out of its wait by a real-time signal.
 * The destructor repeats that signal until run() reports it has ended, then joins.
 */
#include "serial/line_events.h"

#include "serial/byte_line.h"

#include <chrono>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>
#endif

namespace orvane {

namespace {

// Adds the code once when the field differs between the two readings, by any amount: frame going
// from 3 to 7 gives a single Frame event.
template <typename Field>
void grew(QList<int> &events, const LineCounts &before, const LineCounts &after, Field field, int code)
{
    if (after.*field != before.*field)
        events << code;
}

#ifdef Q_OS_LINUX
// Sent to the watcher thread to end its TIOCMIWAIT; the handler does nothing, and without
// SA_RESTART the ioctl returns with EINTR.
int wakeSignal() { return SIGRTMIN + 4; }

void installWakeHandler()
{
    // The handler is process-wide, so it is installed once however many watchers are made.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action{};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(wakeSignal(), &action, nullptr);
    });
}

class KernelCounters final : public LineCounterSource
{
public:
    KernelCounters() { installWakeHandler(); }

    std::optional<LineCounts> counts(int fd) override
    {
        serial_icounter_struct c{};
        if (::ioctl(fd, TIOCGICOUNT, &c) != 0)
            return std::nullopt;
        // Initialised in LineCounts' field order (cts, dsr, ring, cd, then the errors), so rng
        // must come third and dcd fourth.
        return LineCounts{c.cts, c.dsr, c.rng, c.dcd, c.frame, c.overrun, c.parity, c.brk};
    }

    std::optional<int> modemLines(int fd) override
    {
        int lines = 0;
        if (::ioctl(fd, TIOCMGET, &lines) != 0)
            return std::nullopt;
        return lines;
    }

    Wait waitForLineChange(int fd) override
    {
        if (::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG) == 0)
            return Wait::Changed;
        return errno == EINTR ? Wait::Interrupted : Wait::Unsupported;
    }

    void interrupt(std::thread &waiter) override { ::pthread_kill(waiter.native_handle(), wakeSignal()); }
};
#endif

} // namespace

QList<int> errorEvents(const LineCounts &before, const LineCounts &after)
{
    QList<int> events;
    grew(events, before, after, &LineCounts::brk, CommEvents::Break);
    grew(events, before, after, &LineCounts::frame, CommEvents::Frame);
    grew(events, before, after, &LineCounts::overrun, CommEvents::Overrun);
    grew(events, before, after, &LineCounts::parity, CommEvents::RxParity);
    return events;
}

QList<int> lineStateEvents(const LineCounts &before, const LineCounts &after)
{
    QList<int> events;
    grew(events, before, after, &LineCounts::cts, CommEvents::Cts);
    grew(events, before, after, &LineCounts::dsr, CommEvents::Dsr);
    grew(events, before, after, &LineCounts::cd, CommEvents::Cd);
    grew(events, before, after, &LineCounts::ring, CommEvents::Ring);
    return events;
}

QList<int> lineStateEvents(int linesBefore, int linesAfter)
{
    QList<int> events;
#ifdef Q_OS_LINUX
    // XOR leaves exactly the bits that differ, so a line that rose and one that fell both give an
    // event, in the CTS, DSR, CD, Ring order of the table.
    const int changed = linesBefore ^ linesAfter;
    const std::pair<int, int> lines[] = {
        {TIOCM_CTS, CommEvents::Cts}, {TIOCM_DSR, CommEvents::Dsr}, {TIOCM_CD, CommEvents::Cd}, {TIOCM_RNG, CommEvents::Ring}};
    for (const auto &[bit, code] : lines) {
        if (changed & bit)
            events << code;
    }
#else
    // Without the TIOCM_ bits no change can be told here, and the list stays empty.
    Q_UNUSED(linesBefore);
    Q_UNUSED(linesAfter);
#endif
    return events;
}

std::unique_ptr<LineCounterSource> LineCounterSource::kernel()
{
#ifdef Q_OS_LINUX
    return std::make_unique<KernelCounters>();
#else
    return nullptr;
#endif
}

// m_thread is the last member, so every other member is set up before run() starts on the new
// thread.
ModemLineWatcher::ModemLineWatcher(LineCounterSource &source, int fd, std::function<void(const QList<int> &)> onEvents)
    : m_source(source), m_fd(fd), m_onEvents(std::move(onEvents)), m_thread([this] { run(); })
{
}

ModemLineWatcher::~ModemLineWatcher()
{
    m_stop = true;
    std::unique_lock lock(m_mutex);
    // The wake-up may come just before the thread enters its wait, so it is repeated until the
    // thread is seen to end.
    while (!m_done) {
        lock.unlock();
        m_source.interrupt(m_thread);
        lock.lock();
        // The short timed wait bounds how long a wake-up that landed before the ioctl goes
        // unanswered. m_done is read under m_mutex, which run() holds while setting it.
        m_ended.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_done; });
    }
    lock.unlock();
    m_thread.join();
}

void ModemLineWatcher::run()
{
#ifdef Q_OS_LINUX
    // Signals meant for the program (SIGTERM and the like) go to its other threads.
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, wakeSignal());
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
#endif
    // These first readings are the base the first change is compared against; either may be empty
    // when the driver cannot give it.
    std::optional<LineCounts> counts = m_source.counts(m_fd);
    std::optional<int> lines = m_source.modemLines(m_fd);
    while (!m_stop) {
        const LineCounterSource::Wait wait = m_source.waitForLineChange(m_fd);
        if (wait == LineCounterSource::Wait::Unsupported)
            break;
        if (wait == LineCounterSource::Wait::Interrupted)
            continue;
        // Counters tell of every change, a short pulse of RI included; the line state is what
        // is left where the driver keeps no counters.
        const std::optional<LineCounts> nowCounts = m_source.counts(m_fd);
        const std::optional<int> nowLines = m_source.modemLines(m_fd);
        QList<int> events;
        if (counts && nowCounts)
            events = lineStateEvents(*counts, *nowCounts);
        else if (lines && nowLines)
            events = lineStateEvents(*lines, *nowLines);
        // The new readings become the base even when empty, so after a failed read no events are
        // told until two good readings follow in a row.
        counts = nowCounts;
        lines = nowLines;
        // Events found after a stop was asked are dropped, so onEvents is not called while the
        // destructor tears down.
        if (!events.isEmpty() && !m_stop)
            m_onEvents(events);
    }
    // Also reached when the driver cannot wait, which lets the destructor's loop finish at once.
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_ended.notify_all();
}

} // namespace orvane
