#pragma once

#include "serial/config_folder.h"
#include "serial/link_state.h"

#include <QString>

#include <cstdint>

namespace orvane {

class CommControl;

// What choosing and saving the port needs of the window: the two lists and a message box.
class PortSelectionView
{
public:
    virtual ~PortSelectionView() = default;
    // The entry chosen from the port list ("串口号") and from the rate list ("波特率"); -1
    // when none is.
    virtual int portListIndex() const = 0;
    virtual int rateListIndex() const = 0;
    virtual QString rateEntryText(int index) const = 0;
    // A modal box with an OK button; returns when it is closed. An empty title stands for the
    // application's.
    virtual void showMessage(const QString &text, const QString &title, bool exclamation) = 0;
};

// What the port selection and the save work on.
struct PortSelectionContext
{
    PortSelectionView &view;
    LinkState &state;
    CommControl &MSComm1;
    SettingsPlace settings; // comm.set, and whether the first save makes its folder
};

// Choosing an entry of the port list (the user's choice, or start-up's): closes the port,
// gives the control the new number and the rate in CommRate, and opens it again.
void combo1Click(PortSelectionContext &w);
// "保存设置": the same with the rate of the rate list, then saves port and rate in comm.set.
void cmdComClick(PortSelectionContext &w);

// Switch the receive event on (a threshold of one byte) or off.
void OpenOnComm(CommControl &comm);
void CloseOnComm(CommControl &comm);
// Kept for callers of the window's public operations; it does nothing.
std::int16_t ReadModule(std::int16_t D1, std::int16_t d2, std::int16_t d3, std::int16_t d4);

} // namespace orvane
