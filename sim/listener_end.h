#pragma once

#include "sim/burst.h"
#include "sim/pty.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <span>

namespace orvane::sim {

// The third end of a line, where a listener hears the master and the modules alike through a USB
// adapter of its own (bursts every latency period). The line is at `baud`; a listener set to
// another rate or framing hears noise instead, as it would on a real line. A listener sends
// nothing: what it writes is reported on stderr and goes nowhere.
class ListenerEnd
{
public:
    using Clock = BurstDelivery::Clock;

    ListenerEnd(int fd, int baud, std::chrono::nanoseconds latency, Clock::time_point epoch);

    // Bytes whose last bit was on the line at `at`.
    void put(std::span<const std::uint8_t> bytes, Clock::time_point at) { m_burst.put(bytes, at); }

    // When service() has the next burst to hand over.
    std::optional<Clock::time_point> due() const { return m_burst.due(); }
    // The device has not taken all that was handed to it: wait until it can take more.
    bool waiting() const { return m_out.waiting(); }
    // Everything put has been handed over and taken by the device.
    bool idle() const { return m_burst.empty() && !m_out.waiting(); }

    // Hands over what is due by `now`, and what the device could not take before.
    void service(Clock::time_point now);
    // The listener wrote something: reported, never passed on. False when its end has closed
    // (a TCP client gone; a pseudo-terminal's stays open here).
    bool readable();

    int fd() const { return m_out.fd(); }

private:
    int m_baud;
    BurstDelivery m_burst;
    Outlet m_out;
    std::minstd_rand m_noise;
    bool m_noisy = false;  // the listener was last heard at another rate
};

} // namespace orvane::sim
