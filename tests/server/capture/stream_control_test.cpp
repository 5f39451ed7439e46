// The window's side of capture and streaming: choosing the camera, its format
// and source, and the distribute and screen buttons and the sound box wired to
// the stream control over a synthetic camera (the control's own steps are tested
// without a window in tests/server/stream_control_test.cpp).
#include "CaptureFixture.h"

#include "server/CapturePropertyDialog.h"
#include "server/CommonU.h"
#include "widgets/TRadioGroup.h"
#include "widgets/TFileNameEdit.h"
#include "widgets/TImageEnView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <shared_mutex>

#include <linux/videodev2.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <sched.h>
#include <sys/resource.h>

using lumora::test::CaptureFixture;
using lumora::test::ShownErrors;
using lumora::test::TwoCameras;
using lumora::test::WaitUntil;

namespace {

// True only when all three are enabled, while TaggedDisabled needs all three off, so a mixed state
// fails both checks.
bool TaggedEnabled(TLumoMainForm& f)
{
    return f.GroupCamera->isEnabled() && f.ComboBox4->isEnabled() && f.PortButton->isEnabled();
}
bool TaggedDisabled(TLumoMainForm& f)
{
    return !f.GroupCamera->isEnabled() && !f.ComboBox4->isEnabled() && !f.PortButton->isEnabled();
}

} // namespace

// Without devices SpeedButton1 streams the screen through Timer2, and SpeedButton2 has no camera
// to switch to.
TEST(StreamControlTest, WithoutACameraTheScreenIsStreamedAndControlsComeBackAtStop)
{
    CaptureFixture fx({});
    auto& f = fx.Form();
    EXPECT_EQ(f.ComboBox1->count(), 0);
    EXPECT_EQ(f.ListBox1->count(), 0);
    EXPECT_TRUE(TaggedDisabled(f)) << "no device: locked from the start";

    f.SpeedButton1->click();
    EXPECT_TRUE(f.SpeedButton1->isChecked());
    EXPECT_TRUE(f.StreamControl->ScreenOnly());
    EXPECT_TRUE(f.Timer2->isActive()) << "the screen is captured";
    EXPECT_FALSE(f.SpeedButton2->isEnabled());
    EXPECT_FALSE(fx.sound.controlsEnabled);
    EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
    // The recorder's wavFile is set, yet the start gets an empty name, as its RecordChecked is
    // false.
    EXPECT_EQ(fx.sound.calls, std::vector<std::string>{"start:"}) << "sound included at design, no WAV file";
    if (lumora::test::HaveDisplay()) {
        EXPECT_TRUE(WaitUntil([&] { return !f.ImageEnView1->Image().isNull(); })) << "the screen reaches the live view";
    }
    // Unchecking stops the sound and checking starts it again, both while the stream runs.
    f.SoundCheck->click(); // the box reaches the sound while streaming
    f.SoundCheck->click();
    EXPECT_EQ(fx.sound.calls, (std::vector<std::string>{"start:", "stop", "start:"}));

    // The second press stops the screen stream.
    f.SpeedButton1->click();
    EXPECT_FALSE(f.Timer2->isActive());
    EXPECT_FALSE(f.SpeedButton2->isEnabled());
    EXPECT_TRUE(TaggedEnabled(f)) << "the next stop enables them, device or not";
    EXPECT_TRUE(fx.sound.controlsEnabled);
    EXPECT_EQ(fx.sound.calls.back(), "stop");
    EXPECT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join('\n').toStdString();
}

