// The frame pipeline without a window: synthetic frames on a scripted clock,
// with fakes for the views, Timer1, the recording and the viewers' slot.
#include "TestFrames.h"
#include "platform/image/AviWriter.h"
#include "platform/image/Jpeg.h"
#include "server/FrameLogic.h"
#include "server/FramePipeline.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using namespace lumora;
using lumora::image::TIEBitmap;
using lumora::image::TIEPixelFormat;
using lumora::test::Frame;
using lumora::test::FrameH;
using lumora::test::FrameW;
using lumora::test::TempDir;

namespace {

class FakeView final : public IFrameView {
public:
    void ShowLive(const TIEBitmap& frame) override { live = &frame; }
    void ShowDifference(const TIEBitmap& map) override { diff = &map; }
    QSize GraphViewSize() const override { return {466, 88}; } // the view's design size
    void ShowGraph(const TIEBitmap& g) override { graph = &g; }
    void ShowLevel(int shown) override { level = shown; }
    void ShowSendState(const char* text) override { panel1 = text; }
    void ShowRecordingError(const std::string& message) override { errors.push_back(message); }

    const TIEBitmap* live = nullptr;
    const TIEBitmap* diff = nullptr;
    const TIEBitmap* graph = nullptr;
    int level = -1;
    std::string panel1 = "untouched";
    std::vector<std::string> errors;
};

class FakeTimer final : public IHoldTimer {
public:
    void Start() override { active = true; }
    void Stop() override { active = false; }
    bool Active() const override { return active; }
    bool active = false;
};

class FakeRecorder final : public IFrameRecorder {
public:
    void AppendFrame(const TIEBitmap&, std::int64_t capturedUs) override
    {
        if (failNext) {
            failNext = false;
            throw lumora::image::EAviError("unable to write AVI file: No space left on device");
        }
        appended.push_back(capturedUs);
    }
    void SkipFrame() override { ++skipped; }
    std::vector<std::int64_t> appended;
    int skipped = 0;
    bool failNext = false;
};

class FakeOutlet final : public IPictureOutlet {
public:
    void StoreFrame(std::span<const std::uint8_t> jpeg) override { stored.assign(jpeg.begin(), jpeg.end()); }
    void MarkFrameReady(bool value) override
    {
        EXPECT_TRUE(value);
        ++marked;
    }
    std::vector<std::uint8_t> stored;
    int marked = 0;
};

class FramePipelineTest : public ::testing::Test {
protected:
    FramePipelineTest() { Renew(); }

    // A fresh pipeline, as after the window's creation, with detection reset.
    void Renew(IFrameRecorder* recorder = nullptr)
    {
        pipe_.reset();
        view_ = FakeView();
        timer_.active = false;
        pipe_.emplace(view_, timer_, recorder ? *recorder : recorder_, outlet_, [this] { return now_; });
        pipe_->ReferenceState = -1;
    }
    TFramePipeline& P() { return *pipe_; }

    // Processes a copy of the frame, captured and processed frameUs_ after the
    // one before; returns the send state.
    int Process(const TIEBitmap& frame, bool screenOnly = false)
    {
        captured_ += frameUs_;
        now_ = now_.addMSecs(frameUs_ / 1000);
        live_.Assign(frame);
        pipe_->ProcessFrame(live_, captured_, screenOnly);
        return pipe_->SendState;
    }

    QDateTime now_{QDate(2026, 12, 12), QTime(18, 0, 0)}; // the pipeline's clock
    std::int64_t captured_ = 1'000'000'000, frameUs_ = 100'000; // capture times, in microseconds
    TIEBitmap live_;
    FakeView view_;
    FakeTimer timer_;
    FakeRecorder recorder_;
    FakeOutlet outlet_;
    std::optional<TFramePipeline> pipe_;
};

} // namespace

