#include "modbus/reply_handler.h"

#include "modbus/exchange.h"
#include "modbus/exchange_client.h"
#include "protocol/hex.h"
#include "protocol/numeric.h"
#include "protocol/registers.h"
#include "serial/comm_control.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace orvane {

namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

void countEvent(ExchangeContext &w)
{
    if (w.state.EventCount < std::numeric_limits<std::int32_t>::max())
        ++w.state.EventCount;
    w.view.showEventCount(w.state.EventCount);
}

// "#0.00" in ASCII digits and hyphen-minus; only the decimal separator is the user's.
QString valueBoxText(double value, const QString &decimalPoint)
{
    QString text = QString::fromLatin1(protocol::valueText(value));
    text.replace(u'.', decimalPoint);
    return text;
}

// The box of the first register, from the start-address text as it reads now.
long long firstBoxIndex(ExchangeContext &w)
{
    const auto start = protocol::roundedDown(w.view.startText().toStdString());
    if (!start || *start == 0)
        return 0;
    double index = (*start - 1) * 2;
    if (index > 23)
        return 0;
    // Below -65536 not even the most registers a reply length can announce reach box 0.
    return static_cast<long long>(std::max(index, -65536.0));
}

// The registers of a reply that passed its checks, into the boxes from the one the start
// address selects. How many follows from ReplyLength; a byte the reply does not have (the
// window's state and the request it answered disagree) leaves the register's byte as the last
// one read.
void decodeRegisters(ExchangeContext &w, std::span<const std::uint8_t> bytes)
{
    long long boxIndex = firstBoxIndex(w);
    const QString decimalPoint = QLocale().decimalPoint();
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    for (int p = 3; p <= w.state.ReplyLength - 3; p += 2) {
        if (std::size_t(p) < bytes.size())
            high = bytes[std::size_t(p)];
        if (std::size_t(p) + 1 < bytes.size())
            low = bytes[std::size_t(p) + 1];
        const std::optional<double> value = protocol::registerValue(high, low);
        if (!value)
            countEvent(w);
        w.view.showValue(boxIndex, value ? valueBoxText(*value, decimalPoint) : QStringLiteral("0"));
        ++boxIndex;
    }
}

} // namespace

void msComm1OnComm(ExchangeContext &w, const CommEvent &event)
{
    countEvent(w);
    if (event.code != CommEvents::Receive)
        return;

    w.view.showReplyTrace(QString::fromLatin1(protocol::receiveTrace(bytesOf(event.bytes))));

    // Only a register read reply and an address reply with bytes are judged; anything else is
    // taken as it comes.
    const bool judged = w.state.ReplyMode == 1 || (w.state.ReplyMode == 5 && !event.bytes.isEmpty());
    if (judged && !event.check) {
        // The bytes came while none of the window's requests was on the line: they answer
        // nothing it asked, and are only counted and traced.
        w.view.showReplyFault({});
        return;
    }
    const protocol::ReplyCheck check = judged ? *event.check : protocol::ReplyCheck{};
    // The reply as a serial line lays it out, whatever came before it on the wire.
    const std::span reply = bytesOf(event.pdu);
    if (w.state.ReplyMode == 1 && check.ok())
        decodeRegisters(w, reply);
    if (w.state.ReplyMode == 5 && judged) {
        if (check.ok() && !reply.empty())
            w.view.setStationText(QString::number(reply[0]));
        // The address reply has been handled: polling may go on.
        w.addressReplyWait = QDeadlineTimer(0);
    }
    // Why a reply was not shown is one hover away.
    w.view.showReplyFault(statusText(replyStatus(check)));

    // A reply that failed its checks leaves the lamp where the request put it.
    if (check.ok())
        w.view.showLamp(ExchangeView::Lamp::Green);
}

QString sendForWindow(ExchangeContext &w, const ExchangeRequest &request)
{
    const ExchangeClient::Ticket ticket = w.client.send(&w.caller, request, [&w](const ExchangeOutcome &outcome) {
        if (outcome.kind == ExchangeOutcome::Kind::Reply)
            msComm1OnComm(w, {CommEvents::Receive, outcome.bytes, outcome.check, outcome.pdu});
    });
    return QString::fromLatin1(protocol::commandTrace(bytesOf(w.client.wireBytes(ticket, request))));
}

void listenToLine(ExchangeContext &w, QObject *context)
{
    QObject::connect(&w.client, &ExchangeClient::lineEvent, context, [&w](int code) { msComm1OnComm(w, {code, {}, {}}); });
    QObject::connect(&w.client, &ExchangeClient::unsolicited, context,
                     [&w](const QByteArray &bytes) { msComm1OnComm(w, {CommEvents::Receive, bytes, {}}); });
}

} // namespace orvane
