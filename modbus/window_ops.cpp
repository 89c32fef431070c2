/*
 * Small window helpers around one eight-byte request frame: numeric tests and rounding of box
 * text, a CRC kept in the window state, sending, the hex trace and the value boxes. sealFrame
 * calls Crc16 and then reads HiByte and LoByte back, so the CRC passes through the shared state on
 * its way into the frame.
 */
#include "modbus/window_ops.h"

#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "modbus/numbers.h"
#include "serial/comm_control.h"
#include "ui/frm_main.h"

#include <QLineEdit>

namespace orvane {

void Crc16(WindowContext &w, const Frame8 &cmdstring, std::int16_t j)
{
    // A negative j covers no bytes, and a j past the end is clamped to the whole frame. For
    // example, j = 5 covers bytes 0 to 5, which is six bytes.
    const std::size_t covered = j < 0 ? 0 : std::min<std::size_t>(std::size_t(j) + 1, cmdstring.size());
    const std::uint16_t crc = crc16Modbus(std::span(cmdstring).first(covered));
    // The low half of the CRC goes on the wire first, so it lands in HiByte, the byte sent first.
    w.state.HiByte = crc & 0xFF;
    w.state.LoByte = static_cast<std::uint8_t>(crc >> 8);
}

QString FormatHex(std::uint8_t bb) { return QString::fromLatin1(formatHex(bb)); }

bool isNumericText(const QString &text) { return isNumeric(text.toStdString()); }
std::optional<double> roundedDown(const QString &text) { return wholeRoundedDown(text.toStdString()); }
std::optional<double> roundedHalfEven(const QString &text) { return wholeRoundedHalfEven(text.toStdString()); }

void prepareReceive(WindowContext &w)
{
    w.MSComm1.setInBufferCount(0);
    w.MSComm1.setInputLen(0);
    w.MSComm1.setInputMode(1);
    w.MSComm1.setRThreshold(0);
}

void sealFrame(WindowContext &w, Frame8 &frame)
{
    Crc16(w, frame, 5);
    frame[6] = static_cast<std::uint8_t>(w.state.HiByte);
    frame[7] = w.state.LoByte;
}

bool sendFrame(WindowContext &w, const Frame8 &frame)
{
    return w.MSComm1.output(QByteArray(reinterpret_cast<const char *>(frame.data()), qsizetype(frame.size())));
}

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
    // An index outside the boxes gives nullptr, and callers must test for it.
    if (index < 0 || index >= static_cast<long long>(w.ui.txtValue.size()))
        return nullptr;
    return w.ui.txtValue[std::size_t(index)];
}

} // namespace orvane
