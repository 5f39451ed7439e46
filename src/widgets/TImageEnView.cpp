#include "widgets/TImageEnView.h"

#include <QPainter>

namespace lumora {

TImageEnView::TImageEnView(QWidget* parent) : QWidget(parent), background_(palette().color(QPalette::Window))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImageEnView::SetImage(const QImage& image)
{
    image_ = image;
    update();
}

void TImageEnView::SetBackground(const QColor& colour)
{
    background_ = colour;
    update();
}

void TImageEnView::SetAutoShrink(bool on)
{
    autoShrink_ = on;
    update();
}

void TImageEnView::SetAutoStretch(bool on)
{
    autoStretch_ = on;
    update();
}

QRect TImageEnView::ImageRect() const
{
    if (image_.isNull())
        return {};
    QSize size = image_.size();
    const QSize view = this->size();
    const bool larger = size.width() > view.width() || size.height() > view.height();
    if ((larger && autoShrink_) || (!larger && autoStretch_))
        size.scale(view, Qt::KeepAspectRatio);
    return QRect(QPoint((view.width() - size.width()) / 2, (view.height() - size.height()) / 2), size);
}

void TImageEnView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (image_.isNull())
        return;
    const QRect target = ImageRect();
    p.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != image_.size());
    p.drawImage(target, image_);
}

} // namespace lumora
