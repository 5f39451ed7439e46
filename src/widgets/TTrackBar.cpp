#include "widgets/TTrackBar.h"

#include <QStylePainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace lumora {

TTrackBar::TTrackBar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    // Vertical track bars of this system count from the top down; keys and the
    // wheel then move the thumb the way it is drawn (Down and wheel-down move it down).
    setInvertedAppearance(orientation == Qt::Vertical);
    setInvertedControls(orientation == Qt::Vertical);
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
    // Ticks, a plain groove (the style's own groove would fill up to the thumb,
    // which here means nothing), the selection, then the thumb on top.
    QStylePainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    if (tickPosition() != QSlider::NoTicks) {
        opt.subControls = QStyle::SC_SliderTickmarks;
        p.drawComplexControl(QStyle::CC_Slider, opt);
    }

    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const bool vertical = orientation() == Qt::Vertical;
    const int span = vertical ? groove.height() - handle.height() : groove.width() - handle.width();
    const int offset = vertical ? groove.top() + handle.height() / 2 : groove.left() + handle.width() / 2;
    auto at = [&](int v) {
        return offset + QStyle::sliderPositionFromValue(minimum(), maximum(), v, span, opt.upsideDown);
    };
    auto bar = [&](int from, int to) {
        const int a = std::min(from, to);
        const int b = std::max(from, to);
        return vertical ? QRect(groove.center().x() - 2, a, 5, b - a + 1) : QRect(a, groove.center().y() - 2, b - a + 1, 5);
    };
    const QRect track = bar(at(minimum()), at(maximum()));
    p.fillRect(track, palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(track.adjusted(0, 0, -1, -1));

    const int lo = std::clamp(std::min(selStart_, selEnd_), minimum(), maximum());
    const int hi = std::clamp(std::max(selStart_, selEnd_), minimum(), maximum());
    if (lo != hi)
        p.fillRect(bar(at(lo), at(hi)), palette().color(QPalette::Highlight));

    opt.subControls = QStyle::SC_SliderHandle;
    p.drawComplexControl(QStyle::CC_Slider, opt);
}

} // namespace lumora
