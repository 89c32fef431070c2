#include "ui/value_pane.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace orvane {

namespace {

// A line edit's own margin between its contents and its text, which Qt does not publish.
constexpr int kTextMargin = 2;

// The characters of a number, in the order of ValueBox's table of their widths; -1 for any other.
int numberCharacter(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    switch (c.unicode()) {
    case u'.':
        return 10;
    case u',':
        return 11;
    case u'-':
        return 12;
    case u'+':
        return 13;
    default:
        return -1;
    }
}

bool isNumber(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return numberCharacter(c) >= 0; });
}

// Digits and the signs of a number never reach above or below the face's line, so the line
// is as high as the face; any other text is measured, as a line edit measures it.
int lineHeight(const QString &text, const QFontMetrics &metrics)
{
    return isNumber(text) ? metrics.height() : std::max(metrics.boundingRect(text).height(), metrics.height());
}

// A few pixels more than any kerning of a short number could add to the sum of its
// characters' widths.
constexpr int kKerningAllowance = 4;

} // namespace

ValueBox::ValueBox(const QString &text, QWidget *pane)
    : QLineEdit(text, pane)
{
    m_layout.setCacheEnabled(true);
    connect(this, &QLineEdit::textChanged, this, [this] {
        m_layoutValid = false;
        chooseDrawer();
        if (m_byPane)
            paneUpdate(geometry());
    });
    connect(this, &QLineEdit::selectionChanged, this, [this] { chooseDrawer(); });
    chooseDrawer();
}

QColor ValueBox::textColour() const
{
    return m_colour.value_or(palette().color(QPalette::Text));
}

void ValueBox::setTextColour(const QColor &colour)
{
    if (m_colour == colour)
        return;
    m_colour = colour;
    if (m_byPane)
        paneUpdate(geometry());
    else
        colourIntoPalette();
}

void ValueBox::colourIntoPalette()
{
    if (!m_colour)
        return;
    QPalette own = palette();
    own.setColor(QPalette::Text, *m_colour);
    if (own != palette())
        setPalette(own);
}

const QTextLayout &ValueBox::layout()
{
    if (m_layoutValid)
        return m_layout;
    // As the line edit lays out its text: control characters as blanks, trailing blanks kept.
    QString shown = text();
    for (QChar &c : shown) {
        if ((c.unicode() < 0x20 && c.unicode() != 0x09) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
            || c == QChar::ObjectReplacementCharacter)
            c = u' ';
    }
    m_layout.setFont(font());
    m_layout.setText(shown);
    QTextOption option = m_layout.textOption();
    option.setTextDirection(layoutDirection());
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    m_layout.setTextOption(option);
    m_layout.clearLayout();
    m_layout.beginLayout();
    m_layout.createLine();
    m_layout.endLayout();
    m_layoutValid = true;
    return m_layout;
}

QRect ValueBox::textArea()
{
    if (!m_contentsValid) {
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        m_contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
        m_contentsValid = true;
    }
    return m_contents.marginsRemoved(textMargins());
}

bool ValueBox::fits()
{
    const int room = textArea().width() - 2 * kTextMargin;
    // A number is measured by its characters' widths, without laying it out, where that
    // leaves no doubt.
    if (isNumber(text())) {
        int width = 0;
        for (QChar c : text()) {
            int &advance = m_numberAdvances[std::size_t(numberCharacter(c))];
            if (advance == 0)
                advance = fontMetrics().horizontalAdvance(c);
            width += advance;
        }
        if (width + kKerningAllowance + 1 <= room)
            return true;
    }
    return qRound(layout().lineAt(0).naturalTextWidth()) + 1 <= room;
}

bool ValueBox::plain()
{
    return !hasFocus() && !hasSelectedText() && echoMode() == QLineEdit::Normal && placeholderText().isEmpty() && fits();
}

