/*
 * Tests the frame logic's window-free functions: mapping similarity to a 0–100 level, easing the
 * shown level, the fixed and adaptive send decisions, idle sends and when an AVI frame is
 * appended, the scrolling similarity graph, and the text stamps drawn on frames. The adaptive
 * tests build a TAdaptiveState over local variables and read those locals after each call, because
 * the calls change them in place. The stamp tests find what was drawn through InkBox, the bounding
 * box of non-black pixels.
 */
#include "platform/image/ImageQt.h"
#include "server/FrameLogic.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <gtest/gtest.h>

#include <cstring>

using namespace lumora;

TEST(FrameLogic, LevelFromSimilarity)
{
    struct Case {
        double x;
        int level;
    } cases[] = {{1.0, 100}, {0.9975, 97}, {0.9955, 95}, {0.92, 20}, {0.9, 0}, {0.5, 0}, {0.0, 0}, {0.9011, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(SimilarityLevel(MotionSample(c.x)), c.level) << c.x;
    // MotionSample clamps its input: NaN becomes 0 and 1.5 becomes 1, so SimilarityLevel only sees
    // values from 0 to 1.
    EXPECT_EQ(MotionSample(std::nan("")), 0.0);
    EXPECT_EQ(MotionSample(1.5), 1.0);
}

TEST(FrameLogic, ShownLevelRisesByTenAndFallsAtOnce)
{
    int shown = 20;
    std::vector<int> seen;
    // Nine calls from 20 toward 100 rise by 10 each and stop at the target, so the last two both
    // give 100.
    for (int i = 0; i < 9; ++i)
        seen.push_back(shown = ShownLevel(shown, 100));
    EXPECT_EQ(seen, (std::vector<int>{30, 40, 50, 60, 70, 80, 90, 100, 100}));
    // A lower target is taken in one call: 100 drops straight to 3.
    EXPECT_EQ(ShownLevel(100, 3), 3);
    // Thumb 95, SelEnd 100: threshold 5; sent while the level shown is at most 95.
    EXPECT_TRUE(FixedDetectionSends(100, 95, 95));
    // One level above 95 is already past the threshold, so nothing is sent.
    EXPECT_FALSE(FixedDetectionSends(100, 95, 96));
    EXPECT_FALSE(FixedDetectionSends(100, 95, 97));
}

TEST(FrameLogic, AdaptiveStateTable)
{
    double threshold = 0;
    bool learning = true;
    std::int32_t count = 0;
    std::uint8_t send = SendRecording; // left over from the last stream
    // The state refers to the four locals, so each check below reads them directly.
    TAdaptiveState st{threshold, learning, count, send};

    // The first sample equals the sum: no timer, the old state stays.
    TAdaptiveOutcome out = AdaptiveFrame(st, false, 0.75);
    EXPECT_FALSE(out.StartTimer);
    EXPECT_EQ(out.Text, nullptr);
    EXPECT_EQ(send, SendRecording);
    // 0.5 differs from the sum 0.75, so learning starts its timer and sends SendLearning.
    out = AdaptiveFrame(st, false, 0.5);
    EXPECT_TRUE(out.StartTimer);
    EXPECT_STREQ(out.Text, LearningText);
    EXPECT_EQ(send, SendLearning);
    // A running timer is not restarted.
    out = AdaptiveFrame(st, true, 0.25);
    EXPECT_FALSE(out.StartTimer);
    // While learning, the threshold holds the running sum: 0.75 + 0.5 + 0.25 = 1.5 over a count of
    // 3.
    EXPECT_EQ(count, 3);
    EXPECT_DOUBLE_EQ(threshold, 1.5);
    // Tick: the mean of all samples becomes the threshold.
    out = AdaptiveTimerTick(st, DetectAdaptive);
    EXPECT_TRUE(out.StopTimer);
    EXPECT_STREQ(out.Text, PauseText);
    EXPECT_FALSE(learning);
    // 1.5 / 3 = 0.5.
    EXPECT_DOUBLE_EQ(threshold, 0.5);
    EXPECT_EQ(send, SendPause);
    // Watching: at or above the threshold nothing happens; below it the hold begins.
    out = AdaptiveFrame(st, false, 0.5);
    EXPECT_FALSE(out.StartTimer);
    EXPECT_EQ(send, SendPause);
    out = AdaptiveFrame(st, false, 0.2);
    EXPECT_TRUE(out.StartTimer);
    EXPECT_STREQ(out.Text, RecordingText);
    EXPECT_EQ(send, SendRecording);
    // Holding: frames are not evaluated.
    out = AdaptiveFrame(st, true, 0.9);
    EXPECT_EQ(out.Text, nullptr);
    EXPECT_EQ(send, SendRecording);
    // The tick ends the hold and returns to Pause; the threshold stays at the learned 0.5.
    out = AdaptiveTimerTick(st, DetectAdaptive);
    EXPECT_STREQ(out.Text, PauseText);
    EXPECT_EQ(send, SendPause);
    EXPECT_DOUBLE_EQ(threshold, 0.5);
}

TEST(FrameLogic, AdaptiveCornerCases)
{
    double threshold = 0;
    bool learning = true;
    std::int32_t count = 0;
    std::uint8_t send = SendPause;
    TAdaptiveState st{threshold, learning, count, send};
    // A tick before any sample: learning goes on, nothing divides by zero.
    TAdaptiveOutcome out = AdaptiveTimerTick(st, DetectAdaptive);
    EXPECT_TRUE(out.StopTimer);
    EXPECT_EQ(out.Text, nullptr);
    EXPECT_TRUE(learning);
    // Samples of 0 only: the timer never starts, learning never ends.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(AdaptiveFrame(st, false, 0.0).StartTimer);
    EXPECT_TRUE(learning);
    EXPECT_EQ(send, SendPause);
    // A tick with another method ends learning but leaves panel and state alone.
    AdaptiveFrame(st, false, 1.0);
    send = SendRecording;
    out = AdaptiveTimerTick(st, DetectFixed);
    EXPECT_FALSE(learning);
    EXPECT_EQ(out.Text, nullptr);
    EXPECT_EQ(send, SendRecording);
}

TEST(FrameLogic, IdleSendAndAviRule)
{
    const QDateTime now = QDateTime::currentDateTime();
    // An interval of 10 s is due only once strictly more than 10 s have passed: 10001 ms is due,
    // exactly 10 s is not.
    EXPECT_TRUE(IdleSendDue(SendPause, 10, now.addMSecs(-10001), now));
    EXPECT_FALSE(IdleSendDue(SendPause, 10, now.addSecs(-10), now));
    // An interval of 0 never sends, and a Recording state is not an idle state.
    EXPECT_FALSE(IdleSendDue(SendPause, 0, now.addSecs(-1000), now));
    EXPECT_FALSE(IdleSendDue(SendRecording, 10, now.addSecs(-1000), now));

    struct Case {
        bool screenOnly, timer, learning, record;
        int mode;
        std::uint8_t send;
        bool appends;
    } cases[] = {
        {false, false, false, true, -1, SendPause, 1},     // "常時" (design index -1)
        {false, false, false, true, 0, SendPause, 1},
        {false, false, false, true, 1, SendPause, 0},      // except while stable
        {false, false, false, true, 1, SendLearning, 1},
        {false, false, false, true, 2, SendLearning, 0},   // only on motion
        {false, false, false, true, 2, SendRecording, 1},
        {false, true, false, true, 2, SendRecording, 1},   // the adaptive hold appends once
        {false, true, false, true, 1, SendPause, 1},
        {false, true, true, true, 0, SendLearning, 1},     // learning timer: no extra frame
        {false, true, false, false, 0, SendRecording, 0},  // not recording
        {true, true, false, true, 0, SendRecording, 0},    // screen only
    };
    // Across the rows: without a timer, modes -1 and 0 append in every state shown, mode 1 skips
    // Pause and mode 2 appends only on Recording; with the timer running, the hold appends even
    // where the mode would skip, while the learning timer, not recording or screen only give no
    // frame.
    for (const Case& c : cases)
        EXPECT_EQ(AviAppends(c.screenOnly, c.timer, c.learning, c.record, c.mode, c.send), c.appends)
            << c.mode << " " << int(c.send) << " timer " << c.timer;
}

TEST(FrameLogic, GraphColumnOfA466x88View)
{
    lumora::image::TIEBitmap graph;
    const auto barRows = [&] {
        std::vector<int> rows;
        for (int y = 0; y < graph.Height(); ++y) {
            // Three bytes per pixel; column 459 is the rightmost of the 460-wide graph, where each
            // new column is drawn.
            const std::uint8_t* p = graph.Scanline(y) + 3 * 459;
            if (p[0] || p[1] || p[2])
                rows.push_back(y);
        }
        return rows;
    };
    DrawSimilarityColumn(graph, 466, 88, 0.97, SendRecording);
    // The graph is 6 pixels smaller than the view each way: 466 × 88 gives 460 × 82.
    ASSERT_EQ(graph.Width(), 460);
    ASSERT_EQ(graph.Height(), 82);
    std::vector<int> rows = barRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 40);
    EXPECT_EQ(rows.back(), 80);
    EXPECT_EQ(rows.size(), 41u);
    // Bytes are stored blue, green, red, so p[2] is red.
    const std::uint8_t* p = graph.Scanline(50) + 3 * 459;
    EXPECT_EQ(p[2], 255); // red: the previous decision was "Recording"
    EXPECT_EQ(p[1], 0);

    DrawSimilarityColumn(graph, 466, 88, 0.995, SendPause);
    // At 0.995 the new column has no bar.
    EXPECT_TRUE(barRows().empty());
    // The earlier column moved one pixel left.
    EXPECT_EQ(graph.Scanline(50)[3 * 458 + 2], 255);

    DrawSimilarityColumn(graph, 466, 88, 0.9, SendPause);
    rows = barRows();
    // At 0.9 the bar runs from the top row down to row 80.
    EXPECT_EQ(rows.front(), 0);
    EXPECT_EQ(rows.back(), 80);
    p = graph.Scanline(0) + 3 * 459;
    // Pause colours the column dark green; SendLearning gives yellow, and an unknown state gives
    // white.
    EXPECT_EQ(QColor(p[2], p[1], p[0]), QColor(0, 128, 0));
    EXPECT_EQ(GraphColour(SendLearning), QColor(255, 255, 0));
    EXPECT_EQ(GraphColour(7), QColor(255, 255, 255));

    // A new view size starts the graph over.
    DrawSimilarityColumn(graph, 100, 50, 1.0, SendPause);
    EXPECT_EQ(graph.Width(), 94);
    // The old red column is gone from the new 94-wide graph.
    EXPECT_EQ(graph.Scanline(10)[3 * 92 + 2], 0);
    DrawSimilarityColumn(graph, 5, 5, std::nan(""), SendPause); // too small: nothing, no fault
}

namespace {

// Bounding box of the pixels that are not black.
QRect InkBox(const lumora::image::TIEBitmap& frame)
{
    // A null QRect; each union with a 1 × 1 rect grows it, so an all-black frame leaves it empty.
    QRect box;
    for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x) {
            const std::uint8_t* p = frame.Scanline(y) + 3 * x;
            if (p[0] || p[1] || p[2])
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

} // namespace

TEST(FrameLogic, StampSizesAndPositionsOnA480LineFrame)
{
    // On a 480-line frame, sizes 0, 1 and 2 give 8, 12 and 24; -1 falls back to 12, as does size 0
    // on a 30-line frame.
    EXPECT_EQ(StampFontSize(0, 480), 8);
    EXPECT_EQ(StampFontSize(1, 480), 12);
    EXPECT_EQ(StampFontSize(2, 480), 24);
    EXPECT_EQ(StampFontSize(-1, 480), 12);
    EXPECT_EQ(StampFontSize(0, 30), 12); // size 0: the default size

    const int W = 640, H = 480, tw = 101, th = 20;
    // Positions 1–3 are along the top and 4–6 along the bottom; the centre x is 320 − 101 / 2 =
    // 270, with the half truncated.
    const QPoint expected[] = {{0, 0}, {320 - 50, 0}, {W - tw, 0}, {0, H - th}, {320 - 50, H - th}, {W - tw, H - th}};
    for (int pos = 1; pos <= 6; ++pos)
        EXPECT_EQ(StampPosition(pos, W, H, tw, th), expected[pos - 1]) << pos;

    // The sizes and positions below are only meaningful if the requested typeface is really used.
    EXPECT_EQ(QFontInfo(QFont(StampFontFamily())).family(), StampFontFamily()) << "the stamp typeface is not installed";

    // Larger sizes draw larger text, and each position keeps the text in its corner.
    int lastHeight = 0;
    for (int size = 0; size <= 2; ++size) {
        lumora::image::TIEBitmap frame(W, H, lumora::image::TIEPixelFormat::ie24RGB);
        DrawStamp(frame, QStringLiteral("2026/12/12 18:00:00"), 6, size, true, Qt::white);
        const QRect box = InkBox(frame);
        ASSERT_FALSE(box.isEmpty());
        EXPECT_LE(box.right(), W - 1);
        EXPECT_LE(box.bottom(), H - 1);
        // Each size must draw taller text than the one before.
        EXPECT_GT(box.height(), lastHeight);
        lastHeight = box.height();
    }
    for (int pos = 1; pos <= 6; ++pos) {
        lumora::image::TIEBitmap frame(W, H, lumora::image::TIEPixelFormat::ie24RGB);
        DrawStamp(frame, QStringLiteral("コメント"), pos, 1, false, Qt::white);
        const QRect box = InkBox(frame);
        ASSERT_FALSE(box.isEmpty()) << pos;
        // Positions 1–3 draw in the top half, positions 4–6 in the bottom half.
        EXPECT_EQ(box.top() < H / 2, pos <= 3) << pos;
        if (pos == 1 || pos == 4) {
            EXPECT_LT(box.left(), 10) << pos;
        }
        if (pos == 3 || pos == 6) {
            EXPECT_GT(box.right(), W - 10) << pos;
        }
        if (pos == 2 || pos == 5) {
            EXPECT_NEAR(box.center().x(), W / 2, 10) << pos;
        }
    }
    lumora::image::TIEBitmap frame(W, H, lumora::image::TIEPixelFormat::ie24RGB);
    DrawStamp(frame, QString(), 1, 1, false, Qt::white);
    DrawStamp(frame, QStringLiteral("x"), 0, 1, false, Qt::white);
    // Empty text and position 0 both draw nothing.
    EXPECT_TRUE(InkBox(frame).isEmpty());
}

TEST(FrameLogic, CommentLiesOverTheDate)
{
    lumora::image::TIEBitmap frame(640, 480, lumora::image::TIEPixelFormat::ie24RGB);
    DrawStamp(frame, QStringLiteral("████████"), 1, 2, true, QColor(255, 0, 0));
    DrawStamp(frame, QStringLiteral("████"), 1, 2, false, QColor(0, 0, 255));
    // At x = 5, on the middle row of all the ink, the later blue stamp covers the earlier red one.
    const std::uint8_t* p = frame.Scanline(InkBox(frame).center().y()) + 3 * 5;
    EXPECT_EQ(QColor(p[2], p[1], p[0]), QColor(0, 0, 255));
}

// A stamp kept from frame to frame draws what a fresh one draws, whatever
// changed since the frame before.
TEST(FrameLogic, AKeptStampFollowsEveryChangeOfItsTextAndLook)
{
    struct Look {
        QString text = QStringLiteral("2026/12/12 18:00:00");
        int size = 1;
        bool bold = true;
        QColor colour = QColor(0, 255, 0);
        int width = 640, height = 480;
        int position = 1;
    };
    const auto changed = [](auto change) {
        Look look;
        change(look);
        return look;
    };
    // Width is tested at position 3 because there the text's x is W − tw, so it depends on the
    // width; at position 1 it would stay at 0 whatever the width.
    const Look right = changed([](Look& l) { l.position = 3; });
    const struct {
        const char* name;
        Look before, after;
    } cases[] = {
        {"text", Look(), changed([](Look& l) { l.text = QStringLiteral("2026/12/12 18:00:01"); })},
        {"size", Look(), changed([](Look& l) { l.size = 2; })},
        {"style", Look(), changed([](Look& l) { l.bold = false; })},
        {"colour", Look(), changed([](Look& l) { l.colour = QColor(255, 0, 0); })},
        {"frame height", Look(), changed([](Look& l) { l.height = 240; })},
        {"frame width", right, changed([](Look& l) { l.position = 3; l.width = 320; })},
        {"position", Look(), right},
    };
    const auto draw = [](lumora::TStamp& stamp, const Look& look) {
        lumora::image::TIEBitmap frame(look.width, look.height, lumora::image::TIEPixelFormat::ie24RGB);
        stamp.Draw(frame, look.text, look.position, look.size, look.bold, look.colour);
        return frame;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumora::TStamp kept, fresh;
        // This frame is thrown away; only what the kept stamp retains from it matters.
        draw(kept, c.before);
        const auto a = draw(kept, c.after), b = draw(fresh, c.after);
        ASSERT_FALSE(InkBox(a).isEmpty());
        // Both frames come from the same Look, so they are the same size and their whole buffers
        // can be compared byte for byte.
        EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), a.ByteSize()), 0);
    }
}
