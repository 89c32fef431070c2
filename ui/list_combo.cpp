#include "ui/list_combo.h"

#include <QLineEdit>

namespace orvane {

ListCombo::ListCombo(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Inline completion would rewrite what the user types into the nearest entry.
    setCompleter(nullptr);
    // QComboBox picks the entry that matches the field when editing finishes (Return or
    // focus out) and reports it as activated; here only a pick from the list selects,
    // so a typed "COM3" must not open a port behind the user's back.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);

    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        if (currentIndex() == -1)
            return;
        const int cursor = lineEdit()->cursorPosition();
        setFieldText(text);
        lineEdit()->setCursorPosition(cursor);
    });
}

void ListCombo::setListIndex(int index)
{
    if (index == -1)
        setFieldText(currentText());
    else if (index >= 0 && index < count())
        setCurrentIndex(index);
}

void ListCombo::showPopup()
{
    Q_EMIT popupAboutToShow();
    QComboBox::showPopup();
}

void ListCombo::setFieldText(const QString &text)
{
    // Deselecting an editable QComboBox empties its field, so the text goes back in after.
    setCurrentIndex(-1);
    setEditText(text);
}

} // namespace orvane