void ValueBox::chooseDrawer()
{
    const bool byPane = plain();
    if (byPane == m_byPane)
        return;
    m_byPane = byPane;
    if (byPane) {
        // Qt leaves a widget whose updates are off out of its parent's paint: the pane's
        // drawing of it is what shows.
        setUpdatesEnabled(false);
        paneUpdate(geometry());
    } else {
        colourIntoPalette();
        setUpdatesEnabled(true);
    }
}

void ValueBox::paneUpdate(const QRect &where)
{
    if (QWidget *pane = parentWidget())
        pane->update(where);
}

void ValueBox::drawPlain(QPainter &painter)
{
    // QLineEdit::paintEvent's steps for a line edit without the focus whose text fits.
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect contents = textArea();
    const QFontMetrics metrics = fontMetrics();
    const QTextLayout &laidOut = layout();
    const QTextLine line = laidOut.lineAt(0);
    const int height = lineHeight(text(), metrics);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    int top = contents.y() + (contents.height() - height + 1) / 2;
    if (align & Qt::AlignTop)
        top = contents.y() + 1;
    else if (align & Qt::AlignBottom)
        top = contents.y() + contents.height() - height - 1;
    const QRect lineRect(contents.x() + kTextMargin, top, contents.width() - 2 * kTextMargin, height);
    const int widthUsed = qRound(line.naturalTextWidth()) + 1;
    int scroll = 0;
    if (align & Qt::AlignRight)
        scroll = widthUsed - lineRect.width() + 1;
    else if (align & Qt::AlignHCenter)
        scroll = (widthUsed - lineRect.width()) / 2;
    const QPoint topLeft = lineRect.topLeft() - QPoint(scroll, qRound(line.ascent()) - metrics.ascent());

    painter.save();
    painter.setClipRect(contents, Qt::IntersectClip);
    painter.setPen(m_colour.value_or(palette().text().color()));
    laidOut.draw(&painter, topLeft, {}, contents);
    painter.restore();
}

void ValueBox::paintEvent(QPaintEvent *event)
{
    if (!m_byPane) {
        QLineEdit::paintEvent(event);
        return;
    }
    // Drawn on its own only when it is rendered alone (QWidget::grab).
    QPainter painter(this);
    drawPlain(painter);
}

void ValueBox::focusInEvent(QFocusEvent *event)
{
    chooseDrawer();
    QLineEdit::focusInEvent(event);
}

void ValueBox::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    chooseDrawer();
}

void ValueBox::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::StyleChange:
        m_layoutValid = false;
        m_contentsValid = false;
        m_numberAdvances = {};
        [[fallthrough]];
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
        chooseDrawer();
        if (m_byPane)
            paneUpdate(geometry());
        break;
    default:
        break;
    }
}

void ValueBox::moveEvent(QMoveEvent *event)
{
    QLineEdit::moveEvent(event);
    if (m_byPane) {
        paneUpdate(QRect(event->oldPos(), size()));
        paneUpdate(geometry());
    }
}

void ValueBox::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    m_contentsValid = false;
    chooseDrawer();
    if (m_byPane)
        paneUpdate(QRect(pos(), event->oldSize()).united(geometry()));
}

ValuePane::ValuePane(QWidget *parent)
    : QFrame(parent)
{
}

void ValuePane::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // The frame is a line along the edges: where only boxes changed there is nothing to draw.
    if (event->region().intersects(QRegion(rect()) - contentsRect()))
        drawFrame(&painter);
    if (!m_boxesKnown) {
        m_boxes.clear();
        for (QObject *child : children())
            if (auto *box = dynamic_cast<ValueBox *>(child))
                m_boxes.push_back(box);
        m_boxesKnown = true;
    }
    for (ValueBox *box : m_boxes) {
        if (!box->drawnByPane() || box->isHidden() || !event->region().intersects(box->geometry()))
            continue;
        painter.save();
        painter.translate(box->pos());
        box->drawPlain(painter);
        painter.restore();
    }
}

void ValuePane::childEvent(QChildEvent *event)
{
    // A child comes before it is a box and goes after it was one: the list is made again
    // at the next paint.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
        m_boxesKnown = false;
    QFrame::childEvent(event);
}

} // namespace orvane
