#pragma once

#include "modbus/protocol/frames.h"

#include <QString>

#include <cstdint>

namespace orvane {

struct WindowContext;

using protocol::Frame8;

// The CRC-16 over bytes 0 to j of the frame; leaves the byte sent first in HiByte and the
// byte sent second in LoByte. j = -1 covers nothing and gives FF FF.
void Crc16(WindowContext &w, const Frame8 &cmdstring, std::int16_t j);

// Two upper-case hexadecimal digits.
QString FormatHex(std::uint8_t bb);

// What both requests do alike.
// The receive settings, in order, each refusal passed over: waiting input discarded, a read
// takes the whole buffer as bytes, no receive event while the frame is built.
void prepareReceive(WindowContext &w);
// Crc16 over bytes 0 to 5, its two bytes into bytes 6 and 7.
void sealFrame(WindowContext &w, Frame8 &frame);
// The whole frame to the serial port control in one write.
bool sendFrame(WindowContext &w, const Frame8 &frame);

} // namespace orvane
