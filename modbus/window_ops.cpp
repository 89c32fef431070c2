#include "modbus/window_ops.h"

#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "modbus/numbers.h"
#include "ui/frm_main.h"

#include <QLineEdit>

namespace orvane {

void Crc16(WindowContext &w, const Frame8 &cmdstring, std::int16_t j)
{
    const std::size_t covered = j < 0 ? 0 : std::min<std::size_t>(std::size_t(j) + 1, cmdstring.size());
    const std::uint16_t crc = crc16Modbus(std::span(cmdstring).first(covered));
    w.state.HiByte = crc & 0xFF;
    w.state.LoByte = static_cast<std::uint8_t>(crc >> 8);
}

QString FormatHex(std::uint8_t bb) { return QString::fromLatin1(formatHex(bb)); }

bool isNumericText(const QString &text) { return isNumeric(text.toStdString()); }
std::optional<double> roundedDown(const QString &text) { return wholeRoundedDown(text.toStdString()); }
std::optional<double> roundedHalfEven(const QString &text) { return wholeRoundedHalfEven(text.toStdString()); }

QString commandTrace(const Frame8 &frame)
{
    QString text;
    for (std::uint8_t b : frame)
        text += FormatHex(b) + u' ';
    return text;
}

void paintValueBoxesRed(WindowContext &w)
{
    for (QLineEdit *box : w.ui.txtValue)
        FrmMain::setTextColor(box, QColor(255, 0, 0));
}

QLineEdit *valueBox(WindowContext &w, long long index)
{
    if (index < 0 || index >= static_cast<long long>(w.ui.txtValue.size()))
        return nullptr;
    return w.ui.txtValue[std::size_t(index)];
}

} // namespace orvane
