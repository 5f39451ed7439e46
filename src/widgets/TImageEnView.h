#pragma once
// A picture view: paints one picture centred in the view, on a background
// colour. With auto-shrink, a picture larger than the view is scaled down to
// fit (aspect kept); with auto-stretch, a smaller one is scaled up.
#include <QColor>
#include <QImage>
#include <QWidget>

namespace lumora {

class TImageEnView : public QWidget {
    Q_OBJECT
public:
    explicit TImageEnView(QWidget* parent = nullptr);

    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }

    void SetBackground(const QColor& colour);
    QColor Background() const { return background_; }

    void SetAutoShrink(bool on);
    bool AutoShrink() const { return autoShrink_; }
    void SetAutoStretch(bool on);
    bool AutoStretch() const { return autoStretch_; }

    // Where the picture is drawn in the view's coordinates.
    QRect ImageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QColor background_;
    bool autoShrink_ = false;
    bool autoStretch_ = false;
};

} // namespace lumora
