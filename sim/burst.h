#pragma once

#include "protocol/frames.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>

namespace orvane::sim {

using protocol::Bytes;

// What a USB serial adapter hands its host: the bytes that came off the line gather in its
// buffer, and each tick of its latency timer hands over all that has come. So two frames often
// arrive in one read and one frame in several, whatever the gaps on the line were. With a
// latency of 0 each byte is handed over as it comes.
class BurstDelivery
{
public:
    using Clock = std::chrono::steady_clock;

    // The timer ticks at epoch + k * latency.
    BurstDelivery(std::chrono::nanoseconds latency, Clock::time_point epoch)
        : m_latency(latency), m_epoch(epoch)
    {
    }

    // Bytes whose last bit came off the line at `at`; times do not go back.
    void put(std::span<const std::uint8_t> bytes, Clock::time_point at);

    // When the next burst is handed over: the first tick at or after the first byte gathered.
    std::optional<Clock::time_point> due() const;

    // The bytes handed over by `now`: all that came at or before the last tick. Empty before
    // due().
    Bytes take(Clock::time_point now);

    bool empty() const { return m_bytes.empty(); }

private:
    Clock::time_point tickAtOrAfter(Clock::time_point t) const;

    std::chrono::nanoseconds m_latency;
    Clock::time_point m_epoch;
    std::deque<std::pair<Clock::time_point, std::uint8_t>> m_bytes;
};

} // namespace orvane::sim
