#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvane::protocol {

// CRC-16/MODBUS: width 16, polynomial 0x8005 reflected (0xA001), initial value 0xFFFF,
// input and output reflected, no final XOR. Check value of "123456789" is 0x4B37.
// On the wire the low-order byte goes first.
std::uint16_t crcOf(std::span<const std::uint8_t> bytes);

// Appends the CRC of everything in the frame, low-order byte first.
void appendCrc(std::vector<std::uint8_t> &frame);

// True when the last two bytes are the CRC of the bytes before them (at least one of them).
bool crcMatches(std::span<const std::uint8_t> frameWithCrc);

} // namespace orvane::protocol
