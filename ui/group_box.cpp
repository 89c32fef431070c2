#include "ui/group_box.h"

#include <QPaintEvent>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace orvane {

namespace {

// Wide enough for the frame of any style, whose edges are a pixel or two and whose corners
// are rounded in some; the caption's text keeps to its own rectangle, give or take a pixel
// of antialiasing.
constexpr int kFrameBand = 6;
constexpr int kCaptionMargin = 2;

} // namespace

void GroupBox::paintEvent(QPaintEvent *event)
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect frame = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, this);
    const QRect caption = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    QRegion ink(frame);
    ink -= QRegion(frame.adjusted(kFrameBand, kFrameBand, -kFrameBand, -kFrameBand));
    ink += caption.adjusted(-kCaptionMargin, -kCaptionMargin, kCaptionMargin, kCaptionMargin);
    if (!event->region().intersects(ink))
        return;
    QGroupBox::paintEvent(event);
}

} // namespace orvane
