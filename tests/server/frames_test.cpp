// Frame processing driven through the main window with synthetic frames.
#include "platform/image/Jpeg.h"
#include "server/CommonU.h"
#include "server/FrameLogic.h"
#include "server/LumoServerMainUnit.h"
#include "support/TestSupport.h"
#include "widgets/HandlerGuard.h"
#include "widgets/TImageEnView.h"
#include "widgets/TRadioGroup.h"
#include "widgets/TTrackBar.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>

using namespace lumora;
using lumora::test::TempDir;

namespace {

constexpr int FrameW = 40, FrameH = 25; // 1000 pixels

// A gray frame whose first `changed` pixels have the value `gray` and the rest 0.
lumora::image::TIEBitmap Frame(int changed, std::uint8_t gray)
{
    lumora::image::TIEBitmap f(FrameW, FrameH, lumora::image::TIEPixelFormat::ie24RGB);
    for (int i = 0; i < changed; ++i) {
        std::uint8_t* p = f.Scanline(i / FrameW) + 3 * (i % FrameW);
        p[0] = p[1] = p[2] = gray;
    }
    return f;
}


class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ini_ = dir_.File("frames.ini");
        char* argv[] = {prog_, ini_.data()};
        form_ = std::make_unique<TLumoMainForm>(2, argv, &viewers_);
        form_->ComboBoxTimeStampPosition->setCurrentIndex(0); // stamps would change the frames' bytes
        form_->ReferenceState = -1;
        // The recording's clock is the script's: each frame comes frameUs_ after the one before.
        form_->AviWriter.SetClock([this] { return now_; });
        viewers_.ClearFrameSlots();
    }
    void TearDown() override { form_.reset(); }

    // Processes a frame and returns the send state.
    int Process(const lumora::image::TIEBitmap& frame)
    {
        now_ += frameUs_;
        form_->LiveBitmap.Assign(frame);
        form_->ProcessFrame();
        return form_->SendState;
    }
    void ResetAdaptive()
    {
        form_->ReferenceState = -1;
        form_->AdaptiveThreshold = 0;
        form_->Learning = true;
        form_->LearningCount = 0;
    }
    QString Panel1() const { return form_->StatusText(1); }

    TempDir dir_;
    std::int64_t now_ = 0, frameUs_ = 100000; // the recording's clock, in microseconds
    std::string ini_;
    char prog_[13] = "LumoraServer";
    TViewerRegistry viewers_;
    std::unique_ptr<TLumoMainForm> form_;
};

} // namespace

TEST_F(Frames, FixedDetectionLevelRisesByTenAndTheEighthStillFramePauses)
{
    TLumoMainForm& f = *form_;
    ASSERT_EQ(f.DetectionMode, DetectFixed);
    ASSERT_EQ(f.TrackBar2->Position(), 95);
    f.ComboBox5->setCurrentIndex(1); // the frame before
    f.ReferenceState = -1;
    // The first frame after a reset is compared with itself: level 100, paused.
    EXPECT_EQ(Process(Frame(0, 0)), SendPause);
    EXPECT_EQ(f.TrackBar2->SelStart(), 100);
    EXPECT_EQ(Panel1(), "Pause");
    // 814 pixels off by 25: similarity 0.9202, level 20.
    EXPECT_EQ(Process(Frame(814, 25)), SendRecording);
    EXPECT_EQ(f.TrackBar2->SelStart(), 20);
    const auto moving = Frame(814, 25);
    for (int shown = 30; shown <= 90; shown += 10) {
        EXPECT_EQ(Process(moving), SendRecording) << shown;
        EXPECT_EQ(f.TrackBar2->SelStart(), shown);
        EXPECT_EQ(Panel1(), "Recording");
    }
    EXPECT_EQ(Process(moving), SendPause);
    EXPECT_EQ(f.TrackBar2->SelStart(), 100);
    EXPECT_EQ(Panel1(), "Pause");
}

