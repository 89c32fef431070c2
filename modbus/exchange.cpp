#include "modbus/exchange.h"

#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/protocol/crc.h"
#include "modbus/protocol/hex.h"
#include "serial/comm_control.h"

#include <algorithm>

namespace orvane {

void Crc16(WindowContext &w, const Frame8 &cmdstring, std::int16_t j)
{
    const std::size_t covered = j < 0 ? 0 : std::min<std::size_t>(std::size_t(j) + 1, cmdstring.size());
    const std::uint16_t crc = protocol::crcOf(std::span(cmdstring).first(covered));
    w.state.HiByte = crc & 0xFF;
    w.state.LoByte = static_cast<std::uint8_t>(crc >> 8);
}

QString FormatHex(std::uint8_t bb) { return QString::fromLatin1(protocol::hexByte(bb)); }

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

} // namespace orvane