TEST_F(FramePipelineTest, FixedDetectionLevelRisesByTenAndTheEighthStillFramePauses)
{
    ASSERT_EQ(P().DetectionMode, DetectFixed);
    ASSERT_EQ(P().Settings.LevelThumb, 95);
    P().Settings.ReferenceMode = 1; // the frame before
    const auto still = Frame(0, 0), moving = Frame(814, 25); // 814 pixels off by 25: similarity 0.9202, level 20
    const struct {
        const TIEBitmap& frame;
        int send, level;
        const char* panel;
    } frames[] = {
        {still, SendPause, 100, PauseText}, // the first after a reset is compared with itself
        {moving, SendRecording, 20, RecordingText},
        {moving, SendRecording, 30, RecordingText},
        {moving, SendRecording, 40, RecordingText},
        {moving, SendRecording, 50, RecordingText},
        {moving, SendRecording, 60, RecordingText},
        {moving, SendRecording, 70, RecordingText},
        {moving, SendRecording, 80, RecordingText},
        {moving, SendRecording, 90, RecordingText},
        {moving, SendPause, 100, PauseText}, // the eighth still frame
    };
    int n = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(Process(f.frame), f.send);
        EXPECT_EQ(view_.level, f.level);
        EXPECT_EQ(view_.panel1, f.panel);
        EXPECT_EQ(outlet_.marked > 0, f.send != SendPause);
        outlet_.marked = 0;
    }
}

TEST_F(FramePipelineTest, PreviousFrameModeAlternatesTheTwoPictures)
{
    P().Settings.ReferenceMode = 1;
    const auto a = Frame(0, 0), b = Frame(1000, 200);
    const struct {
        const TIEBitmap& frame;
        int referenceState, level, diff;
    } frames[] = {
        {a, 0, 100, 0},
        {b, 1, 0, 200}, // compared with a
        {b, 0, 10, 0},  // compared with the b before it
        {a, 1, 0, 200},
    };
    for (const auto& f : frames) {
        Process(f.frame);
        EXPECT_EQ(P().ReferenceState, f.referenceState);
        EXPECT_EQ(view_.level, f.level);
        ASSERT_EQ(view_.diff, &P().DiffBitmap());
        EXPECT_EQ(P().DiffBitmap().Scanline(3)[7], f.diff);
    }
    EXPECT_EQ(P().DiffBitmap().Width(), FrameW);
    EXPECT_EQ(P().DiffBitmap().PixelFormat(), TIEPixelFormat::ie8g);
}

TEST_F(FramePipelineTest, LastSentModeStartsFromABlankReferenceAndKeepsSentFrames)
{
    ASSERT_EQ(P().Settings.ReferenceMode, 0);
    // The reference is only sized at a reset: a gray frame against black moves.
    EXPECT_EQ(Process(Frame(1000, 128)), SendRecording);
    EXPECT_EQ(P().ReferenceState, 0);
    EXPECT_EQ(P().ReferenceBitmap.Scanline(0)[0], 128); // a sent frame becomes the reference
    P().ShownLevel = 100;
    EXPECT_EQ(Process(Frame(1000, 128)), SendPause);
}

TEST_F(FramePipelineTest, IdleSendStoresAFrameButKeepsTheReference)
{
    P().Settings.SendSeconds = 10;
    const auto reference = Frame(1000, 100);
    auto nearly = reference; // one pixel a little brighter: level 99
    nearly.Scanline(0)[0] = nearly.Scanline(0)[1] = nearly.Scanline(0)[2] = 140;
    Process(reference); // against the blank reference: sent, and kept as the reference
    P().ShownLevel = 100;
    outlet_.stored.clear();
    P().LastSendTime = now_.addSecs(-5);
    EXPECT_EQ(Process(nearly), SendPause); // still scene, not yet due
    EXPECT_TRUE(outlet_.stored.empty());

    P().LastSendTime = now_.addSecs(-11);
    EXPECT_EQ(Process(nearly), SendRecording);
    EXPECT_EQ(view_.panel1, PauseText); // the idle send leaves the panel alone
    EXPECT_FALSE(outlet_.stored.empty());
    EXPECT_EQ(P().LastSendTime, now_);
    EXPECT_EQ(P().ReferenceBitmap.Scanline(0)[0], 100) << "an idle frame must not become the reference";
    // The next still frame pauses again (fixed detection decides afresh).
    EXPECT_EQ(Process(nearly), SendPause);

    P().Settings.SendSeconds = 0;
    P().LastSendTime = now_.addSecs(-1000);
    EXPECT_EQ(Process(nearly), SendPause);
}

