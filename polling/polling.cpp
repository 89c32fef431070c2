#include "polling/polling.h"

#include "modbus/exchange.h"
#include "protocol/numeric.h"
#include "modbus/read_request.h"
#include "polling/poll_timer.h"

#include <QCoreApplication>

namespace orvane {

std::optional<int> pollInterval(const QString &text)
{
    const std::string digits = text.toStdString();
    const auto down = protocol::roundedDown(digits);
    if (!down || *down < 50 || *down > 60000)
        return std::nullopt;
    return static_cast<int>(*protocol::roundedHalfEven(digits));
}

QString intervalFault() { return QCoreApplication::translate("orvane::Polling", "你输入的定时时长格式有误，应该为数字，值范围为50-60000!"); }

void cmdOneMClick(PollingContext &w)
{
    w.view.showValuePane();
    w.view.setPollCounterText(QStringLiteral("1"));
    w.exchange.state.EventCount = 1;
    w.view.showEventCount(1);

    const std::optional<int> interval = pollInterval(w.view.intervalText());
    if (!interval) {
        w.view.showMessage(intervalFault());
        return;
    }
    w.Timer2.setInterval(*interval);
    w.Timer2.setEnabled(true);
}

void timer2Tick(PollingContext &w)
{
    // A box opened by the request of an earlier tick is still on screen: this tick does
    // nothing at all, so that boxes never stack up.
    if (w.tickInProgress)
        return;

    if (!protocol::isNumeric(w.view.countText().toStdString()))
        w.view.setCountText(QStringLiteral("1"));

    long long counter = w.view.pollCounterText().toLongLong();
    if (counter > 65535) {
        counter = 0;
        w.view.setPollCounterText(QStringLiteral("0"));
    }
    // An address query waiting for its reply counts as a port that is not ready.
    if (w.exchange.link.PortReady == kFalse || !w.exchange.addressReplyWait.hasExpired())
        return;
    w.view.setPollCounterText(QString::number(counter + 1));

    w.tickInProgress = true;
    comDoOnceClick(w.exchange);
    w.tickInProgress = false;
}

void cmdStopOnceClick(PollingContext &w)
{
    w.view.showValuePane();
    w.Timer2.setEnabled(false);
}

} // namespace orvane
