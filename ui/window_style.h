#pragma once

#include <QProxyStyle>

#include <QPixmap>

#include <map>
#include <vector>

namespace orvane {

// The style of the window: the application's own, with one saving. A text box that stands on
// a pane of one solid colour (the value boxes on their grey pane) is drawn from a picture of
// its panel on that colour, made once for each look, instead of drawing the rounded outline
// afresh on every repaint. The picture is drawn by the very same style onto the same colour,
// so what reaches the screen is the same, pixel for pixel.
class WindowStyle final : public QProxyStyle
{
public:
    WindowStyle();

    // The one instance, owned by the application.
    static WindowStyle *instance();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    bool drawPanelFromPicture(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;

    // Everything the panel's pixels can depend on.
    using Key = std::vector<unsigned long long>;
    mutable std::map<Key, QPixmap> m_panels;
};

} // namespace orvane
