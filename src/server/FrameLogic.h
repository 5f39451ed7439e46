#pragma once
// The arithmetic of frame processing, apart from the window: the level shown
// on the track bar, the fixed and adaptive send decisions, the idle send, the
// AVI append rule, the similarity graph's column and the stamps.
#include "platform/image/IEBitmap.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

namespace lumora {

// Send states.
inline constexpr std::uint8_t SendPause = 0;
inline constexpr std::uint8_t SendLearning = 1;
inline constexpr std::uint8_t SendRecording = 2;

// Detection methods (RadioGroup1's index).
inline constexpr std::uint8_t DetectFixed = 0;
inline constexpr std::uint8_t DetectAdaptive = 1;
inline constexpr std::uint8_t DetectNone = 2;

// Texts of status panel 1.
inline constexpr const char* PauseText = "Pause";
inline constexpr const char* RecordingText = "Recording";
inline constexpr const char* LearningText = "Learning";

// x' = (x - 0.9) * 10, limited to 0..1 (NaN gives 0).
double MotionSample(double similarity);
// x' * 100 truncated: 0 at a similarity of 0.9 or less, 100 at 1.0.
int SimilarityLevel(double sample);
// The level shown rises by at most 10 a frame and falls at once.
int ShownLevel(int previousShown, int level);
// Fixed detection: sent when the threshold (selEnd - position) is at most 100 - shown.
bool FixedDetectionSends(int selEnd, int position, int shown);

// Adaptive detection's state (fields of the main window).
struct TAdaptiveState {
    double& AdaptiveThreshold; // sum of samples while learning, their mean afterwards
    bool& Learning;
    std::int32_t& LearningCount;
    std::uint8_t& SendState;
};

// What a frame or a tick asks of the window.
struct TAdaptiveOutcome {
    bool StartTimer = false;   // switch Timer1 on (a running timer is left running)
    bool StopTimer = false;    // switch Timer1 off
    const char* Text = nullptr; // new text of panel 1, or none
};

// One frame. timerActive is Timer1's state; during the hold the frame is not evaluated.
TAdaptiveOutcome AdaptiveFrame(TAdaptiveState state, bool timerActive, double sample);
// Timer1's tick. Learning without any sample goes on learning.
TAdaptiveOutcome AdaptiveTimerTick(TAdaptiveState state, std::uint8_t detectionMode);

// The idle send: a paused frame is sent when more than seconds (> 0) passed since lastSend.
bool IdleSendDue(std::uint8_t sendState, int seconds, const QDateTime& lastSend, const QDateTime& now);

// Whether a frame is appended to the AVI file: during the adaptive hold, or as
// the recording mode says. recordMode is ComboBox3's index (-1 counts as 0).
bool AviAppends(bool screenOnly, bool timerActive, bool learning, bool record, int recordMode, std::uint8_t sendState);

// --- similarity graph ---------------------------------------------------------

// Pen colour by the send state: green, yellow, red, else white.
QColor GraphColour(std::uint8_t sendState);
// Top row of the bar in a graph of the given height: (height - 1) * t truncated,
// t = (x - 0.95) / 0.04. The bar runs from there (at least row 0) to height - 2.
// Returns height - 1 or more when no bar is drawn.
int GraphBarTop(int graphHeight, double similarity);
// Adds one column: resizes the graph to (viewWidth - 6) x (viewHeight - 6) in
// black when its size differs, scrolls left by one pixel and draws the bar in
// the right-most column. Nothing for a view too small to hold a graph.
void DrawSimilarityColumn(lumora::image::TIEBitmap& graph, int viewWidth, int viewHeight, double similarity, std::uint8_t sendState);

// --- stamps -------------------------------------------------------------------

// Font size in points by size index: H div 60, H div 40, H div 20; 12 for none.
int StampFontSize(int sizeIndex, int frameHeight);
// Top-left corner of a text of tw x th by position index 1..6 (0: none).
QPoint StampPosition(int positionIndex, int frameWidth, int frameHeight, int tw, int th);
// The stamps' typeface.
QString StampFontFamily();
// Draws text onto the 24-bit frame with a clear background. Nothing for
// position 0 or an empty text.
void DrawStamp(lumora::image::TIEBitmap& frame, const QString& text, int positionIndex, int sizeIndex, bool bold, const QColor& colour);

// One stamp drawn frame after frame, as DrawStamp draws it. The text is laid
// out and its glyphs rendered only when the text, its place, size, style or
// colour or the frame's size change; otherwise a frame only takes the rendered
// glyphs in, which costs a few thousand pixels and takes no memory.
class TStamp {
public:
    // Makes ready to draw on a frame of that size, and returns the part of the
    // frame that Draw will change (empty for position 0 or an empty text).
    QRect Prepare(int frameWidth, int frameHeight, const QString& text, int positionIndex, int sizeIndex, bool bold,
                  const QColor& colour);
    void Draw(lumora::image::TIEBitmap& frame, const QString& text, int positionIndex, int sizeIndex, bool bold,
              const QColor& colour);

private:
    void Render(const QString& text, int positionIndex, int sizeIndex, bool bold, const QColor& colour, int frameWidth,
                int frameHeight);

    // What the glyphs were rendered for.
    QString text_;
    int positionIndex_ = 0, sizeIndex_ = 0;
    bool bold_ = false;
    QColor colour_;
    int frameWidth_ = -1, frameHeight_ = -1; // none rendered yet
    // The coloured text on transparency (premultiplied), as much of it as falls
    // on the frame, and where on the frame its top-left corner lies.
    QImage glyphs_;
    QPoint glyphsAt_;
};

} // namespace lumora
