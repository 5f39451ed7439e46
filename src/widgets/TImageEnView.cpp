#include "widgets/TImageEnView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumora {

TImageEnView::TImageEnView(QWidget* parent) : QWidget(parent), background_(palette().color(QPalette::Window))
{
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
    picture_ = std::move(image);
    scaled_ = QImage();
    // A selection stays across pictures (the stream goes on while the user
    // selects) but never reaches past the picture.
    if (!selection_.isEmpty())
        selection_ = selection_.intersected(picture_.rect());
    update();
}

void TImageEnView::SetZoomFilter(TResampleFilter filter)
{
    if (filter_ == filter)
        return;
    filter_ = filter;
    scaled_ = QImage();
    update();
}

void TImageEnView::SetSelection(const QRect& rect)
{
    selection_ = rect.normalized().intersected(picture_.rect());
    update();
}

bool TImageEnView::CopyToClipboard() const
{
    if (picture_.isNull())
        return false;
    QGuiApplication::clipboard()->setImage(selection_.isEmpty() ? picture_ : picture_.copy(selection_));
    return true;
}

QRect TImageEnView::ImageRect() const
{
    if (picture_.isNull())
        return {};
    QSize size = picture_.size();
    const QSize view = this->size();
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
    const int x = int(std::floor(double(p.x() - r.x()) * picture_.width() / r.width()));
    const int y = int(std::floor(double(p.y() - r.y()) * picture_.height() / r.height()));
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
    if (target.isEmpty())
        return;
    if (target.size() == picture_.size()) {
        p.drawImage(target.topLeft(), picture_);
    } else if (filter_ == TResampleFilter::rfBicubic) {
        if (scaled_.size() != target.size())
            scaled_ = ResampleBicubic(picture_, target.size());
        p.drawImage(target.topLeft(), scaled_);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform, filter_ == TResampleFilter::rfFastLinear);
        p.drawImage(target, picture_);
    }
    if (!selection_.isEmpty()) {
        const double sx = double(target.width()) / picture_.width();
        const double sy = double(target.height()) / picture_.height();
        const QRectF sel(target.x() + selection_.x() * sx, target.y() + selection_.y() * sy,
                         selection_.width() * sx, selection_.height() * sy);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::white, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(sel.adjusted(0, 0, -1, -1));
    }
}

void TImageEnView::mousePressEvent(QMouseEvent* event)
{
    if (!mouseSelect_ || event->button() != Qt::LeftButton || picture_.isNull()) {
        QWidget::mousePressEvent(event);
        return;
    }
    selecting_ = true;
    anchor_ = ToPicture(event->position().toPoint());
    SetSelection(QRect());
}

void TImageEnView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_)
        return;
    const QPoint q = ToPicture(event->position().toPoint());
    SetSelection(QRect(QPoint(std::min(anchor_.x(), q.x()), std::min(anchor_.y(), q.y())),
                       QPoint(std::max(anchor_.x(), q.x()) - 1, std::max(anchor_.y(), q.y()) - 1)));
}

void TImageEnView::mouseReleaseEvent(QMouseEvent* event)
{
    if (selecting_ && event->button() == Qt::LeftButton) {
        mouseMoveEvent(event);
        selecting_ = false;
    }
}

void TImageEnView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        selecting_ = false;
        emit DoubleClicked();
    }
}

namespace {

// Keys' cubic convolution kernel (a = -0.5).
double Cubic(double x)
{
    x = std::fabs(x);
    if (x < 1)
        return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2)
        return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

// For each destination index: the first source index and fixed-point weights.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> weights; // 14-bit fixed point, `width` per entry
    int width = 0;
};

Taps MakeTaps(int source, int dest)
{
    Taps t;
    const double scale = double(source) / dest;
    const double support = 2.0 * std::max(1.0, scale);
    t.width = int(std::ceil(support)) * 2 + 1;
    t.first.resize(dest);
    t.count.resize(dest);
    t.weights.assign(std::size_t(dest) * t.width, 0);
    const double stretch = std::max(1.0, scale);
    std::vector<double> w(std::size_t(t.width)); // one index's weights, reused for every index
    for (int i = 0; i < dest; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        int lo = int(std::floor(centre - support)) + 1;
        int hi = int(std::floor(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, source - 1);
        const int n = std::min(hi - lo + 1, t.width);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            w[k] = Cubic((lo + k - centre) / stretch);
            sum += w[k];
        }
        int* out = &t.weights[std::size_t(i) * t.width];
        int total = 0;
        for (int k = 0; k < n; ++k) {
            out[k] = int(std::lround(w[k] / sum * 16384));
            total += out[k];
        }
        if (n > 0)
            out[n / 2] += 16384 - total; // weights sum to exactly one
        t.first[i] = lo;
        t.count[i] = n;
    }
    return t;
}

inline std::uint8_t Clamp8(int v)
{
    return std::uint8_t(std::clamp(v, 0, 255));
}

} // namespace

QImage TImageEnView::ResampleBicubic(const QImage& sourceImage, QSize size)
{
    if (sourceImage.isNull() || size.isEmpty())
        return {};
    const QImage source = sourceImage.format() == QImage::Format_RGB32 ? sourceImage
                                                                        : sourceImage.convertToFormat(QImage::Format_RGB32);
    const int sw = source.width(), sh = source.height();
    const int dw = size.width(), dh = size.height();
    if (sw > 16 * dw || sh > 16 * dh) // keeps the kernel within its tap table
        return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const Taps hx = MakeTaps(sw, dw);
    const Taps vy = MakeTaps(sh, dh);

    // Horizontal pass into a 16-bit-per-channel intermediate of dw x sh.
    std::vector<std::int16_t> mid(std::size_t(dw) * sh * 3);
    for (int y = 0; y < sh; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        std::int16_t* out = &mid[std::size_t(y) * dw * 3];
        for (int x = 0; x < dw; ++x) {
            const int* w = &hx.weights[std::size_t(x) * hx.width];
            int r = 0, g = 0, b = 0;
            const QRgb* s = row + hx.first[x];
            for (int k = 0; k < hx.count[x]; ++k) {
                r += qRed(s[k]) * w[k];
                g += qGreen(s[k]) * w[k];
                b += qBlue(s[k]) * w[k];
            }
            // Keep two fraction bits and a margin for the kernel's overshoot.
            out[x * 3] = std::int16_t(r >> 12);
            out[x * 3 + 1] = std::int16_t(g >> 12);
            out[x * 3 + 2] = std::int16_t(b >> 12);
        }
    }
    QImage dest(size, QImage::Format_RGB32);
    for (int y = 0; y < dh; ++y) {
        auto* out = reinterpret_cast<QRgb*>(dest.scanLine(y));
        const int* w = &vy.weights[std::size_t(y) * vy.width];
        const int first = vy.first[y];
        for (int x = 0; x < dw; ++x) {
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < vy.count[y]; ++k) {
                const std::int16_t* s = &mid[(std::size_t(first + k) * dw + x) * 3];
                r += s[0] * w[k];
                g += s[1] * w[k];
                b += s[2] * w[k];
            }
            out[x] = qRgb(Clamp8((r + (1 << 15)) >> 16), Clamp8((g + (1 << 15)) >> 16), Clamp8((b + (1 << 15)) >> 16));
        }
    }
    return dest;
}

} // namespace lumora
