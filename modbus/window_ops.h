#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QLineEdit;

namespace orvane {

struct WindowContext;

using Frame8 = std::array<std::uint8_t, 8>;

// The CRC-16 over bytes 0 to j of the frame; leaves the byte sent first in HiByte and the
// byte sent second in LoByte. j = -1 covers nothing and gives FF FF.
void Crc16(WindowContext &w, const Frame8 &cmdstring, std::int16_t j);

// Two upper-case hexadecimal digits.
QString FormatHex(std::uint8_t bb);

// The numeric test and the two conversions, on a box's text.
bool isNumericText(const QString &text);
std::optional<double> roundedDown(const QString &text);
std::optional<double> roundedHalfEven(const QString &text);

// The receive settings of both requests, in order, each refusal passed over: waiting input
// discarded, a read takes the whole buffer as bytes, no receive event while the frame is built.
void prepareReceive(WindowContext &w);

// Crc16 over bytes 0 to 5, its two bytes into bytes 6 and 7.
void sealFrame(WindowContext &w, Frame8 &frame);

// The whole frame to the serial port control in one write.
bool sendFrame(WindowContext &w, const Frame8 &frame);

// The command trace: two digits and a space per byte, the last one included.
QString commandTrace(const Frame8 &frame);

// Turns the text of all eight value boxes red, in index order.
void paintValueBoxesRed(WindowContext &w);

// The value box of that index, or nullptr outside 0 to 7.
QLineEdit *valueBox(WindowContext &w, long long index);

} // namespace orvane
