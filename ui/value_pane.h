#pragma once

#include <QColor>
#include <QFrame>
#include <QLineEdit>
#include <QTextLayout>

#include <array>
#include <optional>
#include <vector>

namespace orvane {

// One of the eight value boxes: a line edit in every respect (text, selection, copy, its edit
// menu, the focus, accessibility) but its drawing. While it has no focus and its text fits, the
// value pane draws it together with the other boxes, in the colour the box holds without a
// palette of its own, and Qt leaves it out of the window's paint; otherwise it draws itself as
// any line edit does, cursor and selection included. Either way it looks the same. Without a
// Q_OBJECT of its own it is a QLineEdit to whoever asks its class, as automation does.
class ValueBox final : public QLineEdit
{
public:
    ValueBox(const QString &text, QWidget *pane);

    // The colour of the text: the one last set, or the palette's until one is.
    QColor textColour() const;
    void setTextColour(const QColor &colour);

    // Whether the pane draws the box now.
    bool drawnByPane() const { return m_byPane; }
    // The box as a line edit without the focus draws itself, with its top-left corner at the
    // painter's origin.
    void drawPlain(QPainter &painter);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Whether the pane can draw the box as it looks now: no focus, no selection, the text
    // inside the box.
    bool plain();
    bool fits();
    // Where a line edit puts its text: its contents less the text margins.
    QRect textArea();
    // Hands the drawing to the pane or takes it back.
    void chooseDrawer();
    void paneUpdate(const QRect &where);
    // The palette's text colour made the box's own, for a line edit's own drawing.
    void colourIntoPalette();
    // The text laid out as the line edit lays it out, again when it or the font changed.
    const QTextLayout &layout();

    std::optional<QColor> m_colour;
    bool m_byPane = false;
    QTextLayout m_layout;
    bool m_layoutValid = false;  // m_layout holds the text as it is, in the face as it is
    QRect m_contents;  // the style's contents rectangle, until the size or the style change
    bool m_contentsValid = false;
    // The widths of the characters of a number in the box's face; 0 until measured.
    std::array<int, 14> m_numberAdvances{};
};

// "观察窗"'s grey pane, PictureShow: its frame, its ground and the value boxes that it draws.
// A QFrame to whoever asks its class, like the boxes.
class ValuePane final : public QFrame
{
public:
    explicit ValuePane(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    std::vector<ValueBox *> m_boxes;
    bool m_boxesKnown = false;  // m_boxes are the boxes among the children
};

} // namespace orvane
