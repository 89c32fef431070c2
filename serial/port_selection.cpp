/*
 * Handles choosing a port-list entry and pressing the save button. Both handlers close the
 * control, give it the list index plus one as its COM number, set the line text built from the
 * rate, reopen the port and switch the receive event on. The save handler takes the rate from the
 * rate list first, and writes port and rate to comm.set after reopening. Every message goes
 * through the view.
 */
#include "serial/port_selection.h"

#include "serial/comm_control.h"
#include "serial/line_settings.h"
#include "serial/settings_file.h"

#include <QCoreApplication>

namespace orvane {

namespace {

// The steps both handlers share, up to the new settings. False when no port entry is
// selected: the message has been shown and the handler ends.
bool closeAndSetPort(PortSelectionContext &w)
{
    CommControl &comm = w.MSComm1;
    // An unknown state is not "closed", so a close is attempted then as well.
    if (comm.portOpen() != std::optional(false))
        comm.setPortOpen(false);

    const int index = w.view.portListIndex();
    if (index == -1) {
        w.view.showMessage(QCoreApplication::translate("orvane::PortSelection", "请选择端口"), {}, false);
        return false;
    }
    // Index 0 is COM1. CommNum takes whatever number the control reports back afterwards.
    comm.setCommPort(static_cast<std::int16_t>(index + 1));
    if (const auto port = comm.commPort())
        w.state.CommNum = *port;
    return true;
}

void openAndMarkReady(PortSelectionContext &w)
{
    w.MSComm1.setPortOpen(true);
    OpenOnComm(w.MSComm1);
    w.state.PortReady = kTrue;
}

} // namespace

void combo1Click(PortSelectionContext &w)
{
    if (!closeAndSetPort(w))
        return;
    w.MSComm1.setSettings(settingsText(w.state.CommRate));
    // Still open, or in an unknown state, after the close attempt: this handler ends without a
    // message.
    if (w.MSComm1.portOpen() != std::optional(false))
        return;
    openAndMarkReady(w);
}

void cmdComClick(PortSelectionContext &w)
{
    if (!closeAndSetPort(w))
        return;
    const int rateIndex = w.view.rateListIndex();
    // With no rate chosen, entry 0 is used, and entry text that is not a number gives a rate of 0.
    w.state.CommRate = w.view.rateEntryText(rateIndex >= 0 ? rateIndex : 0).toInt();
    w.MSComm1.setSettings(settingsText(w.state.CommRate));
    if (w.MSComm1.portOpen() != std::optional(false)) {
        w.view.showMessage(QCoreApplication::translate("orvane::PortSelection", "所选的串行端口已被其他设备所使用!"), QCoreApplication::translate("orvane::PortSelection", "系统信息"), true);
        return;
    }
    openAndMarkReady(w);
    if (!writeCommSet(w.settings.file, w.state.CommNum, w.state.CommRate, w.settings.userFolder)) {
        w.view.showMessage(QCoreApplication::translate("orvane::PortSelection", "串口设置保存失败"), QCoreApplication::translate("orvane::PortSelection", "系统信息"), true);
        return;
    }
    w.view.showMessage(QCoreApplication::translate("orvane::PortSelection", "串口设置保存成功"), QCoreApplication::translate("orvane::PortSelection", "系统提示"), false);
}

void OpenOnComm(CommControl &comm)
{
    // A threshold of 1 raises the receive event for each byte. The input mode is set only when the
    // control accepts that threshold.
    if (!comm.setRThreshold(1))
        return;
    comm.setInputMode(1);
}

void CloseOnComm(CommControl &comm)
{
    if (!comm.setRThreshold(0))
        return;
    comm.setInputMode(1);
}

std::int16_t ReadModule(std::int16_t, std::int16_t, std::int16_t, std::int16_t) { return 0; }

} // namespace orvane
