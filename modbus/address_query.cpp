#include "modbus/address_query.h"

#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/exchange.h"
#include "modbus/readings.h"
#include "modbus/protocol/hex.h"
#include "serial/comm_control.h"
#include "ui/frm_main.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace orvane {

void cmdReadAddClick(WindowContext &w)
{
    CommControl &comm = w.MSComm1;

    w.ui.clearReplyTrace();
    w.ui.turnValueBoxesRed();
    w.state.ReplyMode = 5;
    w.state.CmdText.clear();

    // Applied before the port test, each refusal passed over, so a closed port still ends
    // with the red lamp.
    prepareReceive(w);

    Frame8 frame = protocol::addressQueryBody();
    sealFrame(w, frame);
    w.state.CmdText = QString::fromLatin1(protocol::commandTrace(frame));
    comm.setRThreshold(protocol::kAddressReplyLength);
    w.ui.txtCommand->setText(w.state.CmdText);

    if (comm.portOpen() == std::optional(false)) {
        w.ui.bringToFront(w.ui.imgNotConnected);
        return;
    }
    w.ui.bringToFront(w.ui.imgConnected);
    w.addressReplyWait = QDeadlineTimer(kAddressReplyWaitMs, Qt::PreciseTimer);
    sendFrame(w, frame);
    w.readings.addressQuerySent();
}

} // namespace orvane