TEST(StreamControlTest, FormatLinesSourcesAndTheSavedSelections)
{
    struct Case {
        const char* name;
        int devices;
        int savedCamera, savedFormat;
        int camera, format;
    };
    // Saved indices out of range are cut into range: camera 5 of two gives 1, -1 gives 0, format 3
    // of Cam B's two gives 1, format -1 gives 0; indices in range are kept.
    const Case cases[] = {
        {"camera index beyond two devices", 2, 5, 0, 1, 0},
        {"negative camera index, one device", 1, -1, 0, 0, 0},
        {"format index 3 of two formats", 2, 1, 3, 1, 1},
        {"negative format index", 1, 0, -1, 0, 0},
        {"indices in range", 2, 0, 2, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto devices = TwoCameras();
        // resize keeps the first c.devices cameras, Cam A alone when it is 1.
        devices.resize(c.devices);
        CaptureFixture fx(devices, "[ComboBox1]\nItemIndex=" + std::to_string(c.savedCamera) + "\n[ListBox1]\nItemIndex="
                                       + std::to_string(c.savedFormat) + "\n");
        auto& f = fx.Form();
        EXPECT_EQ(f.ComboBox1->currentIndex(), c.camera);
        EXPECT_EQ(f.ListBox1->currentRow(), c.format);
        EXPECT_FALSE(fx.Device().Connected()) << "the device is closed after the listing";
        EXPECT_TRUE(TaggedEnabled(f));
    }

    CaptureFixture fx(TwoCameras());
    auto& f = fx.Form();
    // Each line is the format name followed by its smallest and largest size.
    EXPECT_EQ(fx.FormatLines(), (std::vector<std::string>{"YUYV 320x240 to 320x240", "YUYV 640x480 to 640x480",
                                                          "MJPG 160x120 to 1280x720"}));
    EXPECT_EQ(f.ComboBox2->count(), 2);
    EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("Composite"));
    EXPECT_TRUE(f.ComboBox2->isEnabled());

    // Another device with fewer formats: the kept index is cut to the last one.
    f.ListBox1->setCurrentRow(2);
    f.ComboBox1->setCurrentIndex(1);
    f.ComboBox1Change();
    EXPECT_EQ(fx.FormatLines(), (std::vector<std::string>{"YUYV 176x144 to 176x144", "RGB3 352x288 to 352x288"}));
    EXPECT_EQ(f.ListBox1->currentRow(), 1);
    EXPECT_EQ(f.ComboBox2->count(), 0);
    EXPECT_FALSE(f.ComboBox2->isEnabled()) << "a device without sources";
}

TEST(StreamControlTest, CameraScreenCameraAndStopWhileTheScreenIsDown)
{
    CaptureFixture fx(TwoCameras());
    auto& f = fx.Form();
    f.ListBox1->setCurrentRow(2); // MJPG up to 1280x720; the device stays in YUYV
    // Pipeline state is set to values a start does not leave, so the checks below show that the
    // start resets it.
    f.Pipeline.ReferenceState = 5;
    f.Pipeline.Learning = false;
    f.Pipeline.LearningCount = 7;
    f.Pipeline.AdaptiveThreshold = 3.5;

    f.SpeedButton1->click();
    EXPECT_FALSE(f.StreamControl->ScreenOnly());
    EXPECT_TRUE(fx.Device().Running());
    EXPECT_FALSE(f.Timer2->isActive());
    // The status shows the chosen format's largest size with the pixel format the device reports,
    // not the one listed for the row.
    EXPECT_EQ(f.StatusText(0), QStringLiteral("1280x720 YUYV")) << "what the device reports";
    EXPECT_EQ(f.Pipeline.ReferenceState, -1);
    EXPECT_TRUE(f.Pipeline.Learning);
    EXPECT_EQ(f.Pipeline.LearningCount, 0);
    EXPECT_EQ(f.Pipeline.AdaptiveThreshold, 0);
    EXPECT_TRUE(f.SpeedButton2->isEnabled());
    EXPECT_TRUE(TaggedDisabled(f));
    // Frames reach the live view 1280 wide, and LiveBitmap holds 720 rows.
    ASSERT_TRUE(WaitUntil([&] { return f.ImageEnView1->Image().width() == 1280; })) << "camera frames are processed";
    EXPECT_EQ(f.LiveBitmap.Height(), 720);

    f.SpeedButton2->click(); // the screen replaces the camera
    EXPECT_FALSE(fx.Device().Running());
    // The camera stops but the device stays connected while the screen runs.
    EXPECT_TRUE(fx.Device().Connected());
    EXPECT_TRUE(f.Timer2->isActive());
    // The page follows the source: TabSheet6 for the screen, TabSheet3 for the camera.
    EXPECT_EQ(f.PageControl2->currentWidget(), f.TabSheet6);

    f.SpeedButton2->click(); // back to the camera
    EXPECT_TRUE(fx.Device().Running());
    EXPECT_FALSE(f.Timer2->isActive());
    EXPECT_EQ(f.PageControl2->currentWidget(), f.TabSheet3);

    // The screen is up again when SpeedButton1 stops the stream: SpeedButton2 ends unchecked and
    // disabled and the device disconnected.
    f.SpeedButton2->click();
    f.SpeedButton1->click(); // stop while the screen is down
    EXPECT_FALSE(f.SpeedButton2->isChecked());
    EXPECT_FALSE(f.SpeedButton2->isEnabled());
    EXPECT_FALSE(f.Timer2->isActive());
    EXPECT_FALSE(fx.Device().Connected());
    EXPECT_TRUE(TaggedEnabled(f));

    // A camera whose format list is empty streams the screen.
    auto devices = TwoCameras();
    // Cam A with no formats: the start falls back to the screen and SpeedButton2 stays disabled.
    devices[0].Formats.clear();
    CaptureFixture empty(devices);
    empty.Form().SpeedButton1->click();
    EXPECT_TRUE(empty.Form().StreamControl->ScreenOnly());
    EXPECT_TRUE(empty.Form().Timer2->isActive());
    EXPECT_FALSE(empty.Form().SpeedButton2->isEnabled());
    empty.Form().SpeedButton1->click();
}

