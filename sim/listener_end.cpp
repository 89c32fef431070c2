/*
 * Hands each due burst to the listener's device, swapping its bytes for pseudo-random ones while
 * the device's settings differ from the simulated rate; what the listener writes is reported,
 * never forwarded.
 */
#include "sim/listener_end.h"

#include "protocol/hex.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace orvane::sim {

ListenerEnd::ListenerEnd(int fd, int baud, std::chrono::nanoseconds latency, Clock::time_point epoch)
    : m_baud(baud), m_burst(latency, epoch), m_out(fd)
{
}

void ListenerEnd::service(Clock::time_point now)
{
    Bytes burst = m_burst.take(now);
    if (!burst.empty()) {
        const bool noisy = !lineMatches(m_out.fd(), m_baud);
        // Logs only a change of state, so a mismatched listener is reported once rather than on
        // every burst.
        if (noisy != m_noisy)
            std::fprintf(stderr, noisy ? "orvane-sim: the listening end is not at %d 8N1: it hears noise\n"
                                       : "orvane-sim: the listening end is at %d 8N1 again\n",
                         m_baud);
        m_noisy = noisy;
        if (noisy)
            for (std::uint8_t &b : burst)
                b = std::uint8_t(m_noise());
        if (const std::size_t dropped = m_out.send(burst))
            std::fprintf(stderr, "orvane-sim: the listening end reads too slowly: %zu bytes lost\n", dropped);
        return;
    }
    // With nothing newly due, still pushes on what the device could not take before.
    m_out.drain();
}

bool ListenerEnd::readable()
{
    std::uint8_t buffer[512];
    const ssize_t n = ::read(m_out.fd(), buffer, sizeof buffer);
    if (n > 0)
        std::fprintf(stderr, "orvane-sim: the listening end wrote %zd bytes, kept off the line:%s\n", n,
                     protocol::receiveTrace(std::span(buffer, std::size_t(n))).c_str());
    // EAGAIN or EINTR means nothing to read yet, so the end counts as open; a read of 0 or any
    // other error counts as closed.
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

} // namespace orvane::sim
