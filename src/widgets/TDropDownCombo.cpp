#include "widgets/TDropDownCombo.h"

#include <QLineEdit>

namespace lumora {

TDropDownCombo::TDropDownCombo(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // The user's typing, and the text that stands when editing ends (the inline
    // completion fills in an item's text without a textEdited); text that code
    // sets keeps the index the code chose.
    connect(lineEdit(), &QLineEdit::textEdited, this, &TDropDownCombo::FollowText);
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { FollowText(lineEdit()->text()); });
}

void TDropDownCombo::FollowText(const QString& text)
{
    const int index = findText(text, Qt::MatchExactly);
    if (index == currentIndex())
        return;
    if (index >= 0) {
        setCurrentIndex(index);
        return;
    }
    // Dropping the selection empties the edit; the typed text and cursor stay.
    QLineEdit* edit = lineEdit();
    const int cursor = edit->cursorPosition();
    setCurrentIndex(-1);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

} // namespace lumora