TEST(StreamControlTest, PriorityIsRaisedWhileStreamingAndRestoredAtStop)
{
    struct Case {
        const char* name;
        int index;
        const char* typed;
        bool raised;
    };
    const Case cases[] = {
        {"通常 leaves it", 0, nullptr, false},
        {"優先 raises it", 1, nullptr, true},
        {"a typed text leaves it", 1, "とても高い", false},
    };
    CaptureFixture fx({});
    auto& f = fx.Form();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // getpriority can return -1 as a nice value, so errno is cleared before it.
        errno = 0;
        const int before = getpriority(PRIO_PROCESS, 0);
        f.ComboBox4->setCurrentIndex(c.index);
        // Typed text that matches no item leaves the nice value alone even with index 1 selected.
        if (c.typed)
            f.ComboBox4->setEditText(QString::fromUtf8(c.typed));
        f.SpeedButton1->click();
        const int during = getpriority(PRIO_PROCESS, 0);
        if (c.raised)
            EXPECT_EQ(during, std::max(-10, before - 40)) << "nice -10 (root may take it)";
        else
            EXPECT_EQ(during, before);
        f.SpeedButton1->click();
        // Each stop returns the process to the nice value it had before the start.
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
    }

    // Real time: the round-robin policy where allowed, else the lowest nice value allowed.
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    f.ComboBox4->setCurrentIndex(2);
    f.SpeedButton1->click();
    // Index 2 switches to SCHED_RR where permitted, else lowers the nice value; the stop brings
    // back SCHED_OTHER and the old nice value.
    EXPECT_TRUE(sched_getscheduler(0) == SCHED_RR || getpriority(PRIO_PROCESS, 0) < before);
    f.SpeedButton1->click();
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
}

TEST(StreamControlTest, SettingsPagesChangeTheDeviceLiveAndKeepItOpen)
{
    CaptureFixture fx(TwoCameras());
    auto& f = fx.Form();
    bool seen = false;
    // A zero timer runs inside the modal dialog's event loop that BitBtn1 opens, so the lambda can
    // find and work the dialog; seen stays false if no modal dialog was there.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TCapturePropertyDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        seen = true;
        // The controls are found by object names equal to the control names from TwoCameras.
        if (auto* slider = dialog->findChild<QSlider*>(QStringLiteral("Brightness")))
            slider->setValue(200);
        if (auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("Horizontal Flip")))
            box->click();
        // The dialog is rejected, yet the brightness and flip values set in the pages stay on the
        // device.
        dialog->reject();
    });
    f.BitBtn1->click();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(fx.Device().Connected()) << "the device stays open after the pages";
    std::int32_t v = 0;
    EXPECT_TRUE(fx.Device().GetControl(V4L2_CID_BRIGHTNESS, v));
    EXPECT_EQ(v, 200);
    EXPECT_TRUE(fx.Device().GetControl(V4L2_CID_HFLIP, v));
    EXPECT_EQ(v, 1);

    f.ComboBox2->setCurrentIndex(1);
    f.ComboBox2Change();
    EXPECT_EQ(fx.Device().RoutedSource(), 1) << "routed while the device is open";

    // While the device is open a refresh lists it, whatever ComboBox1 says.
    f.ComboBox1->setCurrentIndex(1);
    f.ComboBox1Change();
    // Three lines are Cam A's formats from the device left open; the refresh then closes it.
    EXPECT_EQ(fx.FormatLines().size(), 3u);
    EXPECT_FALSE(fx.Device().Connected());
    EXPECT_EQ(f.ComboBox2->currentIndex(), 1) << "the source shown comes from the device";
}

