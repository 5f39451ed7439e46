#pragma once
// An editable drop-down list: the user may type into it, but typing never adds
// an item. The index follows the text: a text that names an item selects it, any
// other text leaves the box without a selection (index -1) and keeps the text.
#include <QComboBox>

namespace lumora {

class TDropDownCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TDropDownCombo(QWidget* parent = nullptr);

private:
    void FollowText(const QString& text);
};

} // namespace lumora
