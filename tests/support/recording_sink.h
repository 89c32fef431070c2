#pragma once

#include "app/message_sink.h"

#include <QList>
#include <QString>

#include <functional>

namespace orvane::test {

// Records every message box instead of showing it; whileOpen runs as if the box were still
// on screen (a nested event loop, say) before show() returns. A notice stays open until it is
// closed.
class RecordingSink final : public MessageSink
{
public:
    struct Box
    {
        QString text;
        QString title;
        Icon icon;
    };

    void show(const QString &text, const QString &title, Icon icon) override
    {
        boxes.append({text, title, icon});
        if (whileOpen)
            whileOpen();
    }
    // A notice is recorded among the boxes too, and is open until it is closed.
    void showNotice(const QString &text, const QString &title, Icon icon) override
    {
        boxes.append({text, title, icon});
        noticeOpen = true;
    }
    void closeNotice() override { noticeOpen = false; }

    QStringList texts() const
    {
        QStringList out;
        for (const auto &b : boxes)
            out << b.text;
        return out;
    }

    QList<Box> boxes;
    std::function<void()> whileOpen;
    bool noticeOpen = false;
};

} // namespace orvane::test
