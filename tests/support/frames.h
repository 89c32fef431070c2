#pragma once

#include "modbus/crc16.h"

#include <QByteArray>

#include <vector>

namespace orvane::test {

// The bytes with their CRC-16 behind them, low-order byte first, as a frame goes on the line.
inline QByteArray withCrc(const QByteArray &bytes)
{
    std::vector<std::uint8_t> frame(bytes.begin(), bytes.end());
    appendCrc(frame);
    return QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size()));
}

} // namespace orvane::test