TEST_F(Frames, PreviousFrameModeAlternatesTheTwoPictures)
{
    TLumoMainForm& f = *form_;
    f.ComboBox5->setCurrentIndex(1);
    f.PageControl1->setCurrentWidget(f.TabSheet2);
    f.ReferenceState = -1;
    const auto a = Frame(0, 0), b = Frame(1000, 200);
    std::vector<int> states;
    Process(a);
    states.push_back(f.ReferenceState);
    EXPECT_EQ(f.TrackBar2->SelStart(), 100);
    Process(b); // compared with a
    states.push_back(f.ReferenceState);
    EXPECT_EQ(f.DiffBitmap.Scanline(3)[7], 200);
    EXPECT_EQ(f.TrackBar2->SelStart(), 0);
    Process(b); // compared with the b before it
    states.push_back(f.ReferenceState);
    EXPECT_EQ(f.DiffBitmap.Scanline(3)[7], 0);
    EXPECT_EQ(f.TrackBar2->SelStart(), 10);
    Process(a);
    states.push_back(f.ReferenceState);
    EXPECT_EQ(states, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(f.DiffBitmap.Width(), FrameW);
    EXPECT_EQ(f.DiffBitmap.PixelFormat(), lumora::image::TIEPixelFormat::ie8g);
}

TEST_F(Frames, LastSentModeStartsFromABlankReferenceAndKeepsSentFrames)
{
    TLumoMainForm& f = *form_;
    ASSERT_EQ(f.ComboBox5->currentIndex(), 0);
    // The reference is only sized at a reset: a gray frame against black moves.
    EXPECT_EQ(Process(Frame(1000, 128)), SendRecording);
    EXPECT_EQ(f.ReferenceState, 0);
    EXPECT_EQ(f.ReferenceBitmap.Scanline(0)[0], 128); // a sent frame becomes the reference
    f.TrackBar2->SetSelStart(100);
    EXPECT_EQ(Process(Frame(1000, 128)), SendPause);
}

TEST_F(Frames, IdleSendStoresAFrameButKeepsTheReference)
{
    TLumoMainForm& f = *form_;
    f.SendTimeEdit->setValue(10);
    const auto reference = Frame(1000, 100);
    auto nearly = reference; // one pixel a little brighter: level 99
    nearly.Scanline(0)[0] = nearly.Scanline(0)[1] = nearly.Scanline(0)[2] = 140;
    Process(reference); // against the blank reference: sent, and kept as the reference
    f.TrackBar2->SetSelStart(100);
    viewers_.ClearFrameSlots();
    f.LastSendTime = QDateTime::currentDateTime().addSecs(-5);
    EXPECT_EQ(Process(nearly), SendPause); // still scene, not yet due
    EXPECT_TRUE(viewers_.StoredFrame().empty());

    f.LastSendTime = QDateTime::currentDateTime().addSecs(-11);
    const QDateTime before = QDateTime::currentDateTime();
    EXPECT_EQ(Process(nearly), SendRecording);
    EXPECT_EQ(Panel1(), "Pause"); // the idle send leaves the panel alone
    EXPECT_FALSE(viewers_.StoredFrame().empty());
    EXPECT_GE(f.LastSendTime, before);
    EXPECT_EQ(f.ReferenceBitmap.Scanline(0)[0], 100) << "an idle frame must not become the reference";
    // The next still frame pauses again (fixed detection decides afresh).
    EXPECT_EQ(Process(nearly), SendPause);

    f.SendTimeEdit->setValue(0);
    f.LastSendTime = QDateTime::currentDateTime().addSecs(-1000);
    EXPECT_EQ(Process(nearly), SendPause);
}

TEST_F(Frames, AdaptiveLearningWatchingAndHolding)
{
    TLumoMainForm& f = *form_;
    f.RadioGroup1->SetItemIndex(1);
    ASSERT_EQ(f.DetectionMode, DetectAdaptive);
    f.ComboBox5->setCurrentIndex(1);
    f.SendState = SendRecording; // left over from the last stream
    ResetAdaptive();
    const auto still = Frame(0, 0), moved = Frame(1000, 13); // similarity 0.949: sample 0.49

    EXPECT_EQ(Process(still), SendRecording); // first sample equals the sum: nothing decided
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_EQ(Process(moved), SendLearning);
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(Panel1(), "Learning");
    EXPECT_EQ(Process(moved), SendLearning); // identical to the previous: sample 1 < sum 2.49
    EXPECT_EQ(f.LearningCount, 3);
    f.Timer1Timer();
    EXPECT_FALSE(f.Learning);
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_NEAR(f.AdaptiveThreshold, (1.0 + 0.4901960784 + 1.0) / 3, 1e-6);
    EXPECT_EQ(Panel1(), "Pause");
    EXPECT_EQ(f.SendState, SendPause);

    viewers_.ClearFrameSlots();
    EXPECT_EQ(Process(moved), SendPause); // still: sample 1 is not below the threshold
    EXPECT_TRUE(viewers_.StoredFrame().empty());
    EXPECT_EQ(Process(still), SendRecording); // motion: the hold begins
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(Panel1(), "Recording");
    EXPECT_FALSE(viewers_.StoredFrame().empty());
    EXPECT_EQ(Process(still), SendRecording); // held, not evaluated
    f.Timer1Timer();
    EXPECT_EQ(f.SendState, SendPause);
    EXPECT_EQ(Panel1(), "Pause");
}

// A fresh window, as after the program's start: the reference is new in both modes.
TEST_F(Frames, AdaptiveDetectionFromAFreshStartSendsWhenTheSceneMoves)
{
    // A gray scene (far from black) whose first `moved` pixels are brighter.
    auto scene = [](int moved) {
        lumora::image::TIEBitmap f(FrameW, FrameH, lumora::image::TIEPixelFormat::ie24RGB);
        f.FillColor(128, 128, 128);
        for (int i = 0; i < moved; ++i)
            std::memset(f.Scanline(i / FrameW) + 3 * (i % FrameW), 178, 3);
        return f;
    };
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "last sent picture" : "picture before");
        SetUp();
        TLumoMainForm& f = *form_;
        ASSERT_TRUE(f.ReferenceBitmap.IsEmpty());
        f.RadioGroup1->SetItemIndex(1);
        f.ComboBox5->setCurrentIndex(mode);
        ResetAdaptive();
        ASSERT_EQ(f.SendState, SendPause);

        EXPECT_EQ(Process(scene(0)), SendPause); // measured against itself: 1.0
        EXPECT_EQ(f.TrackBar2->SelStart(), 100);
        EXPECT_EQ(Process(scene(100)), SendLearning); // a little motion starts the learning time
        EXPECT_TRUE(f.Timer1->isActive());
        EXPECT_EQ(Process(scene(100)), SendLearning);
        EXPECT_FALSE(viewers_.StoredFrame().empty());
        f.Timer1Timer();
        ASSERT_FALSE(f.Learning);
        EXPECT_GT(f.AdaptiveThreshold, 0.9);

        viewers_.ClearFrameSlots();
        EXPECT_EQ(Process(scene(100)), SendPause); // still
        EXPECT_TRUE(viewers_.StoredFrame().empty());
        EXPECT_EQ(Process(scene(300)), SendRecording); // moves
        EXPECT_EQ(Panel1(), "Recording");
        EXPECT_FALSE(viewers_.StoredFrame().empty());
        f.Timer1->stop();
        TearDown();
    }
}

