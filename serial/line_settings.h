#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane {

// How the line is run: rate, parity, data bits and stop bits, as the serial control's settings
// text gives them ("9600,N,8,1").
struct LineSettings
{
    enum class StopBits { One, OneAndHalf, Two };

    std::int32_t rate = 9600;
    char parity = 'N';   // one of N E O M S
    int dataBits = 8;    // 5 to 8
    StopBits stopBits = StopBits::One;

    // "rate,parity,databits,stopbits" with the parity upper-case: "19200,E,7,2".
    QString text() const;
    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// Reads a settings text: four fields separated by commas, blanks around each ignored; the rate
// a positive decimal number without a sign, the parity one of N E O M S in either case, 5 to 8
// data bits, stop bits 1, 1.5 or 2. Empty for anything else.
std::optional<LineSettings> parseLineSettings(const QString &text);

// The settings text the window gives the control for a rate: no parity, 8 data bits, 1 stop
// bit ("9600,N,8,1").
QString settingsText(std::int32_t rate);

// How long `bytes` bytes take on the line at `rate` bit/s, ten bits a byte (start, eight data,
// stop), rounded up to the millisecond.
std::chrono::milliseconds lineTime(int bytes, std::int32_t rate);

} // namespace orvane
