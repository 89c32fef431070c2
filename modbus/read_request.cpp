#include "modbus/read_request.h"

#include "app/message_sink.h"
#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/exchange.h"
#include "modbus/readings.h"
#include "modbus/protocol/hex.h"
#include "modbus/protocol/numeric.h"
#include "modbus/protocol/registers.h"
#include "serial/comm_control.h"
#include "serial/open_failure.h"
#include "ui/frm_main.h"

#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace orvane {

namespace {

// The boxes in the order they are tested, each with its message.
bool boxesAreNumeric(WindowContext &w)
{
    const struct
    {
        QLineEdit *box;
        QString message;
    } tests[] = {
        {w.ui.txtStationID, QStringLiteral("你输入的设备地址格式有误!")},
        {w.ui.txtFunID, QStringLiteral("你输入的功能码格式有误!")},
        {w.ui.txtDataLength, QStringLiteral("你输入的数据长度格式有误!")},
        {w.ui.txtStartID, QStringLiteral("你输入的起始地址格式有误!")},
    };
    for (const auto &t : tests) {
        if (!protocol::isNumeric(t.box->text().toStdString())) {
            w.messages.show(t.message, appTitle(w), MessageSink::Icon::None);
            return false;
        }
    }
    return true;
}

// The message for a closed port, with the cause of the last failed open on a line of its own.
QString portClosedMessage(const CommControl &comm)
{
    QString text = QStringLiteral("打开串口出错，请确定串口是否已被占用");
    if (const std::optional<OpenFailure> failure = comm.openFailure())
        text += u'\n' + openFailureText(*failure);
    return text;
}

} // namespace

void comDoOnceClick(WindowContext &w)
{
    CommControl &comm = w.MSComm1;

    w.ui.PictureShow->setVisible(true);
    w.state.CmdText.clear();
    if (!boxesAreNumeric(w))
        return;
    const double count = *protocol::roundedDown(w.ui.txtDataLength->text().toStdString());
    if (count < 1 || count > protocol::kRegisterCount) {
        w.messages.show(QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-24!"), appTitle(w),
                        MessageSink::Icon::None);
        return;
    }
    w.ui.clearReplyTrace();
    w.ui.turnValueBoxesRed();

    // From here a refused step is passed over. An open state that cannot be read counts as open.
    if (comm.portOpen() == std::optional(false)) {
        w.messages.show(portClosedMessage(comm), appTitle(w), MessageSink::Icon::None);
        w.ui.bringToFront(w.ui.imgNotConnected);
        w.state.PortReady = kFalse;
        return;
    }
    w.ui.bringToFront(w.ui.ImgYellow);

    prepareReceive(w);

    Frame8 frame = protocol::readRequestBody({
        protocol::roundedDown(w.ui.txtStationID->text().toStdString()),
        protocol::roundedHalfEven(w.ui.txtFunID->text().toStdString()),
        protocol::roundedDown(w.ui.txtStartID->text().toStdString()),
        protocol::roundedDown(w.ui.txtDataLength->text().toStdString()),
    });
    sealFrame(w, frame);

    w.state.ReplyLength = static_cast<std::int16_t>(protocol::readReplyLength(frame[5]));
    comm.setRThreshold(w.state.ReplyLength);
    w.state.ReplyMode = 1;
    w.lastReadRequest = frame;
    sendFrame(w, frame);
    w.readings.readRequestSent(frame[0]);

    w.state.CmdText = QString::fromLatin1(protocol::commandTrace(frame));
    w.ui.txtCommand->setText(w.state.CmdText);
}

} // namespace orvane
