#include "ui/window_style.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

#include <cmath>
#include <cstdint>
#include <optional>

namespace orvane {

namespace {

// A handful of looks per box (normal, focused, disabled, red or black text); far more means
// something keeps changing, and the pictures are made afresh.
constexpr std::size_t kMostPictures = 64;

// The colour that the parent has painted under the widget, when that is one solid colour.
std::optional<QColor> solidGround(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    if (!parent || !parent->autoFillBackground() || widget->isWindow())
        return std::nullopt;
    const QBrush ground = parent->palette().brush(parent->backgroundRole());
    if (ground.style() != Qt::SolidPattern || !ground.isOpaque())
        return std::nullopt;
    // Over the parent's own frame, if it has one, the ground is not the fill.
    const auto *frame = qobject_cast<const QFrame *>(parent);
    const QRect fill = frame ? frame->contentsRect() : parent->rect();
    if (!fill.contains(widget->geometry()))
        return std::nullopt;
    return ground.color();
}

// A painter in its plain state, where a picture lands on the same pixels as the drawing would.
bool plainPainter(const QPainter *painter)
{
    const QTransform &t = painter->worldTransform();
    return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy())
        && painter->opacity() == 1.0 && painter->compositionMode() == QPainter::CompositionMode_SourceOver;
}

} // namespace

WindowStyle::WindowStyle() = default;

WindowStyle *WindowStyle::instance()
{
    static QPointer<WindowStyle> style;
    if (!style) {
        style = new WindowStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    if (element == PE_PanelLineEdit && drawPanelFromPicture(option, painter, widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

bool WindowStyle::drawPanelFromPicture(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    const auto *box = qobject_cast<const QLineEdit *>(widget);
    if (!frame || !box || option->rect != box->rect() || !plainPainter(painter))
        return false;
    // In these the box's panel is the container's business.
    if (qobject_cast<const QAbstractSpinBox *>(box->parentWidget()) || qobject_cast<const QComboBox *>(box->parentWidget()))
        return false;
    const std::optional<QColor> ground = solidGround(box);
    if (!ground)
        return false;

    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    Key key{std::uint64_t(option->rect.width()), std::uint64_t(option->rect.height()),
            std::uint64_t(std::llround(ratio * 1000)), std::uint64_t(option->state.toInt()),
            std::uint64_t(option->direction), std::uint64_t(frame->lineWidth), std::uint64_t(frame->midLineWidth),
            std::uint64_t(frame->features.toInt()), std::uint64_t(frame->frameShape), ground->rgba64()};
    const QPalette &palette = option->palette;
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        key.push_back(palette.color(palette.currentColorGroup(), QPalette::ColorRole(role)).rgba64());

    auto found = m_panels.find(key);
    if (found == m_panels.end()) {
        if (m_panels.size() >= kMostPictures)
            m_panels.clear();
        QPixmap picture(option->rect.size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(*ground);
        QPainter onPicture(&picture);
        QStyleOptionFrame atOrigin = *frame;
        atOrigin.rect = QRect(QPoint(0, 0), option->rect.size());
        QProxyStyle::drawPrimitive(PE_PanelLineEdit, &atOrigin, &onPicture, widget);
        onPicture.end();
        found = m_panels.emplace(std::move(key), std::move(picture)).first;
    }
    painter->drawPixmap(option->rect.topLeft(), found->second);
    return true;
}

} // namespace orvane
