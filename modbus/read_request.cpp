#include "modbus/read_request.h"

#include "app/message_sink.h"
#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/numbers.h"
#include "modbus/window_ops.h"
#include "serial/comm_control.h"
#include "ui/frm_main.h"

#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace orvane {

namespace {

// A value that does not fit a byte is not stored: the byte keeps the 0 of the fresh frame.
void storeByte(Frame8 &frame, std::size_t index, std::optional<double> whole)
{
    if (whole)
        if (const auto b = asByte(*whole))
            frame[index] = *b;
}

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
        if (!isNumericText(t.box->text())) {
            w.messages.show(t.message, appTitle(w), MessageSink::Icon::None);
            return false;
        }
    }
    return true;
}

} // namespace

void comDoOnceClick(WindowContext &w)
{
    CommControl &comm = w.MSComm1;

    w.ui.PictureShow->setVisible(true);
    w.state.CmdText.clear();
    if (!boxesAreNumeric(w))
        return;
    const double count = *roundedDown(w.ui.txtDataLength->text());
    if (count < 1 || count > 24) {
        w.messages.show(QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-24!"), appTitle(w),
                        MessageSink::Icon::None);
        return;
    }
    w.ui.txtState->clear();
    paintValueBoxesRed(w);

    // From here a refused step is passed over. An open state that cannot be read counts as open.
    if (comm.portOpen() == std::optional(false)) {
        w.messages.show(QStringLiteral("打开串口出错，请确定串口是否已被占用"), appTitle(w),
                        MessageSink::Icon::None);
        w.ui.bringToFront(w.ui.imgNotConnected);
        w.state.PortReady = kFalse;
        return;
    }
    w.ui.bringToFront(w.ui.ImgYellow);

    prepareReceive(w);

    Frame8 frame{};
    storeByte(frame, 0, roundedDown(w.ui.txtStationID->text()));
    storeByte(frame, 1, roundedHalfEven(w.ui.txtFunID->text()));
    storeByte(frame, 3, roundedDown(w.ui.txtStartID->text()));
    storeByte(frame, 5, roundedDown(w.ui.txtDataLength->text()));
    sealFrame(w, frame);

    w.state.ReplyLength = static_cast<std::int16_t>(frame[5] * 2 + 5);
    comm.setRThreshold(w.state.ReplyLength);
    w.state.ReplyMode = 1;
    sendFrame(w, frame);

    w.state.CmdText = commandTrace(frame);
    w.ui.txtCommand->setText(w.state.CmdText);
}

} // namespace orvane
