#include "modbus/read_request.h"

#include "modbus/exchange.h"
#include "modbus/exchange_client.h"
#include "protocol/hex.h"
#include "modbus/reply_handler.h"
#include "modbus/request_boxes.h"
#include "serial/comm_control.h"
#include "serial/open_failure.h"

#include <QCoreApplication>

namespace orvane {

namespace {

// The message for a closed port, with the cause on a line of its own: why the last open
// failed, or why the port that was open went away.
QString portClosedMessage(const CommControl &comm)
{
    QString text = QCoreApplication::translate("orvane::ReadRequest", "打开串口出错，请确定串口是否已被占用");
    if (const std::optional<OpenFailure> failure = comm.openFailure())
        text += u'\n' + openFailureText(*failure);
    else if (const std::optional<LineLoss> loss = comm.lineLoss())
        text += u'\n' + lineLossText(*loss);
    return text;
}

} // namespace

void comDoOnceClick(ExchangeContext &w)
{
    const CommControl &comm = w.client.line();

    w.view.showValuePane();
    w.state.CmdText.clear();
    const RequestTexts texts{w.view.stationText(), w.view.functionText(), w.view.startText(), w.view.countText()};
    if (const QString fault = requestTextsFault(texts); !fault.isEmpty()) {
        w.view.showMessage(fault);
        return;
    }
    w.view.clearReplyTrace();
    w.view.turnValueBoxesRed();

    // From here a refused step is passed over. An open state that cannot be read counts as open.
    if (comm.portOpen() == std::optional(false)) {
        w.view.showMessage(portClosedMessage(comm));
        w.view.showLamp(ExchangeView::Lamp::Red);
        w.link.PortReady = kFalse;
        return;
    }
    w.view.showLamp(ExchangeView::Lamp::Yellow);

    Frame8 frame = requestBody(texts);
    Crc16(w.state, frame, 5);
    frame[6] = static_cast<std::uint8_t>(w.state.HiByte);
    frame[7] = w.state.LoByte;
    w.state.ReplyLength = static_cast<std::int16_t>(protocol::readReplyLength(frame[5]));
    w.state.ReplyMode = 1;
    // The client empties the input, sets the receive threshold to the reply's length and
    // writes the frame in one write (over Modbus TCP, its ADU: what the trace shows).
    w.state.CmdText = sendForWindow(w, ExchangeRequest::readFrame(frame));
    w.view.showCommandTrace(w.state.CmdText);
}

} // namespace orvane
