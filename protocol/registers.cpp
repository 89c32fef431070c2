#include "protocol/registers.h"

#include <charconv>
#include <cmath>

namespace orvane::protocol {

std::string valueText(double value)
{
    // A register's value is a whole number of hundredths: written from that number, which costs
    // a tenth of to_chars() on the double, and comes out the same (to_chars rounds the double,
    // which lies far closer to those hundredths than half of one).
    const double hundredths = value * 100;
    if (std::fabs(hundredths) < 1e9) {
        const long long whole = std::llround(hundredths);
        // A negative value that rounds to zero keeps its sign: "-0.00".
        if (std::fabs(hundredths - double(whole)) < 1e-6 && !(whole == 0 && std::signbit(value))) {
            char text[16];
            char *at = text + sizeof text;
            unsigned long long rest = whole < 0 ? 0ULL - static_cast<unsigned long long>(whole) : static_cast<unsigned long long>(whole);
            for (int digit = 0; digit < 3 || rest > 0; ++digit, rest /= 10) {
                if (digit == 2)
                    *--at = '.';
                *--at = char('0' + rest % 10);
            }
            if (whole < 0)
                *--at = '-';
            return std::string(at, text + sizeof text);
        }
    }
    // to_chars, unlike printf, never takes the decimal separator from the C locale.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

} // namespace orvane::protocol
