/*
 * Formats bytes as upper-case hexadecimal for the traces; the two trace forms differ only in
 * whether each byte's space comes after it or before it.
 */
#include "protocol/hex.h"

namespace orvane::protocol {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void appendHex(std::string &text, std::uint8_t b)
{
    // High nibble first, then the low one: 0x0A gives "0A".
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
}

} // namespace

std::string hexByte(std::uint8_t b)
{
    std::string text;
    appendHex(text, b);
    return text;
}

std::string commandTrace(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // Three characters per byte, the space included.
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        appendHex(text, b);
        text += ' ';
    }
    return text;
}

std::string receiveTrace(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        text += ' ';
        appendHex(text, b);
    }
    return text;
}

} // namespace orvane::protocol
