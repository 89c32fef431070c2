#pragma once

#include "protocol/crc.h"
#include "protocol/frames.h"

#include <QByteArray>

#include <span>

namespace orvane::test {

inline std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

inline QByteArray toByteArray(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// The bytes with their CRC-16 behind them, low-order byte first, as a frame goes on the line.
inline QByteArray withCrc(const QByteArray &bytes)
{
    protocol::Bytes frame(bytes.begin(), bytes.end());
    protocol::appendCrc(frame);
    return toByteArray(frame);
}
// The same for a frame written in hex: withCrc("010300000008").
inline QByteArray withCrc(const char *hex) { return withCrc(QByteArray::fromHex(hex)); }

inline bool crcOk(const QByteArray &frame) { return protocol::crcMatches(bytesOf(frame)); }

} // namespace orvane::test
