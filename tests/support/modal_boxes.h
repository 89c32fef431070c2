#pragma once

#include "support/recording_sink.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace orvane::test {

// Watches for the real modal message boxes a window shows on its own, records each as a
// RecordingSink would, and closes it with OK, so that the code that opened it goes on.
class ModalBoxes
{
public:
    ModalBoxes()
    {
        m_watch.setInterval(5);
        QObject::connect(&m_watch, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxes.append({box->text(), box->windowTitle(),
                          box->icon() == QMessageBox::Warning ? MessageSink::Icon::Exclamation : MessageSink::Icon::None});
            box->button(QMessageBox::Ok)->click();
        });
        m_watch.start();
    }

    QList<RecordingSink::Box> boxes;

private:
    QTimer m_watch;
};

} // namespace orvane::test
