/*
 * Turns one byte into its hexadecimal text through a digit table.
 */
#include "modbus/hex_text.h"

namespace orvane {

std::string formatHex(std::uint8_t b)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // The high nibble picks the first digit, the low nibble the second: 0x3C gives "3C".
    return {digits[b >> 4], digits[b & 0x0F]};
}

} // namespace orvane