TEST_F(FramePipelineTest, AdaptiveLearningWatchingAndHolding)
{
    P().SetDetectionMode(DetectAdaptive);
    P().Settings.ReferenceMode = 1;
    P().SendState = SendRecording; // left over from the last stream
    P().ResetDetection();
    EXPECT_EQ(P().SendState, SendRecording) << "a start keeps the send state";
    const auto still = Frame(0, 0), moved = Frame(1000, 13); // similarity 0.949: sample 0.49

    EXPECT_EQ(Process(still), SendRecording); // first sample equals the sum: nothing decided
    EXPECT_FALSE(timer_.active);
    EXPECT_EQ(Process(moved), SendLearning);
    EXPECT_TRUE(timer_.active);
    EXPECT_EQ(view_.panel1, LearningText);
    EXPECT_EQ(Process(moved), SendLearning); // identical to the previous: sample 1 < sum 2.49
    EXPECT_EQ(P().LearningCount, 3);
    P().Timer1Timer();
    EXPECT_FALSE(P().Learning);
    EXPECT_FALSE(timer_.active);
    EXPECT_NEAR(P().AdaptiveThreshold, (1.0 + 0.4901960784 + 1.0) / 3, 1e-6);
    EXPECT_EQ(view_.panel1, PauseText);
    EXPECT_EQ(P().SendState, SendPause);

    outlet_.stored.clear();
    EXPECT_EQ(Process(moved), SendPause); // still: sample 1 is not below the threshold
    EXPECT_TRUE(outlet_.stored.empty());
    EXPECT_EQ(Process(still), SendRecording); // motion: the hold begins
    EXPECT_TRUE(timer_.active);
    EXPECT_EQ(view_.panel1, RecordingText);
    EXPECT_FALSE(outlet_.stored.empty());
    EXPECT_EQ(Process(still), SendRecording); // held, not evaluated
    P().Timer1Timer();
    EXPECT_EQ(P().SendState, SendPause);
    EXPECT_EQ(view_.panel1, PauseText);
}

// A fresh pipeline, as after the program's start: the reference is new in both modes.
TEST_F(FramePipelineTest, AdaptiveDetectionFromAFreshStartSendsWhenTheSceneMoves)
{
    // A gray scene (far from black) whose first `moved` pixels are brighter.
    auto scene = [](int moved) {
        TIEBitmap f(FrameW, FrameH, TIEPixelFormat::ie24RGB);
        f.FillColor(128, 128, 128);
        for (int i = 0; i < moved; ++i)
            std::memset(f.Scanline(i / FrameW) + 3 * (i % FrameW), 178, 3);
        return f;
    };
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "last sent picture" : "picture before");
        Renew();
        ASSERT_TRUE(P().ReferenceBitmap.IsEmpty());
        P().SetDetectionMode(DetectAdaptive);
        P().Settings.ReferenceMode = mode;
        P().ResetDetection();
        ASSERT_EQ(P().SendState, SendPause);

        EXPECT_EQ(Process(scene(0)), SendPause); // measured against itself: 1.0
        EXPECT_EQ(view_.level, 100);
        EXPECT_EQ(Process(scene(100)), SendLearning); // a little motion starts the learning time
        EXPECT_TRUE(timer_.active);
        EXPECT_EQ(Process(scene(100)), SendLearning);
        EXPECT_FALSE(outlet_.stored.empty());
        P().Timer1Timer();
        ASSERT_FALSE(P().Learning);
        EXPECT_GT(P().AdaptiveThreshold, 0.9);

        outlet_.stored.clear();
        EXPECT_EQ(Process(scene(100)), SendPause); // still
        EXPECT_TRUE(outlet_.stored.empty());
        EXPECT_EQ(Process(scene(300)), SendRecording); // moves
        EXPECT_EQ(view_.panel1, RecordingText);
        EXPECT_FALSE(outlet_.stored.empty());
    }
}

