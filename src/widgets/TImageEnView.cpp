/*
 * Shows one picture centred in the widget, scaled to fit with its aspect kept when AutoShrink or
 * AutoStretch asks for it, and lets the user drag a selection in picture pixels that
 * CopyToClipboard honours. ImageRect decides where the picture sits in widget coordinates.
 * paintEvent draws into that rectangle, ToPicture maps mouse points back to picture pixels, and
 * the selection is drawn forward with the same scale. Bicubic zoom goes through scaler_ into the
 * cached scaled_, and scaledCurrent_ marks that cache stale whenever the picture or the filter
 * changes. A focus frame is drawn only when the keyboard brought focus here.
 */
#include "widgets/TImageEnView.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumora {

TImageEnView::TImageEnView(QWidget* parent) : QWidget(parent), background_(palette().color(QPalette::Window))
{
    // The widget paints every pixel itself, margins and picture alike, so Qt need not clear it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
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

void TImageEnView::SetImage(QImage image)
{
    ReplaceImage(std::move(image));
}

QImage TImageEnView::ReplaceImage(QImage image)
{
    // The old picture is handed back to the caller rather than dropped.
    QImage previous = std::exchange(picture_, std::move(image));
    // This marks the bicubic cache stale, so the next paint rescales from the new picture.
    scaledCurrent_ = false;
    // A selection stays across pictures (the stream goes on while the user
    // selects) but never reaches past the picture.
    if (!selection_.isEmpty())
        selection_ = selection_.intersected(picture_.rect());
    update();
    emit ImageChanged();
    return previous;
}

void TImageEnView::SetZoomFilter(TResampleFilter filter)
{
    if (filter_ == filter)
        return;
    filter_ = filter;
    scaledCurrent_ = false;
    update();
}

void TImageEnView::SetSelection(const QRect& rect)
{
    // The selection is clipped to the picture, so an empty picture always leaves no selection.
    selection_ = rect.normalized().intersected(picture_.rect());
    update();
}

bool TImageEnView::CopyToClipboard() const
{
    if (picture_.isNull())
        return false;
    // With no selection, the whole picture is copied.
    QGuiApplication::clipboard()->setImage(selection_.isEmpty() ? picture_ : picture_.copy(selection_));
    return true;
}

QRect TImageEnView::ImageRect() const
{
    if (picture_.isNull())
        return {};
    QSize size = picture_.size();
    const QSize view = this->size();
    // Example: an 800x600 picture in a 400x400 view with AutoShrink on is scaled to 400x300 and
    // placed at (0, 50). A smaller picture with AutoStretch off keeps its size and is only
    // centred.
    const bool larger = size.width() > view.width() || size.height() > view.height();
    if ((larger && autoShrink_) || (!larger && autoStretch_))
        size.scale(view, Qt::KeepAspectRatio);
    return QRect(QPoint((view.width() - size.width()) / 2, (view.height() - size.height()) / 2), size);
}

QPoint TImageEnView::ToPicture(QPoint p) const
{
    const QRect r = ImageRect();
    if (r.isEmpty())
        return {};
    // This maps a widget point to a pixel boundary; in the example above, the point (200, 250)
    // gives (400, 400).
    const int x = int(std::floor(double(p.x() - r.x()) * picture_.width() / r.width()));
    const int y = int(std::floor(double(p.y() - r.y()) * picture_.height() / r.height()));
    // The result is clamped to 0..width and 0..height inclusive, so a drag past the far edge still
    // reaches the last row and column.
    return {std::clamp(x, 0, picture_.width()), std::clamp(y, 0, picture_.height())};
}

void TImageEnView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect target = ImageRect();
    // Only the margins get the background: the picture covers the rest.
    const QRegion margins = QRegion(rect()).subtracted(QRegion(target));
    for (const QRect& r : margins)
        p.fillRect(r, background_);
    if (target.isEmpty()) {
        PaintFocusFrame(p);
        return;
    }
    if (target.size() == picture_.size()) {
        p.drawImage(target.topLeft(), picture_);
    } else if (filter_ == TResampleFilter::rfBicubic) {
        // The picture is rescaled only when the cache is stale or the view size has changed;
        // otherwise the cached image is reused.
        if (!scaledCurrent_ || scaled_.size() != target.size()) {
            scaler_.Scale(picture_, target.size(), scaled_);
            scaledCurrent_ = true;
        }
        p.drawImage(target.topLeft(), scaled_);
    } else {
        // Other filters are left to QPainter, with smooth transformation only for rfFastLinear.
        p.setRenderHint(QPainter::SmoothPixmapTransform, filter_ == TResampleFilter::rfFastLinear);
        p.drawImage(target, picture_);
    }
    if (!selection_.isEmpty()) {
        // This is the picture-to-widget scale that ImageRect used, so the dashed frame lines up
        // with the scaled pixels.
        const double sx = double(target.width()) / picture_.width();
        const double sy = double(target.height()) / picture_.height();
        const QRectF sel(target.x() + selection_.x() * sx, target.y() + selection_.y() * sy,
                         selection_.width() * sx, selection_.height() * sy);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::white, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // The rectangle is shrunk by one pixel so the 1-pixel pen stays inside the selected area.
        p.drawRect(sel.adjusted(0, 0, -1, -1));
    }
    PaintFocusFrame(p);
}

void TImageEnView::PaintFocusFrame(QPainter& p) const
{
    // A full-screen window shows the picture alone.
    if (!hasFocus() || !keyboardFocus_ || window()->isFullScreen())
        return;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.setBrush(Qt::NoBrush);
    // The rectangle is inset by one so the 2-pixel pen lies fully within the widget.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void TImageEnView::focusInEvent(QFocusEvent* event)
{
    // The frame shows where the keyboard is when the keyboard brought it here;
    // a window or popup coming back leaves it as it was.
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: keyboardFocus_ = true; break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason: break;
    default: keyboardFocus_ = false; break;
    }
    update();
    QWidget::focusInEvent(event);
}

void TImageEnView::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void TImageEnView::mousePressEvent(QMouseEvent* event)
{
    // If mouse selection is off, another button is pressed, or there is no picture, the event goes
    // on to QWidget.
    if (!mouseSelect_ || event->button() != Qt::LeftButton || picture_.isNull()) {
        QWidget::mousePressEvent(event);
        return;
    }
    selecting_ = true;
    anchor_ = ToPicture(event->position().toPoint());
    // Each press starts a new selection from an empty one.
    SetSelection(QRect());
}

void TImageEnView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_)
        return;
    const QPoint q = ToPicture(event->position().toPoint());
    // The anchor and the current point are pixel boundaries, and the rectangle runs from the
    // smaller one to one before the larger. Equal points therefore give an empty selection, and a
    // drag from 0 to 10 selects pixels 0 to 9.
    SetSelection(QRect(QPoint(std::min(anchor_.x(), q.x()), std::min(anchor_.y(), q.y())),
                       QPoint(std::max(anchor_.x(), q.x()) - 1, std::max(anchor_.y(), q.y()) - 1)));
}

void TImageEnView::mouseReleaseEvent(QMouseEvent* event)
{
    if (selecting_ && event->button() == Qt::LeftButton) {
        // The release point is taken as the last corner.
        mouseMoveEvent(event);
        selecting_ = false;
    }
}

void TImageEnView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A double click ends any drag in progress before DoubleClicked is emitted.
        selecting_ = false;
        emit DoubleClicked();
    }
}

} // namespace lumora
