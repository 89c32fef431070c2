#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::protocol {

// The module's registers: 24 of them, and a read asks for 1 to 24. Registers 2c and 2c + 1
// hold the temperature and the humidity of channel c + 1 (c = 0 to 3).
inline constexpr int kRegisterCount = 24;
inline constexpr int kChannelCount = 4;
inline constexpr int kValueCount = 2 * kChannelCount;

// A register holds a signed value in hundredths, high-order byte first: values above 20000
// stand for negative values, and 65535 marks a faulty channel.
inline constexpr std::uint16_t kFaultMark = 0xFFFF;
inline constexpr std::uint16_t kLargestPositive = 20000;

// Two bytes as one 16-bit word, high-order byte first, as MODBUS sends every word.
inline constexpr std::uint16_t wordOf(std::uint8_t high, std::uint8_t low)
{
    return static_cast<std::uint16_t>(high << 8 | low);
}

// The value to show, or empty for the fault mark.
inline std::optional<double> registerValue(std::uint8_t high, std::uint8_t low)
{
    const std::int32_t raw = wordOf(high, low);
    if (raw == kFaultMark)
        return std::nullopt;
    if (raw > kLargestPositive)
        return (raw - 65536) / 100.0;
    return raw / 100.0;
}

// A value as "#0.00" shows it with a point for the decimal separator: ASCII digits, at least one
// before the point, two after it, a hyphen-minus before a negative value ("25.00", "-1.00").
std::string valueText(double value);

} // namespace orvane::protocol