TEST(StreamControlTest, ADeviceLostWhileStreamingIsReportedOnceAndStops)
{
    CaptureFixture fx(TwoCameras());
    auto& f = fx.Form();
    f.SpeedButton1->click();
    // Two frames show the stream runs before the device goes.
    ASSERT_TRUE(WaitUntil([&] { return fx.Device().FramesProduced() >= 2; }));
    fx.Device().Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    f.SpeedButton1->click();
    EXPECT_FALSE(fx.Device().Connected());
    // The stream's thread has ended: whatever it posted before is delivered now.
    lumora::test::DeliverPostedEvents();
    // Exactly one message in all, carrying the system text for ENODEV.
    EXPECT_EQ(ShownErrors().size(), 1);
    EXPECT_TRUE(ShownErrors()[0].contains(QStringLiteral("No such device"))) << ShownErrors()[0].toStdString();
    EXPECT_TRUE(TaggedEnabled(f));
}

TEST(StreamControlTest, ClosingTheWindowStopsARunningStream)
{
    CaptureFixture fx(TwoCameras());
    // Closing the window with the stream running must release the button, close the device and
    // stop the sound.
    fx.Form().SpeedButton1->click();
    fx.Form().close();
    EXPECT_FALSE(fx.Form().SpeedButton1->isChecked());
    EXPECT_FALSE(fx.Device().Connected());
    EXPECT_EQ(fx.sound.calls.back(), "stop");
}

namespace {

// Maps each requested probe entry, comma-separated in entries, to its value as text.
std::map<std::string, std::string> Probe(const std::string& path, const std::string& entries)
{
    return lumora::test::ProbeVideo(path, entries);
}

int AviFrames(const std::string& path)
{
    const auto probe = Probe(path, "nb_read_frames");
    // -1 when the probe gives no nb_read_frames, so a file that cannot be read fails the > 0
    // checks.
    return probe.count("nb_read_frames") ? std::atoi(probe.at("nb_read_frames").c_str()) : -1;
}

} // namespace

// The screen alone is never recorded: the file named is left as it was.
TEST(StreamControlTest, AScreenStreamLeavesThePreviousRecordingAlone)
{
    CaptureFixture fx({});
    auto& f = fx.Form();
    const std::string avi = fx.dir.File("screen.avi");
    lumora::test::WriteWholeFile(avi, "the last recording");
    // Recording is on and the writer opens, yet no screen frame is written, so the file's old text
    // stays.
    f.IsRecCamCheckBox->setChecked(true);
    f.AviFilenameEdit->SetText(QString::fromStdString(avi));
    f.SpeedButton1->click();
    EXPECT_TRUE(f.AviWriter.IsOpen());
    WaitUntil([] { return false; }, std::chrono::milliseconds(400)); // a few screen ticks
    EXPECT_EQ(f.AviWriter.FrameCount(), 0);
    f.SpeedButton1->click();
    EXPECT_FALSE(f.AviWriter.IsOpen());
    EXPECT_EQ(lumora::test::ReadWholeFile(avi), "the last recording");
}