TEST_F(Frames, NoDetectionSendsEveryFrameAndLeavesTheMeasuresAlone)
{
    TLumoMainForm& f = *form_;
    f.RadioGroup1->SetItemIndex(2);
    f.SetStatusText("keep", 1);
    f.TrackBar2->SetSelStart(42);
    EXPECT_EQ(Process(Frame(0, 0)), SendRecording);
    EXPECT_EQ(Process(Frame(0, 0)), SendRecording);
    EXPECT_EQ(f.TrackBar2->SelStart(), 42);
    EXPECT_EQ(Panel1(), "keep");
    EXPECT_TRUE(f.GraphBitmap.IsEmpty());
}

TEST_F(Frames, HandedOffJpegDecodesToTheFrameSizeAndCarriesTheStamp)
{
    TLumoMainForm& f = *form_;
    f.RadioGroup1->SetItemIndex(2);
    f.ComboBoxTimeStampPosition->setCurrentIndex(1);
    f.JpegQualityEdit->setValue(0);
    lumora::image::TIEBitmap frame(320, 240, lumora::image::TIEPixelFormat::ie24RGB);
    Process(frame);
    const auto jpeg = viewers_.StoredFrame();
    ASSERT_FALSE(jpeg.empty());
    lumora::image::TIEBitmap back;
    lumora::image::LoadFromJpeg(jpeg.data(), jpeg.size(), back);
    EXPECT_EQ(back.Width(), 320);
    EXPECT_EQ(back.Height(), 240);
    // The date is drawn (lime) at the top left of the live picture, not in the corner opposite.
    const std::uint8_t* p = f.LiveBitmap.Scanline(239) + 3 * 319;
    EXPECT_EQ(p[1], 0);
    bool inked = false;
    for (int y = 0; y < 12 && !inked; ++y)
        for (int x = 0; x < 100 && !inked; ++x)
            inked = f.LiveBitmap.Scanline(y)[3 * x + 1] > 100;
    EXPECT_TRUE(inked);
}

