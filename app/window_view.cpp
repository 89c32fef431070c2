/*
 * Implements WindowView over the main window's controls and the message sink, so the layers reach
 * FrmMain and the boxes only through it. Most members forward to one control. showValue and
 * showCommandTrace skip setText when the text is unchanged, and showMessage supplies the window
 * caption as the default title.
 */
#include "app/window_view.h"

#include "app/message_sink.h"
#include "ui/frm_main.h"
#include "ui/list_combo.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace orvane {

int WindowView::portListIndex() const { return m_ui.Combo1->listIndex(); }
int WindowView::rateListIndex() const { return m_ui.Combo2->listIndex(); }
QString WindowView::rateEntryText(int index) const { return m_ui.Combo2->itemText(index); }

void WindowView::showMessage(const QString &text, const QString &title, bool exclamation)
{
    // An empty title falls back to the window's caption; exclamation false shows no icon.
    m_messages.show(text, title.isEmpty() ? FrmMain::caption() : title,
                    exclamation ? MessageSink::Icon::Exclamation : MessageSink::Icon::None);
}

// Caption as title, no icon.
void WindowView::showMessage(const QString &text) { showMessage(text, {}, false); }

void WindowView::showValuePane() { m_ui.PictureShow->setVisible(true); }
QString WindowView::stationText() const { return m_ui.txtStationID->text(); }
QString WindowView::functionText() const { return m_ui.txtFunID->text(); }
QString WindowView::startText() const { return m_ui.txtStartID->text(); }
QString WindowView::countText() const { return m_ui.txtDataLength->text(); }
void WindowView::setStationText(const QString &text) { m_ui.txtStationID->setText(text); }
void WindowView::setCountText(const QString &text) { m_ui.txtDataLength->setText(text); }
void WindowView::turnValueBoxesRed() { m_ui.turnValueBoxesRed(); }

void WindowView::showValue(long long box, const QString &text)
{
    // A box number that valueBox has no box for is ignored.
    if (ValueBox *b = m_ui.valueBox(box)) {
        // A value that has not changed since the last reply is left as it stands.
        if (b->text() != text)
            b->setText(text);
        // Black is set on every reply, even when the text is unchanged, which undoes
        // turnValueBoxesRed.
        b->setTextColour(QColor(0, 0, 0));
    }
}

void WindowView::showLamp(Lamp lamp)
{
    // Anything but Red or Yellow shows the connected lamp.
    m_ui.bringToFront(lamp == Lamp::Red ? m_ui.imgNotConnected : lamp == Lamp::Yellow ? m_ui.ImgYellow : m_ui.imgConnected);
}

void WindowView::showCommandTrace(const QString &text)
{
    // Polling sends the same frame every time: the box is left as it is, a selection in it too.
    if (m_ui.txtCommand->text() != text)
        m_ui.txtCommand->setText(text);
}

void WindowView::clearReplyTrace() { m_ui.clearReplyTrace(); }
void WindowView::showReplyTrace(const QString &text) { m_ui.showReplyTrace(text); }
// The reason for a faulty reply goes to the tooltip of the reply trace, not into its text.
void WindowView::showReplyFault(const QString &why) { m_ui.txtState->setToolTip(why); }
void WindowView::showEventCount(std::int32_t count) { m_ui.lblErrCounter->setText(QString::number(count)); }
QString WindowView::pollCounterText() const { return m_ui.lblCounter->text(); }
void WindowView::setPollCounterText(const QString &text) { m_ui.lblCounter->setText(text); }
QString WindowView::intervalText() const { return m_ui.txtTimerSet->text(); }

} // namespace orvane
