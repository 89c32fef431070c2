#include "ui/group_box.h"

#include <QEvent>
#include <QPaintEvent>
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
    if (!event->region().intersects(ink()))
        return;
    QGroupBox::paintEvent(event);
}

void GroupBox::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        m_inkSize = QSize();
    QGroupBox::changeEvent(event);
}

const QRegion &GroupBox::ink()
{
    if (m_inkSize == size() && m_inkTitle == title())
        return m_ink;
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect frame = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, this);
    const QRect caption = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    m_ink = QRegion(frame) - QRegion(frame.adjusted(kFrameBand, kFrameBand, -kFrameBand, -kFrameBand));
    m_ink += caption.adjusted(-kCaptionMargin, -kCaptionMargin, kCaptionMargin, kCaptionMargin);
    m_inkSize = size();
    m_inkTitle = title();
    return m_ink;
}

} // namespace orvane
