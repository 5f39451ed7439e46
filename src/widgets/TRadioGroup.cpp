/*
 * Builds one radio button per item, laid out in columns, and keeps the chosen index in itemIndex_.
 * The button group turns a click into an index, and SetItemIndex sets the index from code. Both
 * emit Clicked only when the index really changes.
 */
#include "widgets/TRadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

#include <algorithm>

namespace lumora {

TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent), group_(new QButtonGroup(this))
{
    auto* layout = new QGridLayout(this);
    // Rounds up, so the first columns are full. With 5 items in 2 columns perColumn is 3, and item
    // 3 lands at row 0, column 1.
    const int perColumn = (items.size() + columns - 1) / std::max(1, columns);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group_->addButton(b, i);
        layout->addWidget(b, i % perColumn, i / perColumn);
        buttons_.push_back(b);
    }
    // idClicked fires even when the checked button is clicked again, so the comparison keeps
    // Clicked to real changes.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id != itemIndex_) {
            itemIndex_ = id;
            emit Clicked();
        }
    });
}

void TRadioGroup::SetItemIndex(int index)
{
    index = std::clamp(index, -1, Count() - 1);
    if (index == itemIndex_)
        return;
    itemIndex_ = index;
    if (index < 0) {
        // An exclusive group will not let its checked button be unchecked, so exclusivity is
        // lifted while every button is cleared.
        group_->setExclusive(false);
        for (QRadioButton* b : buttons_)
            b->setChecked(false);
        group_->setExclusive(true);
    } else {
        buttons_[static_cast<std::size_t>(index)]->setChecked(true);
    }
    emit Clicked();
}

} // namespace lumora
