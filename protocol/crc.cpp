/*
 * Computes the Modbus RTU CRC-16: it starts at FFFF and, for each bit, shifts right, applying the
 * reflected polynomial A001 when the dropped bit is 1. appendCrc puts the low byte of the CRC on
 * the frame first.
 */
#include "protocol/crc.h"

namespace orvane::protocol {

std::uint16_t crcOf(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void appendCrc(std::vector<std::uint8_t> &frame)
{
    const std::uint16_t crc = crcOf(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool crcMatches(std::span<const std::uint8_t> frameWithCrc)
{
    // A frame needs at least one byte before its two CRC bytes.
    if (frameWithCrc.size() < 3)
        return false;
    const std::size_t n = frameWithCrc.size() - 2;
    const std::uint16_t crc = crcOf(frameWithCrc.first(n));
    return frameWithCrc[n] == (crc & 0xFF) && frameWithCrc[n + 1] == (crc >> 8);
}

} // namespace orvane::protocol
