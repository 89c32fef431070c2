/*
 * Computes the CRC of a frame prefix into the window's state, and formats single bytes as hex.
 */
#include "modbus/exchange.h"

#include "protocol/crc.h"
#include "protocol/hex.h"

#include <algorithm>

namespace orvane {

void Crc16(ExchangeState &state, const Frame8 &cmdstring, std::int16_t j)
{
    // Bytes 0 to j are covered, capped at the frame's size: j = 5 covers six bytes, and a negative
    // j covers none.
    const std::size_t covered = j < 0 ? 0 : std::min<std::size_t>(std::size_t(j) + 1, cmdstring.size());
    const std::uint16_t crc = protocol::crcOf(std::span(cmdstring).first(covered));
    state.HiByte = crc & 0xFF;
    state.LoByte = static_cast<std::uint8_t>(crc >> 8);
}

QString FormatHex(std::uint8_t bb) { return QString::fromLatin1(protocol::hexByte(bb)); }

} // namespace orvane
