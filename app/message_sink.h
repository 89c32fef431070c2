#pragma once

#include <QPointer>
#include <QString>

class QMessageBox;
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
    // A box for a state that may end by itself: shown without waiting for the user, in place
    // of the one shown before, until the user closes it or closeNotice() is called.
    virtual void showNotice(const QString &text, const QString &title, Icon icon) = 0;
    virtual void closeNotice() = 0;
};

// The modal QMessageBox with OK only.
class DialogMessageSink final : public MessageSink
{
public:
    explicit DialogMessageSink(QWidget *parent) : m_parent(parent) {}
    ~DialogMessageSink() override;
    void show(const QString &text, const QString &title, Icon icon) override;
    void showNotice(const QString &text, const QString &title, Icon icon) override;
    void closeNotice() override;

private:
    QWidget *m_parent = nullptr;
    QPointer<QMessageBox> m_notice;
};

} // namespace orvane
