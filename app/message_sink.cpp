/*
 * Shows the tool's messages in QMessageBox: show() runs a modal box and returns once it is closed,
 * while showNotice() keeps at most one modeless box, closing the previous one first.
 */
#include "app/message_sink.h"

#include <QMessageBox>

namespace orvane {

namespace {

QMessageBox::Icon boxIcon(MessageSink::Icon icon)
{
    return icon == MessageSink::Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon;
}

} // namespace

DialogMessageSink::~DialogMessageSink() { closeNotice(); }

void DialogMessageSink::showNotice(const QString &text, const QString &title, Icon icon)
{
    closeNotice();
    // Modeless: the window, polling and the record go on while it is on screen.
    m_notice = new QMessageBox(boxIcon(icon), title, text, QMessageBox::Ok, m_parent);
    // Deleting itself on close lets the QPointer turn null, so a later closeNotice() finds nothing
    // to close.
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    m_notice->setWindowModality(Qt::NonModal);
    m_notice->show();
}

void DialogMessageSink::closeNotice()
{
    if (m_notice)
        m_notice->close();
}

void DialogMessageSink::show(const QString &text, const QString &title, Icon icon)
{
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, m_parent);
    box.exec();
}

} // namespace orvane
