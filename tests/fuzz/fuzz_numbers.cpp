// The numeric test and the conversions on arbitrary text: whatever passes the test converts,
// the rounded results are whole and lie where they must, and the value agrees with an
// independent parser.

#include "fuzz_check.h"
#include "protocol/numeric.h"

#include <QString>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

using namespace orvane::protocol;

namespace {

bool isWhole(double x) { return std::isfinite(x) && std::floor(x) == x; }

std::string_view withoutBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool onlyDecimalChars(std::string_view s)
{
    for (char c : s)
        if (c == '\0' || !std::strchr("0123456789+-.eE", c))
            return false;
    return !s.empty();
}

// std::from_chars reads the same grammar as strtod in the C locale but for a leading '+',
// and does it without locale or errno, so it is a second opinion on the value.
struct Parsed
{
    bool whole = false;     // the entire text was read
    std::errc ec{};
    double value = 0;
};

Parsed fromChars(std::string_view s)
{
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-'))
            return {};
    }
    Parsed p;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), p.value);
    p.ec = ec;
    p.whole = ptr == s.data() + s.size() && !s.empty();
    return p;
}

void checkConversions(std::string_view text)
{
    const std::optional<double> value = numericValue(text);
    const std::optional<double> down = roundedDown(text);
    const std::optional<double> even = roundedHalfEven(text);
    FUZZ_CHECK(isNumeric(text) == value.has_value());
    FUZZ_CHECK(down.has_value() == value.has_value());
    FUZZ_CHECK(even.has_value() == value.has_value());

    const std::string_view core = withoutBlanks(text);
    const Parsed other = fromChars(core);
    if (!value) {
        // Nothing that reads as a finite decimal number in full is refused.
        FUZZ_CHECK(!(onlyDecimalChars(core) && other.whole && other.ec == std::errc{}
                     && std::isfinite(other.value)
                     && (other.value == 0 || std::fabs(other.value) >= DBL_MIN)));
        return;
    }

    const double v = *value;
    FUZZ_CHECK(std::isfinite(v));
    FUZZ_CHECK(onlyDecimalChars(core));
    FUZZ_CHECK(other.whole);
    if (other.ec == std::errc{})
        FUZZ_CHECK(other.value == v);
    else
        FUZZ_CHECK(std::fabs(v) < DBL_MIN);  // underflow reads as (nearly) zero

    FUZZ_CHECK(isWhole(*down));
    FUZZ_CHECK(*down <= v);
    FUZZ_CHECK(*down == v || v < *down + 1.0);

    FUZZ_CHECK(isWhole(*even));
    FUZZ_CHECK(std::fabs(*even - v) <= 0.5);
    if (std::fabs(*even - v) == 0.5)
        FUZZ_CHECK(std::fmod(*even, 2.0) == 0.0);

    const std::optional<std::uint8_t> byte = asByte(*down);
    FUZZ_CHECK(byte.has_value() == (*down >= 0 && *down <= 255));
    if (byte)
        FUZZ_CHECK(double(*byte) == *down);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    checkConversions(text);

    // The window's boxes reach the same test through QString and back to UTF-8; no character
    // outside ASCII may turn a refused text into a number or the other way round.
    const std::string boxText = QString::fromUtf8(text.data(), qsizetype(text.size())).toStdString();
    FUZZ_CHECK(isNumeric(boxText) == isNumeric(text));
    FUZZ_CHECK(roundedDown(boxText) == roundedDown(text));
    FUZZ_CHECK(roundedHalfEven(boxText) == roundedHalfEven(text));
    return 0;
}
