#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace orvane {

struct Reading;

// The record of readings as CSV (RFC 4180): UTF-8, CR LF after every line, a field quoted
// only when it holds a comma, a quote or a line break. A file begins with a byte-order mark,
// so that spreadsheet programs read the Chinese headers, then the header line.
namespace csv {

inline constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// 时间, 设备地址, the eight values, 故障数, 状态.
QByteArray headerLine();
// The headers of the eight values: 1#温度(℃), 1#湿度(%RH) ... 4#湿度(%RH).
const QStringList &valueHeaders();
// A header line of these fields, each as field() writes it, then CR LF.
QByteArray line(const QStringList &headers);
// The eight values of a reading, each after a comma, as row() writes them.
QByteArray valueFields(const Reading &reading);

// One reading: its local time with milliseconds and UTC offset, the device address, each
// value as the box shows it but with a point for the decimal separator (empty where the reply
// wrote none), the fault marks, the status.
QByteArray row(const Reading &reading);
// The same appended to `to`: a caller that keeps its buffer from row to row writes each row
// without allocating.
void appendRow(QByteArray &to, const Reading &reading);
void appendValueFields(QByteArray &to, const Reading &reading);

// "2026-12-16T14:03:07.512+08:00": the local time of this machine, whatever the offset,
// "+00:00" included, and whatever time zone `time` is given in.
QString timeText(const QDateTime &time);

// A field as it stands in the file.
QByteArray field(const QString &text);

} // namespace csv

} // namespace orvane
