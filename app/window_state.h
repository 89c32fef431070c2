#pragma once

#include <QString>

#include <cstdint>

namespace orvane {

// VB's True in a 16-bit Boolean.
inline constexpr std::int16_t kTrue = -1;
inline constexpr std::int16_t kFalse = 0;

// The variables through which all handlers of the window meet, in the order the window
// declares them. All zero or empty when the window is created.
struct WindowState
{
    std::int16_t CommNum = 0;      // serial port number, 1 is COM1
    std::int32_t CommRate = 0;     // baud rate in bit/s
    std::int32_t HiByte = 0;       // low-order byte of the last CRC-16, sent first
    std::uint8_t LoByte = 0;       // high-order byte of the last CRC-16, sent second
    std::int16_t PortReady = kFalse; // a port was chosen and opening it attempted
    QString CmdText;               // hex trace of the last frame sent
    std::int16_t ReplyMode = 0;    // 1 register read, 5 address query
    std::int16_t ReplyLength = 0;  // expected reply length in bytes
    std::int32_t EventCount = 0;   // serial event counter shown in lblErrCounter
};

} // namespace orvane
