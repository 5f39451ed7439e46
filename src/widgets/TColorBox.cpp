#include "widgets/TColorBox.h"

#include <QPixmap>

#include <array>

namespace lumora {

namespace {
// Each entry's item text and its data colour.
struct NamedColour {
    const char* name;
    QRgb rgb;
};
// The order fixes the indices the settings store; Lime must stay at index 10 to match LimeIndex.
constexpr std::array<NamedColour, 20> Colours{{
    {"Black", qRgb(0, 0, 0)},         {"Maroon", qRgb(128, 0, 0)},     {"Green", qRgb(0, 128, 0)},
    {"Olive", qRgb(128, 128, 0)},     {"Navy", qRgb(0, 0, 128)},       {"Purple", qRgb(128, 0, 128)},
    {"Teal", qRgb(0, 128, 128)},      {"Gray", qRgb(128, 128, 128)},   {"Silver", qRgb(192, 192, 192)},
    {"Red", qRgb(255, 0, 0)},         {"Lime", qRgb(0, 255, 0)},       {"Yellow", qRgb(255, 255, 0)},
    {"Blue", qRgb(0, 0, 255)},        {"Fuchsia", qRgb(255, 0, 255)},  {"Aqua", qRgb(0, 255, 255)},
    {"White", qRgb(255, 255, 255)},   {"Money Green", qRgb(192, 220, 192)},
    {"Sky Blue", qRgb(166, 202, 240)}, {"Cream", qRgb(255, 251, 240)}, {"Medium Gray", qRgb(160, 160, 164)},
}};
} // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent)
{
    for (const NamedColour& c : Colours) {
        QPixmap swatch(16, 12);
        swatch.fill(QColor(c.rgb));
        // The colour is the item's data, which Selected reads and SetSelected searches.
        addItem(QIcon(swatch), QString::fromLatin1(c.name), QColor(c.rgb));
    }
}

QColor TColorBox::Selected() const
{
    // With nothing selected the colour is black.
    return currentIndex() < 0 ? QColor(Qt::black) : currentData().value<QColor>();
}

void TColorBox::SetSelected(const QColor& colour)
{
    // A colour not in the list gives index -1, which clears the selection.
    setCurrentIndex(findData(colour));
}

} // namespace lumora
