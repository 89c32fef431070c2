#pragma once

#include <QGroupBox>

namespace orvane {

// A group box that leaves out its own painting when the part to be drawn again touches
// neither its frame nor its caption: when only a control inside it changed, such as the lamp
// or a counter, the group would draw nothing there that is not there already.
class GroupBox final : public QGroupBox
{
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace orvane
