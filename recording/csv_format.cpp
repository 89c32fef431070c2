#include "recording/csv_format.h"

#include "modbus/readings.h"

#include <QStringList>

#include <cstdio>
#include <ctime>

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

QByteArray valueFields(const Reading &reading)
{
    QByteArray fields;
    for (const std::optional<double> &value : reading.values) {
        fields += ',';
        if (value)
            fields += QByteArray::fromStdString(protocol::valueText(*value));
    }
    return fields;
}

QByteArray row(const Reading &reading)
{
    QByteArray line;
    line.reserve(128);
    line += timeText(reading.time).toLatin1() + ',' + QByteArray::number(reading.address) + valueFields(reading);
    line += ',' + QByteArray::number(reading.faultMarks) + ',' + field(recordedStatusText(reading.status)) + "\r\n";
    return line;
}

QString timeText(const QDateTime &time)
{
    // The C library's local time: QDateTime's own conversion costs several times more, and
    // this runs once a poll.
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 wholeSeconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const std::time_t seconds = std::time_t(wholeSeconds);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &seconds) != 0)
        return {};
    // The local time read as if it were UTC is ahead of the moment by the offset.
    std::tm asUtc = local;
    const int offset = int(_mkgmtime(&asUtc) - seconds);
#else
    if (!localtime_r(&seconds, &local))
        return {};
    const int offset = int(local.tm_gmtoff);
#endif
    const int offsetMinutes = (offset < 0 ? -offset : offset) / 60 % (24 * 60);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  int(ms - wholeSeconds * 1000), offset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return QString::fromLatin1(text);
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
