#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvane::protocol {

// Two upper-case hexadecimal digits, with a leading zero below 0x10.
std::string hexByte(std::uint8_t b);

// The command trace of a frame sent: two digits and a space per byte, the last one included
// ("02 03 00 00 00 08 44 3F ").
std::string commandTrace(std::span<const std::uint8_t> bytes);

// The receive trace: a space and two digits per byte, so it begins with a space and ends
// without one (" 01 03 10").
std::string receiveTrace(std::span<const std::uint8_t> bytes);

} // namespace orvane::protocol
