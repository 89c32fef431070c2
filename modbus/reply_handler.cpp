#include "modbus/reply_handler.h"

#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/protocol/checks.h"
#include "modbus/readings.h"
#include "modbus/protocol/hex.h"
#include "modbus/protocol/numeric.h"
#include "modbus/protocol/registers.h"
#include "serial/comm_control.h"
#include "ui/frm_main.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>

#include <algorithm>
#include <limits>

namespace orvane {

namespace {

void countEvent(WindowContext &w)
{
    if (w.state.EventCount < std::numeric_limits<std::int32_t>::max())
        ++w.state.EventCount;
    w.ui.lblErrCounter->setText(QString::number(w.state.EventCount));
}

// "#0.00" in ASCII digits and hyphen-minus; only the decimal separator is the user's.
QString valueBoxText(double value, const QString &decimalPoint)
{
    QString text = QString::fromLatin1(protocol::valueText(value));
    text.replace(u'.', decimalPoint);
    return text;
}

// The box of the first register, from the start-address text as it reads now.
long long firstBoxIndex(WindowContext &w)
{
    const auto start = protocol::roundedDown(w.ui.txtStartID->text().toStdString());
    if (!start || *start == 0)
        return 0;
    double index = (*start - 1) * 2;
    if (index > 23)
        return 0;
    // Below -65536 not even the most registers a reply length can announce reach box 0.
    return static_cast<long long>(std::max(index, -65536.0));
}

// What a reply put into the value boxes, for the readings.
struct Decoded
{
    std::array<std::optional<double>, protocol::kValueCount> values{};
    int faultMarks = 0;
};

// Only for a reply that passed its checks, so every byte the reply length announces is there.
Decoded decodeRegisters(WindowContext &w, std::span<const std::uint8_t> bytes)
{
    Decoded decoded;
    long long boxIndex = firstBoxIndex(w);
    const QString decimalPoint = QLocale().decimalPoint();
    for (int p = 3; p <= w.state.ReplyLength - 3; p += 2) {
        const std::optional<double> value = protocol::registerValue(bytes[p], bytes[p + 1]);
        QLineEdit *box = w.ui.valueBox(boxIndex);
        if (!value) {
            countEvent(w);
            ++decoded.faultMarks;
        }
        if (box) {
            box->setText(value ? valueBoxText(*value, decimalPoint) : QStringLiteral("0"));
            FrmMain::setTextColor(box, QColor(0, 0, 0));
            decoded.values[std::size_t(boxIndex)] = value;
        }
        ++boxIndex;
    }
    return decoded;
}

// A register read reply: decoded only when it answers the request that was sent.
protocol::ReplyCheck handleReadReply(WindowContext &w, std::span<const std::uint8_t> bytes)
{
    const protocol::Frame8 &request = w.lastReadRequest;
    const protocol::ReplyCheck check =
        protocol::checkReadReply(request[0], request[1], (w.state.ReplyLength - 5) / 2, bytes);
    const Decoded decoded = check.ok() ? decodeRegisters(w, bytes) : Decoded{};
    w.readings.replyHandled(check, decoded.values, decoded.faultMarks);
    return check;
}

protocol::ReplyCheck handleAddressReply(WindowContext &w, std::span<const std::uint8_t> bytes)
{
    const protocol::ReplyCheck check = protocol::checkAddressReply(bytes);
    if (check.ok())
        w.ui.txtStationID->setText(QString::number(bytes[0]));
    // The address reply has been handled: polling may go on.
    w.addressReplyWait = QDeadlineTimer(0);
    return check;
}

} // namespace

void msComm1OnComm(WindowContext &w)
{
    CommControl &comm = w.MSComm1;

    countEvent(w);
    if (comm.commEvent() != std::optional(CommEvents::Receive))
        return;

    const QByteArray received = comm.input().value_or(QByteArray());
    comm.setInBufferCount(0);
    const std::span bytes(reinterpret_cast<const std::uint8_t *>(received.constData()), std::size_t(received.size()));

    w.ui.txtState->setPlainText(QString::fromLatin1(protocol::receiveTrace(bytes)));

    protocol::ReplyCheck check;
    if (w.state.ReplyMode == 1)
        check = handleReadReply(w, bytes);
    else if (w.state.ReplyMode == 5 && !bytes.empty())
        check = handleAddressReply(w, bytes);
    // Why a reply was not shown is one hover away.
    w.ui.txtState->setToolTip(QString::fromStdString(protocol::faultText(check)));

    // A reply that failed its checks leaves the lamp where the request put it.
    if (check.ok())
        w.ui.bringToFront(w.ui.imgConnected);
}

} // namespace orvane
