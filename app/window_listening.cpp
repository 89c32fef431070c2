/*
 * Switches the window between sending its own requests and only listening, through a LineListener
 * built on the exchange client. setListening starts or stops the listener, points the bus windows
 * at it, stops the poll timer, changes which request controls are enabled and emits
 * listeningChanged. While listening, the listener's signals drive the command box, the reply
 * trace, the lamps and a notice shown when no frames are heard. Switching to a Modbus TCP entry
 * while listening ends it through refuseModbusTcp.
 */
#include "app/window_listening.h"

#include "app/bus_windows.h"
#include "app/message_sink.h"
#include "app/window_context.h"
#include "modbus/exchange_client.h"
#include "polling/poll_timer.h"
#include "serial/comm_control.h"
#include "ui/frm_main.h"
#include "ui/list_combo.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace orvane {

WindowListening::WindowListening(WindowContext &window, BusWindows &bus, QObject *parent)
    : QObject(parent), m_window(window), m_bus(bus), m_listener(window.client)
{
    // The time heard is dropped; only the frame itself is shown.
    connect(&m_listener, &LineListener::frameHeard, this,
            [this](const protocol::HeardFrame &frame, const QDateTime &) { showFrame(frame); });
    // The bool and the time are dropped.
    connect(&m_listener, &LineListener::skippedHeard, this,
            [this](const protocol::Skipped &skipped, bool, const QDateTime &) { showSkipped(skipped); });
    connect(&m_listener, &LineListener::noFramesChanged, this, [this](bool noFrames) {
        FrmMain &ui = m_window.ui;
        // No frames shows the not-connected lamp and a notice; frames again bring back the yellow
        // lamp and close the notice.
        ui.bringToFront(noFrames ? ui.imgNotConnected : ui.ImgYellow);
        updateLampTip();
        if (noFrames)
            m_window.messages.showNotice(LineListener::noFramesText(), FrmMain::caption(), MessageSink::Icon::Exclamation);
        else
            m_window.messages.closeNotice();
    });
    // Another entry chosen while listening: a Modbus TCP gateway has no line to hear.
    connect(&window.client.line(), &CommControl::openStateChanged, this, [this] {
        // Only while listening: choosing a Modbus TCP entry otherwise does nothing here, and a
        // later start is refused in setListening.
        if (listening() && m_window.client.line().framing() == protocol::FramingKind::ModbusTcp)
            refuseModbusTcp();
    });
}

WindowListening::~WindowListening() = default;

QString WindowListening::captionNote() const { return listening() ? tr("[监听]") : QString(); }

bool WindowListening::setListening(bool on)
{
    // Asking for the state already in force changes nothing and emits no listeningChanged.
    if (on == listening())
        return true;
    FrmMain &ui = m_window.ui;
    if (on) {
        // Checked before anything changes, so a refusal leaves the window as it was.
        if (m_window.client.line().framing() == protocol::FramingKind::ModbusTcp) {
            refuseModbusTcp();
            return false;
        }
        // Nothing of ours goes out from now on: the loop stops, the overview's polling too.
        m_window.polling.Timer2.setEnabled(false);
        m_listener.start();
        m_bus.followListener(&m_listener);
        ui.txtCommand->clear();
        ui.clearReplyTrace();
        // The reply trace is capped while listening; the 0 set when leaving means no limit in
        // QPlainTextEdit.
        ui.txtState->setMaximumBlockCount(kTraceFrames);
        ui.bringToFront(ui.ImgYellow);
    } else {
        // The poll timer is not enabled again on leaving; polling waits for the user.
        m_listener.stop();
        m_bus.followListener(nullptr);
        ui.txtState->setMaximumBlockCount(0);
        ui.bringToFront(ui.imgNotConnected);
        m_window.messages.closeNotice();
    }
    enableRequests(!on);
    updateLampTip();
    Q_EMIT listeningChanged(on);
    return true;
}

void WindowListening::refuseModbusTcp()
{
    // Ending listening first closes any no-frames notice and emits listeningChanged before the box
    // appears.
    if (listening())
        setListening(false);
    m_window.messages.show(
        tr("无法监听：%1 是 Modbus TCP 网关，它只回答每个客户端自己的请求，没有可监听的共享线路。\n"
           "透传串口数据的串口服务器（rtu+tcp:// 条目）可以监听。").arg(m_window.client.line().networkAddress()),
        FrmMain::caption(), MessageSink::Icon::Exclamation);
}

void WindowListening::enableRequests(bool enabled)
{
    FrmMain &ui = m_window.ui;
    // cmdStopOnce and the port and rate lists are not in this set and stay usable while listening.
    for (QWidget *w : std::initializer_list<QWidget *>{ui.txtStationID, ui.txtFunID, ui.txtStartID, ui.txtDataLength,
                                                       ui.comDoOnce, ui.cmdOneM, ui.cmdReadAdd, ui.txtSetID_0})
        w->setEnabled(enabled);
    ui.actFindModules->setEnabled(enabled);
}

void WindowListening::updateLampTip()
{
    QString tip;
    // Outside listening the tip stays empty, clearing the tooltip of all three lamps.
    if (listening()) {
        tip = tr("监听中：只接收线路上的数据，不发送任何字节");
        if (m_listener.noFrames())
            tip += u'\n' + LineListener::noFramesText();
    }
    FrmMain &ui = m_window.ui;
    for (QLabel *lamp : {ui.imgNotConnected, ui.ImgYellow, ui.imgConnected})
        lamp->setToolTip(tip);
}

void WindowListening::showFrame(const protocol::HeardFrame &frame)
{
    FrmMain &ui = m_window.ui;
    // A request goes to the command box, a reply lights the connected lamp, and either is appended
    // to the reply trace with its direction.
    const bool request = frame.direction() == protocol::Direction::Request;
    const QString bytes = LineListener::hexText(frame.bytes);
    if (request)
        ui.txtCommand->setText(bytes);
    else
        ui.bringToFront(ui.imgConnected);
    ui.txtState->appendPlainText((request ? tr("请求") : tr("应答")) + u' ' + bytes);
}

void WindowListening::showSkipped(const protocol::Skipped &skipped)
{
    m_window.ui.txtState->appendPlainText(tr("错误") + u' ' + LineListener::skippedText(skipped, LineListener::Words::Shown));
}

} // namespace orvane
