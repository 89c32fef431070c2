#include "modbus/address_query.h"

#include "modbus/exchange.h"
#include "modbus/exchange_client.h"
#include "protocol/hex.h"
#include "modbus/reply_handler.h"
#include "serial/comm_control.h"

namespace orvane {

void cmdReadAddClick(ExchangeContext &w)
{
    w.view.clearReplyTrace();
    w.view.turnValueBoxesRed();
    w.state.ReplyMode = 5;
    w.state.CmdText.clear();

    Frame8 frame = protocol::addressQueryBody();
    Crc16(w.state, frame, 5);
    frame[6] = static_cast<std::uint8_t>(w.state.HiByte);
    frame[7] = w.state.LoByte;
    w.state.CmdText = QString::fromLatin1(protocol::commandTrace(frame));
    w.view.showCommandTrace(w.state.CmdText);

    // An open state that cannot be read counts as open.
    const bool open = w.client.line().portOpen() != std::optional(false);
    w.view.showLamp(open ? ExchangeView::Lamp::Green : ExchangeView::Lamp::Red);
    if (open)
        w.addressReplyWait = QDeadlineTimer(kAddressReplyWaitMs, Qt::PreciseTimer);
    // The client empties the input and sets the threshold of six bytes whether or not the port
    // is open, each refusal passed over; a closed port refuses the frame itself.
    // Over Modbus TCP the trace then shows the ADU that went out instead of the frame.
    w.state.CmdText = sendForWindow(w, {.kind = ExchangeRequest::Kind::AddressQuery, .frame = frame});
    w.view.showCommandTrace(w.state.CmdText);
}

} // namespace orvane
