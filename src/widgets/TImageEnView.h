#pragma once
// A picture view: paints one picture centred in the view, on a background
// colour. With auto-shrink, a picture larger than the view is scaled down to
// fit (aspect kept); with auto-stretch, a smaller one is scaled up; the zoom
// filter says how. With mouse selection on, a drag selects a rectangle of the
// picture; the picture or its selection can go to the clipboard. A frame along
// its edges shows when the keyboard has brought the focus to it (not in a
// full-screen window).
#include "widgets/BicubicScaler.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

class QPainter;

namespace lumora {

enum class TResampleFilter { rfNone, rfFastLinear, rfBicubic };

class TImageEnView : public QWidget {
    Q_OBJECT
public:
    explicit TImageEnView(QWidget* parent = nullptr);

    void SetImage(QImage image);
    // SetImage that hands back the picture shown until now, so that its memory
    // can take the next one.
    QImage ReplaceImage(QImage image);
    const QImage& Image() const { return picture_; }

    void SetBackground(const QColor& colour);
    QColor Background() const { return background_; }

    void SetAutoShrink(bool on);
    bool AutoShrink() const { return autoShrink_; }
    void SetAutoStretch(bool on);
    bool AutoStretch() const { return autoStretch_; }

    void SetZoomFilter(TResampleFilter filter);
    TResampleFilter ZoomFilter() const { return filter_; }

    void SetMouseSelect(bool on) { mouseSelect_ = on; }

    // The selected rectangle in picture pixels; empty when nothing is selected.
    QRect Selection() const { return selection_; }
    void SetSelection(const QRect& rect);
    void Deselect() { SetSelection(QRect()); }

    // Puts the picture, or only its selected rectangle, on the clipboard as an
    // image. Returns false when there is no picture.
    bool CopyToClipboard() const;

    // Where the picture is drawn in the view's coordinates.
    QRect ImageRect() const;

signals:
    void DoubleClicked();
    void ImageChanged(); // SetImage ran

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPoint ToPicture(QPoint viewPoint) const;
    // A frame along the edges while the view has the keyboard's focus.
    void PaintFocusFrame(QPainter& p) const;

    QImage picture_;
    QColor background_;
    bool autoShrink_ = false;
    bool autoStretch_ = false;
    bool mouseSelect_ = false;
    TResampleFilter filter_ = TResampleFilter::rfFastLinear;
    QRect selection_;
    bool selecting_ = false;
    QPoint anchor_;            // picture pixel where the drag began
    TBicubicScaler scaler_;
    QImage scaled_;            // bicubic result, kept for its memory
    bool scaledCurrent_ = false; // scaled_ shows the current picture with the current filter
    bool keyboardFocus_ = false;  // the focus came by the keyboard (Tab)
};

} // namespace lumora
