/*
 * Waveform controls that repaint when their data source signals a new block. The observer child's
 * callback calls the virtual DataChanged, which only schedules a repaint. paintEvent then calls
 * the virtual Paint, which reads the samples from the source at that moment. The base Paint fills
 * the background. The oscilloscope adds one polyline per channel, using the rectangles and points
 * from the oscilloscope geometry helpers.
 */
#include "widgets/deAudioControls.h"

#include "deaudio/deAudioControlSource.h"

#include <QPaintEvent>
#include <QPainter>

namespace lumora {

TdeAudioControl::TdeAudioControl(QWidget* Owner) : QWidget(Owner)
{
    Observer = new TdeAudioObserver(this);
    // The callback captures this, which is why the destructor detaches the observer before the
    // widget is gone.
    Observer->Callback = [this](IdeAudioSubject* s, const void* d, std::int32_t n) { DataChanged(s, d, n); };
    resize(80, 40);
    color_ = palette().color(QPalette::Base); // the window colour of edit fields
    // While this holds, color_ is only kept for later; Color() takes the parent's colour.
    parentColor_ = true;
}

TdeAudioControl::~TdeAudioControl()
{
    // Leave the data source before the widget goes (the observer is a child).
    Observer->SetSubject(nullptr);
}

TdeAudioControlSource* TdeAudioControl::AudioControlSource() const
{
    return qobject_cast<TdeAudioControlSource*>(Observer->Subject());
}

void TdeAudioControl::SetAudioControlSource(TdeAudioControlSource* Value)
{
    Observer->SetSubject(Value);
}

const std::int16_t* TdeAudioControl::LeftSamples() const
{
    auto* source = AudioControlSource();
    return source != nullptr ? source->LeftSamples() : nullptr;
}

const std::int16_t* TdeAudioControl::RightSamples() const
{
    auto* source = AudioControlSource();
    return source != nullptr ? source->RightSamples() : nullptr;
}

int TdeAudioControl::SampleCount() const
{
    auto* source = AudioControlSource();
    return source != nullptr ? source->SampleCount() : 0;
}

QColor TdeAudioControl::Color() const
{
    // A parent that is itself an audio control passes on its own Color(), which may follow its
    // parent in turn. Any other parent gives its background-role colour. Without a parent, color_
    // is used even when parentColor_ is set.
    if (parentColor_ && parentWidget() != nullptr) {
        if (auto* control = qobject_cast<const TdeAudioControl*>(parentWidget()))
            return control->Color();
        return parentWidget()->palette().color(parentWidget()->backgroundRole());
    }
    return color_;
}

void TdeAudioControl::SetColor(const QColor& Value)
{
    color_ = Value;
    // An explicit colour stops the control from following its parent until SetParentColor(true).
    parentColor_ = false;
    update();
}

void TdeAudioControl::SetParentColor(bool Value)
{
    parentColor_ = Value;
    update();
}

void TdeAudioControl::SetTransparent(bool Value)
{
    transparent_ = Value;
    update();
}

void* TdeAudioControl::QueryInterface(std::string_view iid)
{
    // Only the observer interface is offered; any other identifier gives nullptr.
    return iid == IdeAudioObserver::IID ? static_cast<IdeAudioObserver*>(Observer) : nullptr;
}

void TdeAudioControl::paintEvent(QPaintEvent*)
{
    QPainter canvas(this);
    Paint(canvas);
}

void TdeAudioControl::Paint(QPainter& Canvas)
{
    bool handled = false;
    // The handler can set handled to paint the background itself and skip the fill.
    if (OnPaintBackground)
        OnPaintBackground(this, handled);
    // A transparent control leaves the background unpainted.
    if (!handled && !transparent_)
        PaintBackground(Canvas);
}

void TdeAudioControl::DataChanged(IdeAudioSubject*, const void*, std::int32_t)
{
    // Blocks between two paints are not drawn: the next paint shows the last one.
    update();
}

void TdeAudioControl::PaintBackground(QPainter& Canvas)
{
    Canvas.fillRect(rect(), Color());
}

TdeCustomOscilloscope::TdeCustomOscilloscope(QWidget* Owner) : TdeAudioControl(Owner)
{
    penLeft_ = QPen(Qt::black, 1, Qt::SolidLine);
    penRight_ = penLeft_;
}

void TdeCustomOscilloscope::SetLayout(TOscilloscopeLayout Value)
{
    layout_ = Value;
    update();
}

void TdeCustomOscilloscope::SetNumberOfPoints(int Value)
{
    // The check comes before the assignment, so 9 throws and keeps the old value, while 10 is
    // accepted.
    if (Value < 10)
        throw EOscilloscopeError(SInvalidNumberOfPoints);
    numberOfPoints_ = Value;
    update();
}

void TdeCustomOscilloscope::SetOrientation(TOscilloscopeOrientation Value)
{
    orientation_ = Value;
    update();
}

void TdeCustomOscilloscope::SetPenLeft(const QPen& Value)
{
    penLeft_ = Value;
    update();
}

void TdeCustomOscilloscope::SetPenRight(const QPen& Value)
{
    penRight_ = Value;
    update();
}

void TdeCustomOscilloscope::Paint(QPainter& Canvas)
{
    TdeAudioControl::Paint(Canvas);
    // Without samples only the background is painted.
    if (SampleCount() == 0)
        return;
    const auto rects = oscilloscope::ChannelRects(layout_, width(), height());
    // A channel that the layout gives no rectangle is not drawn.
    if (rects.Left)
        DrawChannel(Canvas, LeftSamples(), *rects.Left, penLeft_);
    if (rects.Right)
        DrawChannel(Canvas, RightSamples(), *rects.Right, penRight_);
}

void TdeCustomOscilloscope::DrawChannel(QPainter& Canvas, const std::int16_t* Samples, const oscilloscope::TRect& Rect,
                                        const QPen& Pen)
{
    Canvas.setPen(Pen);
    Canvas.setRenderHint(QPainter::Antialiasing, false);
    // points_ and polyline_ are members, so after the first paint their storage is reused rather
    // than allocated anew.
    oscilloscope::ChannelPoints(Samples, SampleCount(), Rect, numberOfPoints_, orientation_, points_);
    polyline_.clear();
    for (const auto& p : points_)
        polyline_.emplace_back(p.X, p.Y);
    Canvas.drawPolyline(polyline_.data(), static_cast<int>(polyline_.size()));
}

} // namespace lumora
