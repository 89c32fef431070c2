#include "serial/port_selection.h"

#include "app/message_sink.h"
#include "app/window_context.h"
#include "app/window_state.h"
#include "serial/comm_control.h"
#include "serial/settings_file.h"
#include "ui/frm_main.h"
#include "ui/list_combo.h"

namespace orvane {

namespace {

// The steps both handlers share, up to the new settings. False when no port entry is
// selected: the message has been shown and the handler ends.
bool closeAndSetPort(WindowContext &w)
{
    CommControl &comm = w.MSComm1;
    if (comm.portOpen() != std::optional(false))
        comm.setPortOpen(false);

    const int index = w.ui.Combo1->listIndex();
    if (index == -1) {
        w.messages.show(QStringLiteral("请选择端口"), appTitle(w), MessageSink::Icon::None);
        return false;
    }
    comm.setCommPort(static_cast<std::int16_t>(index + 1));
    if (const auto port = comm.commPort())
        w.state.CommNum = *port;
    return true;
}

void openAndMarkReady(WindowContext &w)
{
    w.MSComm1.setPortOpen(true);
    OpenOnComm(w);
    w.state.PortReady = kTrue;
}

} // namespace

QString settingsText(std::int32_t rate) { return QString::number(rate) + QStringLiteral(",N,8,1"); }

void combo1Click(WindowContext &w)
{
    if (!closeAndSetPort(w))
        return;
    w.MSComm1.setSettings(settingsText(w.state.CommRate));
    if (w.MSComm1.portOpen() != std::optional(false))
        return;
    openAndMarkReady(w);
}

void cmdComClick(WindowContext &w)
{
    if (!closeAndSetPort(w))
        return;
    const int rateIndex = w.ui.Combo2->listIndex();
    w.state.CommRate = w.ui.Combo2->itemText(rateIndex >= 0 ? rateIndex : 0).toInt();
    w.MSComm1.setSettings(settingsText(w.state.CommRate));
    if (w.MSComm1.portOpen() != std::optional(false)) {
        w.messages.show(QStringLiteral("所选的串行端口已被其他设备所使用!"), QStringLiteral("系统信息"),
                        MessageSink::Icon::Exclamation);
        return;
    }
    openAndMarkReady(w);
    if (!writeCommSet(w.settings.file, w.state.CommNum, w.state.CommRate, w.settings.userFolder)) {
        w.messages.show(QStringLiteral("串口设置保存失败"), QStringLiteral("系统信息"),
                        MessageSink::Icon::Exclamation);
        return;
    }
    w.messages.show(QStringLiteral("串口设置保存成功"), QStringLiteral("系统提示"), MessageSink::Icon::None);
}

void OpenOnComm(WindowContext &w)
{
    if (!w.MSComm1.setRThreshold(1))
        return;
    w.MSComm1.setInputMode(1);
}

void CloseOnComm(WindowContext &w)
{
    if (!w.MSComm1.setRThreshold(0))
        return;
    w.MSComm1.setInputMode(1);
}

std::int16_t ReadModule(WindowContext &, std::int16_t, std::int16_t, std::int16_t, std::int16_t) { return 0; }

} // namespace orvane