TEST_F(FramePipelineTest, NoDetectionSendsEveryFrameAndLeavesTheMeasuresAlone)
{
    P().SetDetectionMode(DetectNone);
    P().ShownLevel = 42;
    EXPECT_EQ(Process(Frame(0, 0)), SendRecording);
    EXPECT_EQ(Process(Frame(0, 0)), SendRecording);
    EXPECT_EQ(outlet_.marked, 2);
    EXPECT_EQ(P().ShownLevel, 42);
    EXPECT_EQ(view_.level, -1);
    EXPECT_EQ(view_.panel1, "untouched");
    EXPECT_EQ(view_.diff, nullptr);
    EXPECT_EQ(view_.graph, nullptr);
    EXPECT_TRUE(P().GraphBitmap().IsEmpty());
}

TEST_F(FramePipelineTest, HandedOffJpegDecodesToTheFrameSizeAndCarriesTheStamp)
{
    P().SetDetectionMode(DetectNone);
    P().Settings.DatePosition = 1;
    P().Settings.DateSize = 1;
    P().Settings.DateColour = QColor(0, 255, 0);
    P().Settings.JpegQuality = 0;
    Process(TIEBitmap(320, 240, TIEPixelFormat::ie24RGB));
    ASSERT_FALSE(outlet_.stored.empty());
    TIEBitmap back;
    lumora::image::LoadFromJpeg(outlet_.stored.data(), outlet_.stored.size(), back);
    EXPECT_EQ(back.Width(), 320);
    EXPECT_EQ(back.Height(), 240);
    // The date is drawn (lime) at the top left of the live picture, not in the corner opposite.
    ASSERT_EQ(view_.live, &live_);
    EXPECT_EQ(live_.Scanline(239)[3 * 319 + 1], 0);
    bool inked = false;
    for (int y = 0; y < 12 && !inked; ++y)
        for (int x = 0; x < 100 && !inked; ++x)
            inked = live_.Scanline(y)[3 * x + 1] > 100 && back.Scanline(y)[3 * x + 1] > 100;
    EXPECT_TRUE(inked) << "in the live picture and in the picture sent";
}

// The date stamp shows the clock's second: the same within a second, anew in the next.
TEST_F(FramePipelineTest, TheDateStampFollowsTheClock)
{
    P().SetDetectionMode(DetectNone);
    P().Settings.DatePosition = 1;
    P().Settings.DateColour = QColor(255, 255, 255);
    const auto stamped = [&](QTime at) {
        now_ = QDateTime(QDate(2026, 12, 12), at);
        live_.Allocate(320, 240, TIEPixelFormat::ie24RGB);
        live_.Fill(0);
        P().ProcessFrame(live_, captured_, false);
        return std::vector<std::uint8_t>(live_.Bits(), live_.Bits() + live_.ByteSize());
    };
    const auto first = stamped(QTime(18, 0, 0, 100));
    EXPECT_EQ(stamped(QTime(18, 0, 0, 900)), first);
    const auto next = stamped(QTime(18, 0, 1, 0));
    EXPECT_NE(next, first);
    EXPECT_EQ(stamped(QTime(18, 0, 1, 500)), next);
    EXPECT_NE(stamped(QTime(18, 0, 0, 100)), next) << "a clock set back";
}

