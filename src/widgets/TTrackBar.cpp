#include "widgets/TTrackBar.h"

#include <QStylePainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace lumora {

TTrackBar::TTrackBar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    // Vertical track bars of this system count from the top down.
    setInvertedAppearance(orientation == Qt::Vertical);
    setTickPosition(QSlider::TicksBothSides);
}

void TTrackBar::SetSelStart(int value)
{
    if (selStart_ != value) {
        selStart_ = value;
        update();
    }
}

void TTrackBar::SetSelEnd(int value)
{
    if (selEnd_ != value) {
        selEnd_ = value;
        update();
    }
}

void TTrackBar::paintEvent(QPaintEvent*)
{
    // Groove and ticks, then the selection, then the thumb on top of it.
    QStylePainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QStyle::SubControls all = opt.subControls;
    opt.subControls = all & (QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks);
    p.drawComplexControl(QStyle::CC_Slider, opt);

    const int lo = std::clamp(std::min(selStart_, selEnd_), minimum(), maximum());
    const int hi = std::clamp(std::max(selStart_, selEnd_), minimum(), maximum());
    if (lo != hi) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        const bool vertical = orientation() == Qt::Vertical;
        const int span = vertical ? groove.height() - handle.height() : groove.width() - handle.width();
        const int offset = vertical ? groove.top() + handle.height() / 2 : groove.left() + handle.width() / 2;
        auto at = [&](int v) {
            return offset + QStyle::sliderPositionFromValue(minimum(), maximum(), v, span, opt.upsideDown);
        };
        const int a = std::min(at(lo), at(hi));
        const int b = std::max(at(lo), at(hi));
        const QColor colour = palette().color(QPalette::Highlight);
        if (vertical)
            p.fillRect(QRect(groove.center().x() - 2, a, 5, b - a + 1), colour);
        else
            p.fillRect(QRect(a, groove.center().y() - 2, b - a + 1, 5), colour);
    }

    opt.subControls = all & QStyle::SC_SliderHandle;
    p.drawComplexControl(QStyle::CC_Slider, opt);
}

} // namespace lumora
