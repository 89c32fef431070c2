#pragma once

#include <cstdint>

namespace orvane {

// VB's True in a 16-bit Boolean.
inline constexpr std::int16_t kTrue = -1;
inline constexpr std::int16_t kFalse = 0;

// The window's variables of the serial link, all zero when the window is created.
struct LinkState
{
    std::int16_t CommNum = 0;        // serial port number, 1 is COM1
    std::int32_t CommRate = 0;       // baud rate in bit/s
    std::int16_t PortReady = kFalse; // a port was chosen and opening it attempted
};

} // namespace orvane