// The references take the frame as it was before its stamps, also while frames
// are being sent, when the stamps are drawn as the frame is being copied.
TEST_F(FramePipelineTest, TheReferencesNeverCarryTheStamps)
{
    const auto noise = [](unsigned seed) {
        TIEBitmap f(320, 240, TIEPixelFormat::ie24RGB);
        std::uint32_t v = seed * 2654435761u + 1;
        for (std::size_t i = 0; i < f.ByteSize(); ++i) {
            v = v * 1664525u + 1013904223u;
            f.Bits()[i] = std::uint8_t(v >> 24);
        }
        return f;
    };
    const auto same = [](const TIEBitmap& a, const TIEBitmap& b) {
        return a.Width() == b.Width() && a.Height() == b.Height() && std::memcmp(a.Bits(), b.Bits(), a.ByteSize()) == 0;
    };
    const struct {
        const char* name;
        int date, comment;
    } placements[] = {{"date at the top", 1, 0}, {"comment at the bottom", 0, 6}, {"date and comment", 2, 5}};
    for (int mode : {0, 1}) {
        for (const auto& place : placements) {
            SCOPED_TRACE(std::string(place.name) + (mode == 0 ? ", last sent picture" : ", picture before"));
            Renew();
            P().Settings.ReferenceMode = mode;
            P().Settings.DatePosition = place.date;
            P().Settings.DateColour = QColor(255, 255, 255);
            P().Settings.CommentPosition = place.comment;
            P().Settings.Comment = QStringLiteral("玄関");
            P().Settings.CommentColour = QColor(255, 0, 255);
            for (unsigned k = 0; k < 6; ++k) {
                // Each far from the one before: every frame is sent, but the first
                // one in the mode "picture before", which is compared with itself.
                const TIEBitmap input = noise(k);
                const bool firstState = P().ReferenceState == 0;
                EXPECT_EQ(Process(input), mode == 1 && k == 0 ? SendPause : SendRecording) << k;
                EXPECT_FALSE(same(live_, input)) << "stamped, frame " << k;
                const TIEBitmap& kept = mode == 0 || firstState ? P().ReferenceBitmap : P().PreviousBitmap;
                EXPECT_TRUE(same(kept, input)) << "frame " << k;
            }
        }
    }
}

TEST_F(FramePipelineTest, GraphColumnTakesThePreviousDecisionsColour)
{
    P().Settings.ReferenceMode = 1;
    P().SendState = SendLearning;
    Process(Frame(0, 0));
    const TIEBitmap& g = P().GraphBitmap();
    ASSERT_EQ(view_.graph, &g);
    ASSERT_EQ(g.Width(), 466 - 6);
    ASSERT_EQ(g.Height(), 88 - 6);
    // Similarity 1.0 draws no bar; the next frame (0.0) draws a full one in the
    // colour of the decision before it ("Pause": green).
    Process(Frame(1000, 255));
    const std::uint8_t* p = g.Scanline(0) + 3 * (g.Width() - 1);
    EXPECT_EQ(p[1], 128);
    EXPECT_EQ(p[2], 0);
}

TEST_F(FramePipelineTest, AviModesAppendByTheSendStateAndOnceDuringTheHold)
{
    P().Settings.ReferenceMode = 1;
    P().Settings.Record = true;
    const auto still = Frame(0, 0), moved = Frame(1000, 13);
    // Fixed detection: the first frame after the reset is still (paused), the next moves (sent).
    for (int mode : {-1, 0, 1, 2}) {
        SCOPED_TRACE(mode);
        P().Settings.RecordMode = mode;
        P().ReferenceState = -1;
        P().ShownLevel = 100;
        recorder_.appended.clear();
        recorder_.skipped = 0;
        ASSERT_EQ(Process(still), SendPause);
        EXPECT_EQ(recorder_.appended.size(), mode <= 0 ? 1u : 0u);
        EXPECT_EQ(recorder_.skipped, mode <= 0 ? 0 : 1) << "a frame left out closes up the recording";
        ASSERT_EQ(Process(moved), SendRecording);
        ASSERT_EQ(recorder_.appended.size(), mode <= 0 ? 2u : 1u);
        EXPECT_EQ(recorder_.appended.back(), captured_) << "at its capture time";
    }
    // The adaptive hold appends each frame once, also in "only on motion".
    P().SetDetectionMode(DetectAdaptive);
    P().Settings.RecordMode = 2;
    P().ResetDetection();
    P().Learning = false;
    P().AdaptiveThreshold = 0.9;
    Process(still);
    recorder_.appended.clear();
    ASSERT_EQ(Process(moved), SendRecording); // starts the hold
    ASSERT_TRUE(timer_.active);
    EXPECT_EQ(recorder_.appended.size(), 1u);
    ASSERT_EQ(Process(still), SendRecording); // held
    EXPECT_EQ(recorder_.appended.size(), 2u);
    // Nothing while the stream takes the screen only.
    Process(moved, true);
    EXPECT_EQ(recorder_.appended.size(), 2u);
    // Nor while recording is off.
    P().Settings.Record = false;
    Process(moved);
    EXPECT_EQ(recorder_.appended.size(), 2u);

    // An append with no AVI file open does nothing and raises nothing.
    lumora::image::TAviWriter closed;
    TAviFrameRecorder recorder(closed);
    Renew(&recorder);
    P().Settings.Record = true;
    EXPECT_NO_THROW(Process(still));
    EXPECT_EQ(closed.FrameCount(), 0);
}

