/*
 * Queues each byte with the moment it came off the line; due() and take() release bytes in arrival
 * order at the first latency tick at or after that moment.
 */
#include "sim/burst.h"

#include <algorithm>

namespace orvane::sim {

void BurstDelivery::put(std::span<const std::uint8_t> bytes, Clock::time_point at)
{
    for (std::uint8_t b : bytes)
        m_bytes.emplace_back(at, b);
}

BurstDelivery::Clock::time_point BurstDelivery::tickAtOrAfter(Clock::time_point t) const
{
    if (m_latency.count() <= 0 || t <= m_epoch)
        return std::max(t, m_epoch);
    // Rounds up to a whole tick: with a latency of 4 ms, a byte 5 ms after the epoch gives 2 ticks
    // (8 ms), and one at exactly 8 ms stays at 8 ms.
    const auto ticks = (t - m_epoch + m_latency - std::chrono::nanoseconds(1)) / m_latency;
    return m_epoch + ticks * m_latency;
}

std::optional<BurstDelivery::Clock::time_point> BurstDelivery::due() const
{
    if (m_bytes.empty())
        return std::nullopt;
    return tickAtOrAfter(m_bytes.front().first);
}

Bytes BurstDelivery::take(Clock::time_point now)
{
    Bytes out;
    while (!m_bytes.empty() && tickAtOrAfter(m_bytes.front().first) <= now) {
        out.push_back(m_bytes.front().second);
        m_bytes.pop_front();
    }
    return out;
}

} // namespace orvane::sim
