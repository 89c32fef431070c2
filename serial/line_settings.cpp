/*
 * Converts between LineSettings and its comma-separated text, and works out how long bytes take on
 * the line. parseLineSettings checks each field strictly and fails on the first one that does not
 * fit. A text it accepts comes back out of text() in canonical form: "9600, n ,8,1" gives
 * "9600,N,8,1".
 */
#include "serial/line_settings.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace orvane {

namespace {

constexpr char kParities[] = "NEOMS";

bool isDecimal(const QString &text)
{
    return !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

QString LineSettings::text() const
{
    const QString stop = stopBits == StopBits::OneAndHalf ? QStringLiteral("1.5")
                         : stopBits == StopBits::Two      ? QStringLiteral("2")
                                                          : QStringLiteral("1");
    return QStringLiteral("%1,%2,%3,%4").arg(rate).arg(QChar::fromLatin1(parity)).arg(dataBits).arg(stop);
}

std::optional<LineSettings> parseLineSettings(const QString &text)
{
    const QStringList fields = text.split(u',');
    if (fields.size() != 4)
        return std::nullopt;

    LineSettings line;
    const QString rate = fields[0].trimmed();
    bool ok = false;
    line.rate = rate.toInt(&ok);
    // isDecimal rejects a sign or anything but digits; ok catches a rate too large for int, such
    // as 99999999999.
    if (!isDecimal(rate) || !ok || line.rate <= 0)
        return std::nullopt;

    const QString parity = fields[1].trimmed().toUpper();
    // Anything but a single character becomes '\0' and is refused, so "NO" and "" both fail.
    const char p = parity.size() == 1 ? parity[0].toLatin1() : '\0';
    if (p == '\0' || std::string_view(kParities).find(p) == std::string_view::npos)
        return std::nullopt;
    line.parity = p;

    const QString dataBits = fields[2].trimmed();
    line.dataBits = dataBits.toInt(&ok);
    // One character only, so "08" fails even though it reads as 8.
    if (dataBits.size() != 1 || !ok || line.dataBits < 5 || line.dataBits > 8)
        return std::nullopt;

    const QString stopBits = fields[3].trimmed();
    if (stopBits == u"1")
        line.stopBits = LineSettings::StopBits::One;
    else if (stopBits == u"1.5")
        line.stopBits = LineSettings::StopBits::OneAndHalf;
    else if (stopBits == u"2")
        line.stopBits = LineSettings::StopBits::Two;
    else
        return std::nullopt;
    return line;
}

QString settingsText(std::int32_t rate) { return LineSettings{.rate = rate}.text(); }

std::chrono::milliseconds lineTime(int bytes, std::int32_t rate)
{
    // Ten bits a byte: 10 bytes at 9600 bit/s is 10.42 ms, rounded up to 11. A rate of 0 or below
    // counts as 1 bit/s.
    const double ms = bytes * 10 * 1000.0 / std::max<std::int32_t>(rate, 1);
    return std::chrono::milliseconds(qint64(std::ceil(ms)));
}

} // namespace orvane
