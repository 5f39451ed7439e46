#pragma once
// Visual controls that observe a waveform data source and repaint when it has
// a new block; the oscilloscope draws each channel as a polyline of a fixed
// number of points.
#include "deaudio/AudioErrors.h"
#include "deaudio/AudioFramework.h"
#include "widgets/OscilloscopeGeometry.h"

#include <QColor>
#include <QPen>
#include <QWidget>

#include <vector>

namespace lumora {

class TdeAudioControlSource;

inline constexpr const char* SInvalidNumberOfPoints = "Invalid number of points.";

class TdeAudioControl : public QWidget, public IInterface {
    Q_OBJECT
public:
    explicit TdeAudioControl(QWidget* Owner = nullptr);
    ~TdeAudioControl() override;

    // The data source the control shows, or none (nullptr detaches).
    TdeAudioControlSource* AudioControlSource() const;
    void SetAudioControlSource(TdeAudioControlSource* Value);

    const std::int16_t* LeftSamples() const;
    const std::int16_t* RightSamples() const;
    int SampleCount() const;

    // The background colour: the parent's while ParentColor holds.
    QColor Color() const;
    void SetColor(const QColor& Value);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool Value);

    bool Transparent() const { return transparent_; }
    void SetTransparent(bool Value);

    // Runs before the background is filled; Handled suppresses the fill.
    THandledEvent OnPaintBackground; // UI thread

    IdeAudioObserver* GetAudioObserver() { return Observer; }
    void* QueryInterface(std::string_view iid) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual void Paint(QPainter& Canvas);
    virtual void DataChanged(IdeAudioSubject* Subject, const void* Data, std::int32_t Size);
    virtual void PaintBackground(QPainter& Canvas);

private:
    TdeAudioObserver* Observer; // child
    QColor color_;
    bool parentColor_ = true;
    bool transparent_ = false;
};

class TdeCustomOscilloscope : public TdeAudioControl {
    Q_OBJECT
public:
    explicit TdeCustomOscilloscope(QWidget* Owner = nullptr);

    TOscilloscopeLayout Layout() const { return layout_; }
    void SetLayout(TOscilloscopeLayout Value);
    int NumberOfPoints() const { return numberOfPoints_; }
    // Below 10 raises EOscilloscopeError "Invalid number of points." and keeps the old value.
    void SetNumberOfPoints(int Value);
    TOscilloscopeOrientation Orientation() const { return orientation_; }
    void SetOrientation(TOscilloscopeOrientation Value);
    const QPen& PenLeft() const { return penLeft_; }
    void SetPenLeft(const QPen& Value);
    const QPen& PenRight() const { return penRight_; }
    void SetPenRight(const QPen& Value);

protected:
    void Paint(QPainter& Canvas) override;
    virtual void DrawChannel(QPainter& Canvas, const std::int16_t* Samples, const oscilloscope::TRect& Rect, const QPen& Pen);

private:
    TOscilloscopeLayout layout_ = olTopBottom;
    int numberOfPoints_ = 200;
    TOscilloscopeOrientation orientation_ = ooHorizontal;
    QPen penLeft_;
    QPen penRight_;
    std::vector<oscilloscope::TPoint> points_; // reused by every paint
    std::vector<QPoint> polyline_;
};

class TdeOscilloscope : public TdeCustomOscilloscope {
    Q_OBJECT
public:
    using TdeCustomOscilloscope::TdeCustomOscilloscope;
};

} // namespace lumora
