#pragma once
// A titled group of radio buttons in columns with one item index (-1: none).
// Clicked fires whenever the index changes, by the operator or by SetItemIndex.
#include <QGroupBox>

#include <vector>

class QButtonGroup;
class QRadioButton;

namespace lumora {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent = nullptr);

    int ItemIndex() const { return itemIndex_; }
    // Kept within -1 .. count-1.
    void SetItemIndex(int index);
    int Count() const { return static_cast<int>(buttons_.size()); }
    QRadioButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

signals:
    void Clicked();

private:
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
    int itemIndex_ = -1;
};

} // namespace lumora