// A failed write ends the recording with one message; the frame still reaches
// the viewers, and so do the frames after it.
TEST_F(FramePipelineTest, AFailedAppendIsReportedOnceAndTheFrameIsStillSent)
{
    P().SetDetectionMode(DetectNone);
    P().Settings.Record = true;
    recorder_.failNext = true;
    EXPECT_NO_THROW(Process(Frame(0, 0)));
    EXPECT_EQ(view_.errors, std::vector<std::string>{"unable to write AVI file: No space left on device"});
    EXPECT_EQ(outlet_.marked, 1);
    EXPECT_EQ(P().LastSendTime, now_);
    Process(Frame(0, 0));
    EXPECT_EQ(view_.errors.size(), 1u);
    EXPECT_EQ(outlet_.marked, 2);
}

TEST_F(FramePipelineTest, AFailedFrameFlagsNoViewerAndKeepsTheStepsBeforeIt)
{
    P().SetDetectionMode(DetectNone);
    P().Settings.Record = true;
    // A picture the encoder refuses: the hand-off fails before anything is stored.
    const TIEBitmap refused(16, 16, TIEPixelFormat::ie32RGB);
    const QDateTime last = P().LastSendTime;
    EXPECT_THROW(Process(refused), std::exception);
    EXPECT_TRUE(outlet_.stored.empty());
    EXPECT_EQ(outlet_.marked, 0);
    EXPECT_EQ(P().LastSendTime, last);
    EXPECT_EQ(P().SendState, SendRecording); // the steps before keep their effect
    EXPECT_EQ(recorder_.appended.size(), 1u);
    EXPECT_EQ(view_.live, &live_);

    // The same while frames are being sent, when the JPEG is made before the
    // decision: the failure still comes at the hand-off, after the decision,
    // the recording and the live view.
    P().SetDetectionMode(DetectFixed);
    P().Settings.ReferenceMode = 1;
    P().ShownLevel = 100;
    view_ = FakeView();
    view_.panel1 = PauseText;
    ASSERT_EQ(P().SendState, SendRecording);
    EXPECT_THROW(Process(refused), std::exception);
    EXPECT_TRUE(outlet_.stored.empty());
    EXPECT_EQ(outlet_.marked, 0);
    EXPECT_EQ(P().LastSendTime, last);
    EXPECT_EQ(view_.level, 0); // a 32-bit picture measures 0: level 0, sent
    EXPECT_EQ(view_.panel1, RecordingText);
    EXPECT_EQ(recorder_.appended.size(), 2u);
    EXPECT_EQ(view_.live, &live_);
}

namespace {

// The recording's slots that hold a frame (a packet with data), in order: the
// frame's time in the file's frame times.
std::vector<int> FilledSlots(const std::string& avi, int rate)
{
    std::vector<int> filled;
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,size -of csv=p=0 '"
                            + avi + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return filled;
    double time = 0;
    long size = 0;
    while (std::fscanf(p, "%lf,%ld", &time, &size) == 2)
        if (size > 0)
            filled.push_back(int(time * rate + 0.5));
    pclose(p);
    return filled;
}

} // namespace

