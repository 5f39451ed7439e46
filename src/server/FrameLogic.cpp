#include "server/FrameLogic.h"

#include "platform/image/ImageQt.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumora {

double MotionSample(double similarity)
{
    // The constants are taken in extended precision, the result kept as a double.
    double sample = double((static_cast<long double>(similarity) - 0.9L) * 10.0L);
    if (!(sample >= 0.0))
        sample = 0.0;
    if (sample > 1.0)
        sample = 1.0;
    return sample;
}

int SimilarityLevel(double sample)
{
    return int(std::trunc(static_cast<long double>(sample) * 100.0L));
}

int ShownLevel(int previousShown, int level)
{
    const int cap = std::min(previousShown + 10, 100);
    return std::min(cap, level);
}

bool FixedDetectionSends(int selEnd, int position, int shown)
{
    return !(selEnd - position > 100 - shown);
}

TAdaptiveOutcome AdaptiveFrame(TAdaptiveState state, bool timerActive, double sample)
{
    TAdaptiveOutcome out;
    if (timerActive && !state.Learning)
        return out; // the hold: the decision stands until the tick
    if (state.Learning) {
        state.AdaptiveThreshold += sample;
        ++state.LearningCount;
    }
    if (sample < state.AdaptiveThreshold) {
        out.StartTimer = !timerActive;
        if (state.Learning) {
            out.Text = LearningText;
            state.SendState = SendLearning;
        } else {
            out.Text = RecordingText;
            state.SendState = SendRecording;
        }
    }
    return out;
}

TAdaptiveOutcome AdaptiveTimerTick(TAdaptiveState state, std::uint8_t detectionMode)
{
    TAdaptiveOutcome out;
    out.StopTimer = true;
    if (state.Learning) {
        if (state.LearningCount <= 0)
            return out; // a tick left from an earlier stream: no sample yet, keep learning
        state.Learning = false;
        state.AdaptiveThreshold = state.AdaptiveThreshold / state.LearningCount;
    }
    if (detectionMode == DetectAdaptive) {
        out.Text = PauseText;
        state.SendState = SendPause;
    }
    return out;
}

bool IdleSendDue(std::uint8_t sendState, int seconds, const QDateTime& lastSend, const QDateTime& now)
{
    if (sendState != SendPause || seconds <= 0)
        return false;
    return lastSend.msecsTo(now) > std::int64_t(seconds) * 1000;
}

bool AviAppends(bool screenOnly, bool timerActive, bool learning, bool record, int recordMode, std::uint8_t sendState)
{
    if (screenOnly || !record)
        return false;
    // Once per frame: a frame that is both held and chosen by the mode would
    // otherwise play twice as long.
    if (timerActive && !learning)
        return true; // the adaptive hold
    if (recordMode <= 0)
        return true;
    if (recordMode == 1)
        return sendState != SendPause;
    return sendState == SendRecording;
}

QColor GraphColour(std::uint8_t sendState)
{
    switch (sendState) {
    case SendPause: return QColor(0, 128, 0);
    case SendLearning: return QColor(255, 255, 0);
    case SendRecording: return QColor(255, 0, 0);
    default: return QColor(255, 255, 255);
    }
}

int GraphBarTop(int graphHeight, double similarity)
{
    const double t = double((static_cast<long double>(similarity) - 0.95L) / 0.04L);
    const double y = double(graphHeight - 1) * t;
    if (!(y < double(graphHeight - 1)))
        return graphHeight - 1; // also a NaN: no bar
    return int(std::max(y, -1e9)); // truncates toward zero
}

void DrawSimilarityColumn(lumora::image::TIEBitmap& graph, int viewWidth, int viewHeight, double similarity, std::uint8_t sendState)
{
    const int w = viewWidth - 6;
    const int h = viewHeight - 6;
    if (w <= 0 || h <= 0)
        return;
    if (graph.Width() != w || graph.Height() != h || graph.PixelFormat() != lumora::image::TIEPixelFormat::ie24RGB) {
        graph.Allocate(w, h, lumora::image::TIEPixelFormat::ie24RGB);
        graph.Fill(0);
    }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = graph.Scanline(y);
        std::memmove(row, row + 3, std::size_t(w - 1) * 3);
        std::memset(row + std::size_t(w - 1) * 3, 0, 3);
    }
    const QColor colour = GraphColour(sendState);
    // A line to (W'-1, H'-1) without its end point.
    for (int y = std::max(GraphBarTop(h, similarity), 0); y < h - 1; ++y) {
        std::uint8_t* p = graph.Scanline(y) + std::size_t(w - 1) * 3;
        p[0] = std::uint8_t(colour.blue());
        p[1] = std::uint8_t(colour.green());
        p[2] = std::uint8_t(colour.red());
    }
}

int StampFontSize(int sizeIndex, int frameHeight)
{
    int size;
    switch (sizeIndex) {
    case 0: size = frameHeight / 60; break;
    case 1: size = frameHeight / 40; break;
    case 2: size = frameHeight / 20; break;
    default: return 12;
    }
    // A font of size 0 takes the surface's default size.
    return size > 0 ? size : 12;
}

QPoint StampPosition(int positionIndex, int frameWidth, int frameHeight, int tw, int th)
{
    switch (positionIndex) {
    case 1: return {0, 0};
    case 2: return {frameWidth / 2 - tw / 2, 0};
    case 3: return {frameWidth - tw, 0};
    case 4: return {0, frameHeight - th};
    case 5: return {frameWidth / 2 - tw / 2, frameHeight - th};
    case 6: return {frameWidth - tw, frameHeight - th};
    default: return {0, 0};
    }
}