// Frames copy their settings from the controls when these change: a change
// reaches the very next frame, also while frames are being sent (when the JPEG
// is made before the decision).
TEST_F(Frames, ASettingChangedInTheWindowReachesTheNextFrame)
{
    TLumoMainForm& f = *form_;
    f.ComboBox5->setCurrentIndex(1); // the frame before
    f.ReferenceState = -1;
    const lumora::image::TIEBitmap frames[2] = {Frame(0, 0), Frame(814, 25)}; // level 20 apart
    int next = 0;
    Process(frames[next++ & 1]); // compared with itself: paused
    ASSERT_EQ(Process(frames[next++ & 1]), SendRecording);

    const auto jpegOfLive = [&](int quality, int smoothing) {
        std::vector<std::uint8_t> out;
        lumora::image::TJpegEncoder().Encode(f.LiveBitmap, quality, smoothing, out);
        return out;
    };
    const auto stamped = [&](const lumora::image::TIEBitmap& input) {
        return std::memcmp(f.LiveBitmap.Bits(), input.Bits(), input.ByteSize()) != 0;
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void(const lumora::image::TIEBitmap& input)> check;
    };
    const Case cases[] = {
        {"quality", [&] { f.JpegQualityEdit->setValue(10); }, [&](auto&) { EXPECT_EQ(viewers_.StoredFrame(), jpegOfLive(10, 0)); }},
        {"smoothing", [&] { f.JpegSmoothEdit->setValue(40); }, [&](auto&) { EXPECT_EQ(viewers_.StoredFrame(), jpegOfLive(10, 40)); }},
        {"comment", [&] { f.ComboBoxComment->setCurrentIndex(1); f.EditComment->setText(QStringLiteral("玄関")); },
         [&](auto& input) { EXPECT_TRUE(stamped(input)); }},
        {"comment text", [&] { f.EditComment->clear(); }, [&](auto& input) { EXPECT_FALSE(stamped(input)); }},
        {"date", [&] { f.ComboBoxTimeStampPosition->setCurrentIndex(6); },
         [&](auto& input) {
             EXPECT_TRUE(stamped(input));
             EXPECT_EQ(viewers_.StoredFrame(), jpegOfLive(10, 40)); // the JPEG carries the stamp
         }},
        {"threshold", [&] { f.TrackBar2->SetPosition(10); }, [&](auto&) { EXPECT_EQ(f.SendState, SendPause); }},
        {"threshold back", [&] { f.TrackBar2->SetPosition(95); }, [&](auto&) { EXPECT_EQ(f.SendState, SendRecording); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        viewers_.ClearFrameSlots();
        const lumora::image::TIEBitmap& input = frames[next++ & 1];
        Process(input);
        c.check(input);
    }
}

TEST_F(Frames, GraphColumnTakesThePreviousDecisionsColour)
{
    TLumoMainForm& f = *form_;
    f.ComboBox5->setCurrentIndex(1);
    f.SendState = SendLearning;
    Process(Frame(0, 0));
    const lumora::image::TIEBitmap& g = f.GraphBitmap;
    ASSERT_EQ(g.Width(), f.ImageEnView3->width() - 6);
    ASSERT_EQ(g.Height(), f.ImageEnView3->height() - 6);
    // Similarity 1.0 draws no bar; the next frame (0.0) draws a full one in the
    // colour of the decision before it ("Pause": green).
    Process(Frame(1000, 255));
    const std::uint8_t* p = g.Scanline(0) + 3 * (g.Width() - 1);
    EXPECT_EQ(p[1], 128);
    EXPECT_EQ(p[2], 0);
}

TEST_F(Frames, ScreenTickCapturesProcessesAndRestartsTheTimer)
{
    if (!lumora::test::HaveDisplay() || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    TLumoMainForm& f = *form_;
    f.SpeedButton1->click(); // no format is listed: the stream takes the screen alone
    ASSERT_TRUE(f.StreamControl->ScreenOnly());
    f.ComboBoxScreenCaptureSource->setCurrentIndex(0);
    f.RadioGroup1->SetItemIndex(2);
    f.Timer2->start();
    f.Timer2Timer();
    EXPECT_TRUE(f.Timer2->isActive());
    f.SpeedButton1->click();
    EXPECT_FALSE(f.Timer2->isActive());
    EXPECT_EQ(QSize(f.LiveBitmap.Width(), f.LiveBitmap.Height()), QGuiApplication::primaryScreen()->geometry().size());
    EXPECT_TRUE(f.StatusText(2).endsWith(" msec")) << f.StatusText(2).toStdString();
    lumora::image::TIEBitmap back;
    const auto jpeg = viewers_.StoredFrame();
    lumora::image::LoadFromJpeg(jpeg.data(), jpeg.size(), back);
    EXPECT_EQ(back.Width(), f.LiveBitmap.Width());
}

TEST_F(Frames, AviModesAppendByTheSendStateAndOnceDuringTheHold)
{
    TLumoMainForm& f = *form_;
    f.ComboBox5->setCurrentIndex(1);
    f.IsRecCamCheckBox->setChecked(true);
    const auto still = Frame(0, 0), moved = Frame(1000, 13);
    // No file open: appending does nothing and raises nothing.
    EXPECT_NO_THROW(Process(still));
    f.AviWriter.CreateAVIFile(dir_.File("cap.avi"));
    // Fixed detection: the first frame after the reset is still (paused), the next moves (sent).
    for (int mode : {-1, 0, 1, 2}) {
        SCOPED_TRACE(mode);
        f.ComboBox3->setCurrentIndex(mode);
        f.ReferenceState = -1;
        f.TrackBar2->SetSelStart(100);
        int before = f.AviWriter.FrameCount();
        ASSERT_EQ(Process(still), SendPause);
        EXPECT_EQ(f.AviWriter.FrameCount() - before, mode <= 0 ? 1 : 0);
        before = f.AviWriter.FrameCount();
        ASSERT_EQ(Process(moved), SendRecording);
        EXPECT_EQ(f.AviWriter.FrameCount() - before, 1);
    }
    // The adaptive hold appends each frame once, also in "only on motion".
    f.RadioGroup1->SetItemIndex(1);
    f.ComboBox3->setCurrentIndex(2);
    ResetAdaptive();
    f.Learning = false;
    f.AdaptiveThreshold = 0.9;
    f.Timer1->stop();
    Process(still);
    int before = f.AviWriter.FrameCount();
    ASSERT_EQ(Process(moved), SendRecording); // starts the hold
    ASSERT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.AviWriter.FrameCount() - before, 1);
    before = f.AviWriter.FrameCount();
    ASSERT_EQ(Process(still), SendRecording); // held
    EXPECT_EQ(f.AviWriter.FrameCount() - before, 1);
    // Nothing while the stream takes the screen only (no format is listed). The
    // record box is clear for the start, which would make a file of its own.
    f.IsRecCamCheckBox->setChecked(false);
    f.SpeedButton1->click();
    f.IsRecCamCheckBox->setChecked(true);
    ASSERT_TRUE(f.StreamControl->ScreenOnly());
    f.Learning = false; // the hold goes on, undone by the start's reset
    f.AdaptiveThreshold = 0.9;
    before = f.AviWriter.FrameCount();
    Process(moved);
    EXPECT_EQ(f.AviWriter.FrameCount(), before);
    f.SpeedButton1->click(); // closes the file
    EXPECT_FALSE(f.AviWriter.IsOpen());
    f.Timer1->stop();
}

// A recording plays as long as it was recorded, whatever the pace of its frames:
// the camera at its rate or dropping frames, the screen in between, the adaptive hold.
TEST_F(Frames, ARecordingPlaysAsLongAsTheClockRan)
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TLumoMainForm& f = *form_;
        f.RadioGroup1->SetItemIndex(c.detection);
        f.IsRecCamCheckBox->setChecked(true);
        f.ComboBox3->setCurrentIndex(2); // only on motion: the hold and "none" record every frame
        const std::string avi = dir_.File("clock.avi");
        f.AviWriter.CreateAVIFile(avi);
        f.AviWriter.SetFrameRate(30000, 1001);
        if (c.detection == DetectAdaptive) {
            ResetAdaptive();
            f.Learning = false;
            f.AdaptiveThreshold = 0.9;
            f.Timer1->stop();
        }
        // From the first frame recorded to the end of the last one's time.
        std::int64_t start = -1;
        int t = 0;
        for (const Stretch& s : c.stretches) {
            for (int i = 0; i < s.frames; ++i, ++t) {
                frameUs_ = s.intervalUs;
                if (s.dropEvery > 0 && i % s.dropEvery == s.dropEvery - 1) {
                    now_ += s.intervalUs;
                    continue;
                }
                lumora::image::TIEBitmap frame(s.width, s.height, lumora::image::TIEPixelFormat::ie24RGB);
                frame.FillColor(std::uint8_t(t * 7), 90, std::uint8_t(255 - t)); // moves every frame
                Process(frame);
                if (start < 0 && f.AviWriter.FrameCount() > 0)
                    start = now_;
            }
        }
        const std::int64_t span = now_ + frameUs_ - start;
        if (c.detection == DetectAdaptive) {
            EXPECT_TRUE(f.Timer1->isActive() && !f.Learning) << "held to the end";
        }
        f.Timer1->stop();
        const int written = f.AviWriter.FrameCount();
        f.AviWriter.CloseAVIFile();
        const auto probe = lumora::test::ProbeVideo(avi, "duration,nb_frames");
        const double played = std::atof(probe.count("duration") ? probe.at("duration").c_str() : "0");
        const double recorded = double(span) / 1e6;
        EXPECT_NEAR(played, recorded, recorded * 0.05) << written << " frames written";
    }
}

