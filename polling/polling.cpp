#include "polling/polling.h"

#include "app/message_sink.h"
#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/read_request.h"
#include "modbus/protocol/numeric.h"
#include "polling/poll_timer.h"
#include "ui/frm_main.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>

namespace orvane {

void cmdOneMClick(WindowContext &w)
{
    w.ui.PictureShow->setVisible(true);
    w.ui.lblCounter->setText(QStringLiteral("1"));
    w.state.EventCount = 1;
    w.ui.lblErrCounter->setText(QStringLiteral("1"));

    const std::string text = w.ui.txtTimerSet->text().toStdString();
    const auto down = protocol::roundedDown(text);
    if (!down || *down < 50 || *down > 60000) {
        w.messages.show(QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!"),
                        appTitle(w), MessageSink::Icon::None);
        return;
    }
    w.Timer2.setInterval(static_cast<int>(*protocol::roundedHalfEven(text)));
    w.Timer2.setEnabled(true);
}

void timer2Tick(WindowContext &w)
{
    // A box opened by the request of an earlier tick is still on screen: this tick does
    // nothing at all, so that boxes never stack up.
    if (w.tickInProgress)
        return;

    if (!protocol::isNumeric(w.ui.txtDataLength->text().toStdString()))
        w.ui.txtDataLength->setText(QStringLiteral("1"));

    long long counter = w.ui.lblCounter->text().toLongLong();
    if (counter > 65535) {
        counter = 0;
        w.ui.lblCounter->setText(QStringLiteral("0"));
    }
    // An address query waiting for its reply counts as a port that is not ready.
    if (w.state.PortReady == kFalse || !w.addressReplyWait.hasExpired())
        return;
    w.ui.lblCounter->setText(QString::number(counter + 1));

    w.tickInProgress = true;
    comDoOnceClick(w);
    w.tickInProgress = false;
}

void cmdStopOnceClick(WindowContext &w)
{
    w.ui.PictureShow->setVisible(true);
    w.Timer2.setEnabled(false);
}

} // namespace orvane
