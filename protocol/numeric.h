#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::protocol {

// The numeric test of the request boxes: blanks (spaces, tabs) around the text are ignored,
// then an optional sign, digits with at most one decimal point ('.', whatever the locale),
// and an optional exponent (e or E, optional sign, digits). At least one digit is needed
// before the exponent. A text whose value does not fit a double (1E999) is not numeric,
// so that every text that passes also converts.
bool isNumeric(std::string_view text);

// The value of a numeric text; empty when isNumeric() is false.
std::optional<double> numericValue(std::string_view text);

// Whole number by rounding down: 1.9 gives 1, -0.5 gives -1.
std::optional<double> roundedDown(std::string_view text);

// Whole number by rounding to the nearest, a value exactly halfway going to the even
// neighbour: 2.5 gives 2, 3.5 gives 4, -0.5 gives -0.
std::optional<double> roundedHalfEven(std::string_view text);

// A whole number that fits a byte, or empty when it lies outside 0 to 255.
std::optional<std::uint8_t> asByte(double whole);

} // namespace orvane::protocol
