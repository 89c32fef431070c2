#include "recording/csv_format.h"

#include "modbus/readings.h"

#include <QStringList>

namespace orvane::csv {

QByteArray headerLine()
{
    static const QStringList headers{
        QStringLiteral("时间"),        QStringLiteral("设备地址"),
        QStringLiteral("1#温度(℃)"),   QStringLiteral("1#湿度(%RH)"),
        QStringLiteral("2#温度(℃)"),   QStringLiteral("2#湿度(%RH)"),
        QStringLiteral("3#温度(℃)"),   QStringLiteral("3#湿度(%RH)"),
        QStringLiteral("4#温度(℃)"),   QStringLiteral("4#湿度(%RH)"),
        QStringLiteral("故障数"),      QStringLiteral("状态"),
    };
    QByteArray line;
    for (const QString &h : headers) {
        if (!line.isEmpty())
            line += ',';
        line += field(h);
    }
    return line + "\r\n";
}

QByteArray row(const Reading &reading)
{
    QByteArray line = field(timeText(reading.time)) + ',' + QByteArray::number(reading.address);
    for (const std::optional<double> &value : reading.values) {
        line += ',';
        if (value)
            line += QByteArray::fromStdString(protocol::valueText(*value));
    }
    line += ',' + QByteArray::number(reading.faultMarks) + ',' + field(reading.status) + "\r\n";
    return line;
}

QString timeText(const QDateTime &time)
{
    QString text = time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
    if (text.endsWith(u'Z'))
        text.replace(text.size() - 1, 1, QStringLiteral("+00:00"));
    return text;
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
