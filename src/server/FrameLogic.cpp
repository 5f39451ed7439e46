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
    if (positionIndex <= 0 || text.isEmpty() || frame.IsEmpty())
        return;
    QImage surface = lumora::image::WrapAsQImage(frame);
    if (surface.isNull())
        return;
    // Point sizes as on a 96 dpi screen, whatever the display here.
    surface.setDotsPerMeterX(3780);
    surface.setDotsPerMeterY(3780);
    QPainter painter(&surface);
    QFont font(StampFontFamily());
    font.setPointSize(StampFontSize(sizeIndex, frame.Height()));
    font.setBold(bold);
    painter.setFont(font);
    const QFontMetrics metrics(font, &surface);
    const int tw = metrics.horizontalAdvance(text);
    const int th = metrics.height();
    const QPoint at = StampPosition(positionIndex, frame.Width(), frame.Height(), tw, th);
    painter.setPen(colour);
    painter.drawText(at.x(), at.y() + metrics.ascent(), text);
}

} // namespace lumora