// Frames go into the recording at their capture times, not when the pipeline
// got to them: a first frame that waited on the interface thread, and frames
// that then came in a burst, keep their places.
TEST_F(FramePipelineTest, TheRecordingsSlotsFollowTheCaptureTimes)
{
    TempDir dir;
    const std::string avi = dir.File("late.avi");
    lumora::image::TAviWriter writer;
    TAviFrameRecorder recorder(writer);
    Renew(&recorder);
    P().SetDetectionMode(DetectNone);
    P().Settings.Record = true;
    writer.CreateAVIFile(avi); // 10 a second
    // Captured every 100 ms; processed: the first 400 ms late, the next three
    // right after it, the rest on time.
    const std::int64_t start = 7'000'000'000;
    const int processedAtMs[] = {400, 410, 420, 430, 440, 500, 600, 700, 800, 900};
    for (int i = 0; i < 10; ++i) {
        now_ = QDateTime(QDate(2026, 12, 12), QTime(18, 0, 0)).addMSecs(processedAtMs[i]);
        TIEBitmap frame(64, 48, TIEPixelFormat::ie24RGB);
        frame.FillColor(std::uint8_t(i * 20), 90, 40);
        live_.Assign(frame);
        P().ProcessFrame(live_, start + i * 100'000, false);
    }
    writer.CloseAVIFile();
    EXPECT_EQ(FilledSlots(avi, 10), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const auto probe = lumora::test::ProbeVideo(avi, "duration");
    ASSERT_TRUE(probe.count("duration"));
    EXPECT_NEAR(std::atof(probe.at("duration").c_str()), 1.0, 0.001) << "as long as the camera's span";
}

// A recording plays as long as it was recorded, whatever the pace of its frames:
// the camera at its rate or dropping frames, the screen in between, the adaptive hold.
TEST_F(FramePipelineTest, ARecordingPlaysAsLongAsTheCaptureTimesRan)
{
    struct Stretch {
        int frames;
        std::int64_t intervalUs;
        int width = FrameW, height = FrameH;
        int dropEvery = 0; // every n-th frame never comes
    };
    const struct {
        const char* name;
        std::uint8_t detection;
        std::vector<Stretch> stretches;
    } cases[] = {
        {"camera", DetectNone, {{150, 33367}}},
        {"camera dropping every third frame", DetectNone, {{150, 33367, FrameW, FrameH, 3}}},
        {"camera, screen, camera", DetectNone, {{60, 33367}, {40, 110000, 80, 50}, {60, 33367}}},
        {"adaptive hold", DetectAdaptive, {{150, 33367}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumora::image::TAviWriter writer;
        TAviFrameRecorder recorder(writer);
        Renew(&recorder);
        P().SetDetectionMode(c.detection);
        P().Settings.Record = true;
        P().Settings.RecordMode = 2; // only on motion: the hold and "none" record every frame
        const std::string avi = dir.File("clock.avi");
        writer.CreateAVIFile(avi);
        writer.SetFrameRate(30000, 1001);
        if (c.detection == DetectAdaptive) {
            P().ResetDetection();
            P().Learning = false;
            P().AdaptiveThreshold = 0.9;
        }
        // From the first frame recorded to the end of the last one's time.
        std::int64_t first = -1;
        int t = 0;
        for (const Stretch& s : c.stretches) {
            for (int i = 0; i < s.frames; ++i, ++t) {
                frameUs_ = s.intervalUs;
                if (s.dropEvery > 0 && i % s.dropEvery == s.dropEvery - 1) {
                    captured_ += s.intervalUs;
                    continue;
                }
                TIEBitmap frame(s.width, s.height, TIEPixelFormat::ie24RGB);
                frame.FillColor(std::uint8_t(t * 7), 90, std::uint8_t(255 - t)); // moves every frame
                Process(frame);
                if (first < 0 && writer.FrameCount() > 0)
                    first = captured_;
            }
        }
        const std::int64_t span = captured_ + frameUs_ - first;
        if (c.detection == DetectAdaptive) {
            EXPECT_TRUE(timer_.active && !P().Learning) << "held to the end";
        }
        const int written = writer.FrameCount();
        writer.CloseAVIFile();
        const auto probe = lumora::test::ProbeVideo(avi, "duration,nb_frames");
        const double played = std::atof(probe.count("duration") ? probe.at("duration").c_str() : "0");
        const double recorded = double(span) / 1e6;
        EXPECT_NEAR(played, recorded, recorded * 0.05) << written << " frames written";
    }
}
