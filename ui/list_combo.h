#pragma once

#include <QComboBox>

namespace orvane {

// A combo box with an editable text field over a drop-down list, where "the selected entry"
// means what the user last chose from the list: typing into the field leaves no entry
// selected (index -1) while the typed text stays.
class ListCombo : public QComboBox
{
    Q_OBJECT
public:
    explicit ListCombo(QWidget *parent = nullptr);

    // Index of the selected entry, -1 when none is.
    int listIndex() const { return currentIndex(); }
    // Selects an entry from code; -1 selects none and keeps the shown text; an index outside
    // the list changes nothing. Like any selection from code it does not emit activated(),
    // which stands for the user's pick: a caller that wants the pick's handler runs it.
    void setListIndex(int index);
    // Shows a text in the field with no entry selected.
    void setFieldText(const QString &text);

    void showPopup() override;

Q_SIGNALS:
    // The list is about to open: its entries' tooltips may be brought up to date now.
    void popupAboutToShow();
};

} // namespace orvane
