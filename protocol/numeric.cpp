#include "protocol/numeric.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace orvane::protocol {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Checks the shape only; the caller then converts the part after the sign.
bool hasNumericShape(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (isDigit(s[i]))
            ++digits;
        else if (s[i] == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        for (; i < s.size() && isDigit(s[i]); ++i)
            ++expDigits;
        if (expDigits == 0)
            return false;
    }
    return i == s.size();
}

} // namespace

std::optional<double> numericValue(std::string_view text)
{
    const std::string_view s = trimmed(text);
    if (!hasNumericShape(s))
        return std::nullopt;

    // strtod in the C locale, so that the point is the decimal point whatever the user's
    // locale says; the shape test above has already ruled out hex, inf and nan.
    const std::string copy(s);
    char *end = nullptr;
    errno = 0;
#ifdef _WIN32
    static const _locale_t cLocale = _create_locale(LC_ALL, "C");
    const double value = _strtod_l(copy.c_str(), &end, cLocale);
#else
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const double value = strtod_l(copy.c_str(), &end, cLocale);
#endif
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    // Overflow is not a number; underflow is a value of zero for every purpose here.
    if (!std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0))
        return std::nullopt;
    return value;
}

bool isNumeric(std::string_view text) { return numericValue(text).has_value(); }

std::optional<double> roundedDown(std::string_view text)
{
    const auto v = numericValue(text);
    if (!v)
        return std::nullopt;
    return std::floor(*v);
}

std::optional<double> roundedHalfEven(std::string_view text)
{
    const auto v = numericValue(text);
    if (!v)
        return std::nullopt;
    const double lower = std::floor(*v);
    const double diff = *v - lower;
    if (diff < 0.5)
        return lower;
    if (diff > 0.5)
        return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

std::optional<std::uint8_t> asByte(double whole)
{
    if (!(whole >= 0.0 && whole <= 255.0))
        return std::nullopt;
    return static_cast<std::uint8_t>(whole);
}

} // namespace orvane::protocol
