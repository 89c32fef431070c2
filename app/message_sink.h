#pragma once

#include <QString>

class QWidget;

namespace orvane {

// Every message box of the tool goes through here: production shows a modal box with an OK
// button, tests record what would have been shown.
class MessageSink
{
public:
    enum class Icon { None, Exclamation };

    virtual ~MessageSink() = default;
    // Returns when the user has closed the box.
    virtual void show(const QString &text, const QString &title, Icon icon) = 0;
};

// The modal QMessageBox with OK only.
class DialogMessageSink final : public MessageSink
{
public:
    explicit DialogMessageSink(QWidget *parent) : m_parent(parent) {}
    void show(const QString &text, const QString &title, Icon icon) override;

private:
    QWidget *m_parent = nullptr;
};

} // namespace orvane
