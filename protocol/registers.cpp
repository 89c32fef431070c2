#include "protocol/registers.h"

#include <charconv>

namespace orvane::protocol {

std::string valueText(double value)
{
    // to_chars, unlike printf, never takes the decimal separator from the C locale.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

} // namespace orvane::protocol
