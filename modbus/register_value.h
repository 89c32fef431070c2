#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// A register holds a signed value in hundredths, high-order byte first: values above 20000
// stand for negative values, and 65535 marks a faulty channel.
inline constexpr std::uint16_t kFaultRegister = 0xFFFF;

// The value to show, or empty for the fault mark.
inline std::optional<double> registerValue(std::uint8_t high, std::uint8_t low)
{
    const std::int32_t raw = high * 256 + low;
    if (raw == kFaultRegister)
        return std::nullopt;
    if (raw > 20000)
        return (raw - 65536) / 100.0;
    return raw / 100.0;
}

} // namespace orvane
