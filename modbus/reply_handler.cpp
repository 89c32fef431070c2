#include "modbus/reply_handler.h"

#include "app/window_context.h"
#include "app/window_state.h"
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

// "#0.00": the user's decimal separator, no grouping.
QLocale valueLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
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

void decodeRegisters(WindowContext &w, const QByteArray &bytes)
{
    long long boxIndex = firstBoxIndex(w);
    const QLocale locale = valueLocale();
    for (int p = 3; p <= w.state.ReplyLength - 3; p += 2) {
        // A register whose two bytes have not both arrived is not decoded: its box keeps
        // its text and stays red, so nothing is shown that the module never sent.
        if (p + 1 >= bytes.size())
            break;
        const auto high = static_cast<std::uint8_t>(bytes[p]);
        const auto low = static_cast<std::uint8_t>(bytes[p + 1]);
        const std::optional<double> value = protocol::registerValue(high, low);
        QLineEdit *box = w.ui.valueBox(boxIndex);
        if (!value)
            countEvent(w);
        if (box) {
            box->setText(value ? locale.toString(*value, 'f', 2) : QStringLiteral("0"));
            FrmMain::setTextColor(box, QColor(0, 0, 0));
        }
        ++boxIndex;
    }
}

} // namespace

void msComm1OnComm(WindowContext &w)
{
    CommControl &comm = w.MSComm1;

    countEvent(w);
    if (comm.commEvent() != std::optional(CommEvents::Receive))
        return;

    const QByteArray bytes = comm.input().value_or(QByteArray());
    comm.setInBufferCount(0);

    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    w.ui.txtState->setPlainText(QString::fromLatin1(protocol::receiveTrace({data, std::size_t(bytes.size())})));

    if (w.state.ReplyMode == 1) {
        decodeRegisters(w, bytes);
    } else if (w.state.ReplyMode == 5) {
        if (!bytes.isEmpty())
            w.ui.txtStationID->setText(QString::number(static_cast<std::uint8_t>(bytes[0])));
        // The address reply has been handled: polling may go on.
        w.addressReplyWait = QDeadlineTimer(0);
    }
    w.ui.bringToFront(w.ui.imgConnected);
}

} // namespace orvane