TEST(StreamControlTest, TheAviFileOfACameraStreamPlaysAtTheCamerasRate)
{
    const struct {
        lumora::capture::TFrameRate reported;
        const char* shown;
        double seconds; // of one frame
    } cases[] = {{{30000, 1001}, "30000/1001", 1001 / 30000.0}, {{}, "10/1", 0.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        auto cameras = TwoCameras();
        cameras[0].Rate = c.reported;
        CaptureFixture fx(cameras);
        auto& f = fx.Form();
        const std::string avi = fx.dir.File("camera.avi");
        f.ListBox1->setCurrentRow(0); // 320x240
        f.IsRecCamCheckBox->setChecked(true);
        f.AviFilenameEdit->SetText(QString::fromStdString(avi));
        f.SpeedButton1->click();
        // Up to 30 s for six recorded frames.
        ASSERT_TRUE(WaitUntil([&] { return f.AviWriter.FrameCount() >= 6; }, std::chrono::seconds(30)));
        f.SpeedButton1->click();
        EXPECT_FALSE(f.AviWriter.IsOpen());
        // Frames the recording repeats to keep to the clock are counted too.
        const auto probe = Probe(avi, "r_frame_rate,nb_frames,duration");
        const int frames = std::atoi(probe.at("nb_frames").c_str());
        EXPECT_GE(frames, 6);
        EXPECT_EQ(probe.at("r_frame_rate"), c.shown);
        // The duration must be frames × frame time within 1 ms: six frames at 1001/30000 s are
        // about 0.2002 s.
        EXPECT_NEAR(std::atof(probe.at("duration").c_str()), frames * c.seconds, 0.001);
    }
}

// A disk that fills up under a recording: one message naming the cause, the
// recording ends with a file that plays, and the pictures go on to the viewers.
TEST(StreamControlTest, AFullDiskEndsTheRecordingWithOneMessageAndTheStreamGoesOn)
{
    // A 64 KiB disk; where none can be mounted the test is skipped with the reason.
    lumora::test::SmallDisk disk(64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Failure();
    CaptureFixture fx(TwoCameras());
    auto& f = fx.Form();
    f.RadioGroup1->SetItemIndex(2); // every frame goes to the viewers
    f.ListBox1->setCurrentRow(1);   // 640x480
    f.IsRecCamCheckBox->setChecked(true);
    f.AviFilenameEdit->SetText(QString::fromStdString(disk.File("cap.avi")));
    f.SpeedButton1->click();
    // Up to 60 s for the frames to fill the disk and the message to appear.
    ASSERT_TRUE(WaitUntil([] { return !ShownErrors().isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(f.AviWriter.IsOpen());
    const int written = f.AviWriter.FrameCount();
    // The stream goes on: ten times the frame slots are cleared and a new stored frame must
    // arrive.
    for (int picture = 0; picture < 10; ++picture) {
        fx.viewers.ClearFrameSlots();
        ASSERT_TRUE(WaitUntil([&] { return !fx.viewers.StoredFrame().empty(); }))
            << "picture " << picture << " after the disk filled";
    }
    EXPECT_EQ(ShownErrors(), QStringList{QStringLiteral("unable to write AVI file: No space left on device")});
    EXPECT_EQ(f.AviWriter.FrameCount(), written) << "nothing more is recorded until the next start";
    f.SpeedButton1->click();
    EXPECT_EQ(ShownErrors().size(), 1);
    // The recording cut short by the full disk still has readable frames.
    EXPECT_GT(AviFrames(disk.File("cap.avi")), 0);
}

namespace {

// Writes a file on the disk until no byte more fits.
void FillDisk(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> block(4096, 'x');
    // 4096-byte writes until one fails, then 2048, 1024 and so on down to 1, so the last partial
    // block is filled too; halving 1 gives 0 and ends the loop.
    for (std::size_t size = block.size(); size > 0; size /= 2)
        while (::write(fd, block.data(), size) > 0) {
        }
    ::close(fd);
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(path.c_str(), &fs), 0);
    // Not one block may be left for the recording.
    ASSERT_EQ(fs.f_bavail, 0u);
}

} // namespace

// The index of a recording is written at the stop in one piece: a disk that
// filled after the frames were written fails it there. The stop completes all
// the same, with one message, and the next press starts again.
TEST(StreamControlTest, AStopOnAFullDiskCompletesWithOneMessageAndTheNextStartWorks)
{
    lumora::test::SmallDisk disk(1024 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Failure();
    auto cameras = TwoCameras();
    // At 1000 frames a second in the file each camera frame is held over some 30
    // empty chunks, so the index soon outgrows what the file's last page has left.
    cameras[0].Rate = {1000, 1};
    CaptureFixture fx(cameras);
    auto& f = fx.Form();
    f.ListBox1->setCurrentRow(0); // 320x240
    // Index 1 raises the priority, so the failing stop must also bring back niceBefore.
    f.ComboBox4->setCurrentIndex(1);
    f.IsRecCamCheckBox->setChecked(true);
    const std::string avi = disk.File("cap.avi");
    f.AviFilenameEdit->SetText(QString::fromStdString(avi));
    errno = 0;
    const int niceBefore = getpriority(PRIO_PROCESS, 0);

    f.SpeedButton1->click();
    // An index of 16 bytes an entry: 400 entries are more than a page.
    ASSERT_TRUE(WaitUntil([&] { return f.AviWriter.FrameCount() >= 400; }, std::chrono::seconds(60)));
    // No more frames come in, and the events already posted are delivered first, so their frames
    // are written while there is still room.
    fx.Device().Pause(); // the camera delivers no more frames
    lumora::test::DeliverPostedEvents();
    ASSERT_TRUE(f.AviWriter.IsOpen()) << ShownErrors().join('\n').toStdString();
    FillDisk(disk.File("filler"));

    // Writing the index fails, yet the whole stop runs: one message, button up, writer and device
    // closed, sound stopped, and controls, priority and cursor restored.
    f.SpeedButton1->click();
    EXPECT_EQ(ShownErrors(), QStringList{QStringLiteral("unable to write AVI file: No space left on device")});
    EXPECT_FALSE(f.SpeedButton1->isChecked());
    EXPECT_FALSE(f.AviWriter.IsOpen());
    EXPECT_FALSE(fx.Device().Connected());
    EXPECT_EQ(fx.sound.calls.back(), "stop") << "the sound stops";
    EXPECT_TRUE(TaggedEnabled(f));
    EXPECT_TRUE(fx.sound.controlsEnabled);
    EXPECT_FALSE(f.SpeedButton2->isEnabled());
    EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), niceBefore);
    EXPECT_GT(AviFrames(avi), 0) << "the recording plays";

    // Room again: the next press streams and records as usual.
    ASSERT_EQ(::unlink(disk.File("filler").c_str()), 0);
    // The new recording replaces cap.avi and must play too, with no second message.
    f.SpeedButton1->click();
    EXPECT_TRUE(fx.Device().Running());
    EXPECT_TRUE(WaitUntil([&] { return f.AviWriter.FrameCount() > 0; }));
    f.SpeedButton1->click();
    EXPECT_EQ(ShownErrors().size(), 1);
    EXPECT_GT(AviFrames(avi), 0);
}

TEST(StreamControlTest, AnAviFileThatCannotBeCreatedStopsTheStartThere)
{
    CaptureFixture fx(TwoCameras());
    auto& f = fx.Form();
    f.IsRecCamCheckBox->setChecked(true);
    // The folder does not exist, so the AVI file cannot be created.
    f.AviFilenameEdit->SetText(QString::fromStdString(fx.dir.File("no such folder/cap.avi")));
    f.SpeedButton1->click();
    ASSERT_EQ(ShownErrors().size(), 1);
    EXPECT_EQ(ShownErrors()[0], QStringLiteral("unable to create AVI file"));
    // The start ends at that failure: the button stays checked and the wait cursor stays, camera
    // and sound are not started and the controls stay enabled.
    EXPECT_TRUE(f.SpeedButton1->isChecked());
    EXPECT_FALSE(fx.Device().Connected()) << "the camera did not start";
    EXPECT_TRUE(fx.sound.calls.empty());
    EXPECT_TRUE(TaggedEnabled(f));
    EXPECT_EQ(f.cursor().shape(), Qt::WaitCursor);
    // The next press only restores the button and the cursor, with no further message.
    f.SpeedButton1->click();
    EXPECT_FALSE(f.SpeedButton1->isChecked());
    EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(ShownErrors().size(), 1);
}

TEST(StreamControlTest, SettingsPagesAreTitledAlsoWithoutADeviceName)
{
    CaptureFixture fx(TwoCameras());
    // An empty name and a blank one both get the title without a name; a real name goes before the
    // suffix.
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("カメラのプロパティ")},
        {QStringLiteral(" "), QStringLiteral("カメラのプロパティ")},
        {QStringLiteral("Camera A"), QStringLiteral("Camera A のプロパティ")},
    };
    for (const auto& [name, title] : cases)
        EXPECT_EQ(TCapturePropertyDialog(fx.Form().VideoCapture(), name, &fx.Form()).windowTitle(), title);
}
