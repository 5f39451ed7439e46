#pragma once
// A track bar with a selection range drawn along its groove besides the thumb:
// the thumb marks a threshold, the selection a measured level. A vertical bar
// grows downwards (minimum at the top), so a selection that ends at the maximum
// rises from the bottom.
#include <QSlider>

namespace lumora {

class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    int Position() const { return value(); }
    void SetPosition(int position) { setValue(position); }

    int SelStart() const { return selStart_; }
    int SelEnd() const { return selEnd_; }
    void SetSelStart(int value);
    void SetSelEnd(int value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int selStart_ = 0;
    int selEnd_ = 0;
};

} // namespace lumora