QString StampFontFamily()
{
    // Draws Japanese comments as well as the date; installed with the server.
    return QStringLiteral("IPAGothic");
}

void DrawStamp(lumora::image::TIEBitmap& frame, const QString& text, int positionIndex, int sizeIndex, bool bold, const QColor& colour)
{
    TStamp().Draw(frame, text, positionIndex, sizeIndex, bold, colour);
}

namespace {

// Point sizes as on a 96 dpi screen, whatever the display here.
void At96Dpi(QImage& image)
{
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
}

// Source-over of the premultiplied glyphs onto a frame of bpp bytes per pixel
// (blue, green, red first), the glyphs' top-left corner at `at`; what lies
// outside the frame is left out.
void BlendGlyphs(lumora::image::TIEBitmap& frame, int bpp, const QImage& glyphs, QPoint at)
{
    const int x0 = std::max(0, at.x()), x1 = std::min(frame.Width(), at.x() + glyphs.width());
    const int y0 = std::max(0, at.y()), y1 = std::min(frame.Height(), at.y() + glyphs.height());
    for (int y = y0; y < y1; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(glyphs.constScanLine(y - at.y())) + (x0 - at.x());
        std::uint8_t* dst = frame.Scanline(y) + std::size_t(x0) * std::size_t(bpp);
        for (int x = x0; x < x1; ++x, ++src, dst += bpp) {
            const unsigned a = qAlpha(*src);
            if (a == 0)
                continue;
            const unsigned keep = 255 - a;
            const unsigned s[3] = {unsigned(qBlue(*src)), unsigned(qGreen(*src)), unsigned(qRed(*src))};
            for (int c = 0; c < 3; ++c) {
                const unsigned t = dst[c] * keep; // d * (255 - a) / 255, rounded as the painter does
                dst[c] = std::uint8_t(s[c] + ((t + (t >> 8) + 0x80) >> 8));
            }
        }
    }
}

} // namespace

void TStamp::Render(const QString& text, int positionIndex, int sizeIndex, bool bold, const QColor& colour,
                    int frameWidth, int frameHeight)
{
    QFont font(StampFontFamily());
    font.setPointSize(StampFontSize(sizeIndex, frameHeight));
    font.setBold(bold);
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    At96Dpi(probe);
    const QFontMetrics metrics(font, &probe);
    const int tw = metrics.horizontalAdvance(text);
    const int th = metrics.height();
    // On the frame: the box that places the text, its baseline's start, and
    // the ink, which may reach beyond the box, with room for antialiasing all
    // round; only what falls on the frame is rendered.
    const QPoint box = StampPosition(positionIndex, frameWidth, frameHeight, tw, th);
    const QPoint baseline = box + QPoint(0, metrics.ascent());
    const QRect ink = QRect(box, QSize(tw, th))
                          .united(metrics.boundingRect(text).translated(baseline))
                          .adjusted(-2, -2, 2, 2)
                          .intersected(QRect(0, 0, frameWidth, frameHeight));
    glyphs_ = QImage(ink.size(), QImage::Format_ARGB32_Premultiplied);
    glyphsAt_ = ink.topLeft();
    if (!glyphs_.isNull()) {
        glyphs_.fill(Qt::transparent);
        At96Dpi(glyphs_);
        QPainter painter(&glyphs_);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(baseline - glyphsAt_, text);
    }
    text_ = text;
    positionIndex_ = positionIndex;
    sizeIndex_ = sizeIndex;
    bold_ = bold;
    colour_ = colour;
    frameWidth_ = frameWidth;
    frameHeight_ = frameHeight;
}

QRect TStamp::Prepare(int frameWidth, int frameHeight, const QString& text, int positionIndex, int sizeIndex, bool bold,
                      const QColor& colour)
{
    if (positionIndex <= 0 || text.isEmpty() || frameWidth <= 0 || frameHeight <= 0)
        return {};
    if (frameWidth != frameWidth_ || frameHeight != frameHeight_ || positionIndex != positionIndex_
        || sizeIndex != sizeIndex_ || bold != bold_ || colour != colour_ || text != text_)
        Render(text, positionIndex, sizeIndex, bold, colour, frameWidth, frameHeight);
    return glyphs_.isNull() ? QRect() : QRect(glyphsAt_, glyphs_.size());
}

void TStamp::Draw(lumora::image::TIEBitmap& frame, const QString& text, int positionIndex, int sizeIndex, bool bold,
                  const QColor& colour)
{
    if (Prepare(frame.Width(), frame.Height(), text, positionIndex, sizeIndex, bold, colour).isEmpty())
        return;
    switch (frame.PixelFormat()) {
    case lumora::image::TIEPixelFormat::ie24RGB: BlendGlyphs(frame, 3, glyphs_, glyphsAt_); break;
    case lumora::image::TIEPixelFormat::ie32RGB: BlendGlyphs(frame, 4, glyphs_, glyphsAt_); break;
    default: {
        // Not a frame of the camera or the screen: the painter converts.
        QImage surface = lumora::image::WrapAsQImage(frame);
        if (!surface.isNull())
            QPainter(&surface).drawImage(glyphsAt_, glyphs_);
    }
    }
}

} // namespace lumora
