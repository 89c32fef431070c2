#include "recording/csv_format.h"

#include "modbus/readings.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>

namespace orvane::csv {

const QStringList &valueHeaders()
{
    static const QStringList headers{
        QStringLiteral("1#温度(℃)"),   QStringLiteral("1#湿度(%RH)"),
        QStringLiteral("2#温度(℃)"),   QStringLiteral("2#湿度(%RH)"),
        QStringLiteral("3#温度(℃)"),   QStringLiteral("3#湿度(%RH)"),
        QStringLiteral("4#温度(℃)"),   QStringLiteral("4#湿度(%RH)"),
    };
    return headers;
}

QByteArray line(const QStringList &headers)
{
    QByteArray line;
    for (const QString &h : headers) {
        if (!line.isEmpty())
            line += ',';
        line += field(h);
    }
    return line + "\r\n";
}

QByteArray headerLine()
{
    return line(QStringList{QStringLiteral("时间"), QStringLiteral("设备地址")} + valueHeaders()
                + QStringList{QStringLiteral("故障数"), QStringLiteral("状态")});
}

namespace {

void appendNumber(QByteArray &to, long long n)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    to.append(digits, end - digits);
}

// The text of timeText() into `text`, which it fills from the start; returns its length, 0 when
// the C library cannot tell the local time.
int timeChars(char (&text)[64], const QDateTime &time)
{
    // The C library's local time: QDateTime's own conversion costs several times more, and
    // this runs once a poll.
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 wholeSeconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const std::time_t seconds = std::time_t(wholeSeconds);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &seconds) != 0)
        return 0;
    // The local time read as if it were UTC is ahead of the moment by the offset.
    std::tm asUtc = local;
    const int offset = int(_mkgmtime(&asUtc) - seconds);
#else
    if (!localtime_r(&seconds, &local))
        return 0;
    const int offset = int(local.tm_gmtoff);
#endif
    const int offsetMinutes = (offset < 0 ? -offset : offset) / 60 % (24 * 60);
    const int year = local.tm_year + 1900;
    const int milliseconds = int(ms - wholeSeconds * 1000);
    const char sign = offset < 0 ? '-' : '+';
    if (year < 0 || year > 9999) {
        const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", year,
                                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                    milliseconds, sign, offsetMinutes / 60, offsetMinutes % 60);
        return std::clamp(n, 0, int(sizeof text) - 1);
    }
    // The usual years digit by digit: snprintf() took a third of a poll's formatting.
    char *at = text;
    const auto put = [&at](int value, int width, char after) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            at[i] = char('0' + value % 10);
        at += width;
        if (after)
            *at++ = after;
    };
    put(year, 4, '-');
    put(local.tm_mon + 1, 2, '-');
    put(local.tm_mday, 2, 'T');
    put(local.tm_hour, 2, ':');
    put(local.tm_min, 2, ':');
    put(local.tm_sec, 2, '.');
    put(milliseconds, 3, sign);
    put(offsetMinutes / 60, 2, ':');
    put(offsetMinutes % 60, 2, 0);
    *at = 0;
    return int(at - text);
}

} // namespace

void appendValueFields(QByteArray &to, const Reading &reading)
{
    for (const std::optional<double> &value : reading.values) {
        to += ',';
        if (value) {
            // Short enough to stay within the string itself: no allocation.
            const std::string text = protocol::valueText(*value);
            to.append(text.data(), qsizetype(text.size()));
        }
    }
}

QByteArray valueFields(const Reading &reading)
{
    QByteArray fields;
    appendValueFields(fields, reading);
    return fields;
}

void appendRow(QByteArray &to, const Reading &reading)
{
    char time[64];
    to.append(time, timeChars(time, reading.time));
    to += ',';
    appendNumber(to, reading.address);
    appendValueFields(to, reading);
    to += ',';
    appendNumber(to, reading.faultMarks);
    to += ',';
    if (!reading.answered())
        to += field(recordedStatusText(reading.status));
    to += "\r\n";
}

QByteArray row(const Reading &reading)
{
    QByteArray line;
    line.reserve(128);
    appendRow(line, reading);
    return line;
}

QString timeText(const QDateTime &time)
{
    char text[64];
    return QString::fromLatin1(text, timeChars(text, time));
}

QByteArray field(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

} // namespace orvane::csv
