/*
 * Runs the --relay line as one poll loop over a signal descriptor and the master sides of three
 * pseudo-terminals. Bytes read from the master's end are written to the slave's end and back the
 * other way, and each read is also handed to the listener end with the time it came, which it
 * releases later in bursts. Bytes an end did not take wait in its Outlet until a later round
 * drains them.
 */
#include "sim/relay.h"

#include "protocol/hex.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <poll.h>
#include <unistd.h>

namespace orvane::sim {

Relay::Relay(const Options &options, int masterEnd, int slaveEnd, int listenerEnd)
    : m_log(options.verbose)
    , m_master(masterEnd)
    , m_slave(slaveEnd)
    , m_listener(listenerEnd, options.baud, std::chrono::milliseconds(options.latencyMs), m_log.started())
{
}

bool Relay::run(int signalFd)
{
    // Asks for POLLOUT only while bytes wait, since an idle writable descriptor would wake the
    // loop at once every round.
    const auto events = [](bool waiting) { return short(POLLIN | (waiting ? POLLOUT : 0)); };
    for (;;) {
        timespec timeout{};
        // With no burst due the poll waits with no timeout, for input alone.
        const auto due = m_listener.due();
        if (due) {
            // A time already past becomes zero so ppoll returns at once; 2.5 ms left gives tv_sec
            // 0 and tv_nsec 2500000.
            const auto wait = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds::zero(),
                                                                 *due - ListenerEnd::Clock::now());
            timeout.tv_sec = time_t(wait.count() / 1'000'000'000);
            timeout.tv_nsec = long(wait.count() % 1'000'000'000);
        }
        pollfd fds[4] = {{signalFd, POLLIN, 0},
                         {m_master.fd(), events(m_master.waiting()), 0},
                         {m_slave.fd(), events(m_slave.waiting()), 0},
                         {m_listener.fd(), events(m_listener.waiting()), 0}};
        // An interrupted poll goes on to the checks and round again.
        if (::ppoll(fds, 4, due ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
            std::perror("orvane-sim: poll");
            return false;
        }
        // A signal ends the run before anything else read in the same round is passed on.
        if (fds[0].revents & POLLIN)
            return true;
        if (fds[1].revents & POLLIN)
            pass(m_master, m_slave, "master");
        if (fds[2].revents & POLLIN)
            pass(m_slave, m_master, "slave");
        if (fds[3].revents & POLLIN)
            m_listener.readable();
        // Drained every round, whether or not POLLOUT was reported, and the listener is given the
        // current time so a due burst goes out.
        m_master.drain();
        m_slave.drain();
        m_listener.service(ListenerEnd::Clock::now());
    }
}

void Relay::pass(Outlet &from, Outlet &to, const char *who)
{
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(from.fd(), buffer, sizeof buffer);
    // End of file or a failed read passes nothing; the loop goes on.
    if (n <= 0)
        return;
    const std::span<const std::uint8_t> bytes(buffer, std::size_t(n));
    m_log(who + protocol::receiveTrace(bytes));
    if (const std::size_t dropped = to.send(bytes))
        std::fprintf(stderr, "orvane-sim: %zu bytes of the %s lost: the other end does not read them\n", dropped, who);
    // The listener sees the bytes only after the other end was offered them, in the order they
    // came.
    m_listener.put(bytes, ListenerEnd::Clock::now());
}

} // namespace orvane::sim
