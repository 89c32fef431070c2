#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Two upper-case hexadecimal digits, with a leading zero below 0x10.
std::string formatHex(std::uint8_t b);

} // namespace orvane