TEST_F(Frames, AFailedFrameFlagsNoViewerAndStopsTheScreenTimer)
{
    TLumoMainForm& f = *form_;
    f.RadioGroup1->SetItemIndex(2);
    // A picture the encoder refuses: the hand-off fails before anything is stored.
    f.LiveBitmap.Allocate(16, 16, lumora::image::TIEPixelFormat::ie32RGB);
    const QDateTime last = f.LastSendTime;
    EXPECT_FALSE(lumora::RunGuarded([&] { f.ProcessFrame(); }));
    EXPECT_TRUE(viewers_.StoredFrame().empty());
    EXPECT_EQ(f.LastSendTime, last);
    EXPECT_EQ(f.SendState, SendRecording); // the steps before keep their effect

    // The same while frames are being sent, when the JPEG is made before the
    // decision: the failure still comes at the hand-off, after the decision.
    f.RadioGroup1->SetItemIndex(0);
    f.RadioGroup1Click();
    f.ComboBox5->setCurrentIndex(1);
    f.TrackBar2->SetSelStart(100);
    f.SetStatusText(QStringLiteral("Pause"), 1);
    ASSERT_EQ(f.SendState, SendRecording);
    EXPECT_FALSE(lumora::RunGuarded([&] { f.ProcessFrame(); }));
    EXPECT_TRUE(viewers_.StoredFrame().empty());
    EXPECT_EQ(f.LastSendTime, last);
    EXPECT_EQ(f.TrackBar2->SelStart(), 0); // a 32-bit picture measures 0: level 0, sent
    EXPECT_EQ(Panel1(), "Recording");

    // A screen that cannot be read: the error is shown and the screen timer stays off.
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":9999");
    f.Timer2->start();
    lumora::test::ShownErrors().clear();
    EXPECT_FALSE(lumora::RunGuarded([&] { f.Timer2Timer(); }));
    if (display.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
    EXPECT_FALSE(f.Timer2->isActive());
    EXPECT_FALSE(lumora::test::ShownErrors().isEmpty());
}
