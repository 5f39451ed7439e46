#pragma once
// A drop-down list of the 16 standard and 4 extended colours, each with its
// swatch. Its index is what the settings store; Selected() is the colour.
#include <QColor>
#include <QComboBox>

namespace lumora {

class TColorBox : public QComboBox {
    Q_OBJECT
public:
    explicit TColorBox(QWidget* parent = nullptr);

    QColor Selected() const;
    // Selects the colour when it is in the list; otherwise nothing is selected.
    void SetSelected(const QColor& colour);

    static constexpr int LimeIndex = 10;
};

} // namespace lumora
