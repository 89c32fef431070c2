#pragma once

#include <QGroupBox>
#include <QRegion>
#include <QSize>

namespace orvane {

// A group box that leaves out its own painting when the part to be drawn again touches
// neither its frame nor its caption: when only a control inside it changed, such as the lamp
// or a counter, the group would draw nothing there that is not there already. It relies on a
// group drawing no background of its own, as neither the window's style sheet nor the styles
// give them one.
class GroupBox final : public QGroupBox
{
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Where the group draws: its frame's edges and its caption; worked out again when the
    // size, the caption, the font or the style change.
    const QRegion &ink();

    QRegion m_ink;
    QSize m_inkSize;
    QString m_inkTitle;
};

} // namespace orvane
