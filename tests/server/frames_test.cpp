// The main window's side of frame processing: its controls reach the
// pipeline's settings, the pipeline's results reach its controls, and its
// timers drive it. What the pipeline does with a frame is tested without a
// window (frame_pipeline_test.cpp).
#include "TestFrames.h"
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
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>

using namespace lumora;
using lumora::test::Frame;
using lumora::test::FrameH;
using lumora::test::FrameW;
using lumora::test::TempDir;

namespace {

class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ini_ = dir_.File("frames.ini");
        char* argv[] = {prog_, ini_.data()};
        form_ = std::make_unique<TLumoMainForm>(2, argv, &viewers_);
        form_->ComboBoxTimeStampPosition->setCurrentIndex(0); // stamps would change the frames' bytes
        form_->Pipeline.ReferenceState = -1;
        viewers_.ClearFrameSlots();
    }
    void TearDown() override { form_.reset(); }

    // Processes a frame captured 100 ms after the one before; returns the send state.
    int Process(const lumora::image::TIEBitmap& frame)
    {
        form_->LiveBitmap.Assign(frame);
        form_->LiveCapturedUs += 100'000;
        form_->ProcessFrame();
        return form_->Pipeline.SendState;
    }

    TempDir dir_;
    std::string ini_;
    char prog_[13] = "LumoraServer";
    TViewerRegistry viewers_;
    std::unique_ptr<TLumoMainForm> form_;
};

} // namespace

// Frames copy their settings from the controls when these change: a change
// reaches the very next frame, also while frames are being sent (when the JPEG
// is made before the decision).
TEST_F(Frames, ASettingChangedInTheWindowReachesTheNextFrame)
{
    TLumoMainForm& f = *form_;
    f.ComboBox5->setCurrentIndex(1); // the frame before
    f.Pipeline.ReferenceState = -1;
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
        {"threshold", [&] { f.TrackBar2->SetPosition(10); }, [&](auto&) { EXPECT_EQ(f.Pipeline.SendState, SendPause); }},
        {"threshold back", [&] { f.TrackBar2->SetPosition(95); },
         [&](auto&) { EXPECT_EQ(f.Pipeline.SendState, SendRecording); }},
        {"record box",
         [&] {
             f.AviWriter.CreateAVIFile(dir_.File("cap.avi"));
             f.IsRecCamCheckBox->setChecked(true);
         },
         [&](auto&) { EXPECT_EQ(f.AviWriter.FrameCount(), 1); }},
        {"record mode", [&] { f.ComboBox3->setCurrentIndex(2); f.TrackBar2->SetPosition(10); },
         [&](auto&) {
             EXPECT_EQ(f.Pipeline.SendState, SendPause);
             EXPECT_EQ(f.AviWriter.FrameCount(), 1) << "a paused frame is not recorded only on motion";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        viewers_.ClearFrameSlots();
        const lumora::image::TIEBitmap& input = frames[next++ & 1];
        Process(input);
        c.check(input);
    }
    f.AviWriter.CloseAVIFile();
}

// The level, the send state, the three pictures and Timer1 are the window's
// controls; the frame's picture reaches the viewers' slot.
TEST_F(Frames, ThePipelinesResultsReachTheWindowsControls)
{
    TLumoMainForm& f = *form_;
    f.RadioGroup1->SetItemIndex(1); // adaptive
    f.ComboBox5->setCurrentIndex(1);
    f.Pipeline.ResetDetection();
    Process(Frame(0, 0));
    EXPECT_EQ(Process(Frame(1000, 13)), SendLearning);
    EXPECT_EQ(f.TrackBar2->SelStart(), f.Pipeline.ShownLevel);
    EXPECT_EQ(f.StatusText(1), QStringLiteral("Learning"));
    EXPECT_TRUE(f.Timer1->isActive()) << "the learning time runs";
    EXPECT_EQ(f.ImageEnView1->Image().size(), QSize(FrameW, FrameH));
    EXPECT_EQ(f.ImageEnView1->Image().constBits(), f.LiveBitmap.Bits()) << "shown without a copy";
    EXPECT_EQ(f.ImageEnView2->Image().constBits(), f.Pipeline.DiffBitmap().Bits());
    EXPECT_EQ(f.ImageEnView3->Image().size(), f.ImageEnView3->size() - QSize(6, 6));
    EXPECT_FALSE(viewers_.StoredFrame().empty());

    // Rows that take turns, as the capture's buffers do, and another size: the
    // live view shows the rows of the frame in hand.
    lumora::image::TIEBitmap earlier(FrameW * 2, FrameH * 2, lumora::image::TIEPixelFormat::ie24RGB);
    for (int turn = 0; turn < 4; ++turn) {
        if (turn < 3)
            std::swap(f.LiveBitmap, earlier);
        else // narrower in the same memory
            f.LiveBitmap.Allocate(f.LiveBitmap.Width() / 2, f.LiveBitmap.Height(), lumora::image::TIEPixelFormat::ie24RGB);
        f.ProcessFrame();
        EXPECT_EQ(f.ImageEnView1->Image().constBits(), f.LiveBitmap.Bits()) << turn;
        EXPECT_EQ(f.ImageEnView1->Image().width(), f.LiveBitmap.Width()) << turn;
    }

    f.Timer1->setInterval(1); // its tick ends learning
    EXPECT_TRUE(lumora::test::WaitUntil([&] { return !f.Timer1->isActive(); }));
    EXPECT_FALSE(f.Pipeline.Learning);
    EXPECT_EQ(f.StatusText(1), QStringLiteral("Pause"));
}

TEST_F(Frames, ScreenTickCapturesProcessesAndRestartsTheTimer)
{
    if (!lumora::test::HaveDisplay() || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    TLumoMainForm& f = *form_;
    f.ComboBoxScreenCaptureSource->setCurrentIndex(0);
    f.RadioGroup1->SetItemIndex(2);
    f.Timer2->start();
    f.Timer2Timer();
    EXPECT_TRUE(f.Timer2->isActive());
    f.Timer2->stop();
    EXPECT_EQ(QSize(f.LiveBitmap.Width(), f.LiveBitmap.Height()), QGuiApplication::primaryScreen()->geometry().size());
    EXPECT_TRUE(f.StatusText(2).endsWith(" msec")) << f.StatusText(2).toStdString();
    lumora::image::TIEBitmap back;
    const auto jpeg = viewers_.StoredFrame();
    lumora::image::LoadFromJpeg(jpeg.data(), jpeg.size(), back);
    EXPECT_EQ(back.Width(), f.LiveBitmap.Width());
}

TEST_F(Frames, AFailedScreenFrameIsShownAndLeavesTheScreenTimerOff)
{
    TLumoMainForm& f = *form_;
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
    EXPECT_TRUE(viewers_.StoredFrame().empty());
}
