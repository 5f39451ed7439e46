// The stream's start and stop, the screen button and the sound box, driven
// without a window: one recorder stands in for every seam and notes what it is
// told, in order, and what state that leaves.
#include "server/StreamControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lumora;

namespace {

using Log = std::vector<std::string>;

class StreamRecorder final : public IStreamCamera,
                             public IStreamAviFile,
                             public IStreamSound,
                             public IStreamControls,
                             public IProcessPriority {
public:
    // --- configuration: what the operator chose ----------------------------------
    bool formats = true;          // a video format is listed
    bool recordAvi = false;       // the record-AVI box
    bool soundIncluded = true;    // the include-sound box (ticked at design)
    bool recordSound = false;     // the sound window's record box
    TPriorityClass chosen = TPriorityClass::Normal;
    capture::TFrameRate rate;     // what the camera reports
    // Steps that raise, by their log entry (without arguments); the message is
    // failMessage's entry, else "<step> failed".
    std::set<std::string> failing;
    std::map<std::string, std::string> failMessage;

    // --- state the steps leave --------------------------------------------------
    Log log;
    bool cameraConnected = false, cameraRunning = false;
    bool timer = false;
    bool aviOpen = false;
    bool soundRunning = false;
    bool tagged = true, soundControls = true;
    bool screenButtonEnabled = false, screenButtonDown = false;
    TStreamPage page = TStreamPage::Settings;
    bool waitCursor = false;
    int nice = 0;                 // the process's priority, as a nice value
    bool detectionReset = false;
    // Run inside the sound's start and stop, as the messages they let through.
    std::function<void()> duringSoundStart, duringSoundStop;

    // Steps that start something change the state only when they succeed; steps
    // that undo something go as far as they can before they raise.

    // IStreamCamera
    bool FormatListed() const override { return formats; }
    void StartCamera() override
    {
        Step("camera start");
        cameraConnected = cameraRunning = true;
    }
    void StopCamera() override
    {
        cameraConnected = cameraRunning = false;
        Step("camera stop");
    }
    void PauseCamera() override
    {
        cameraRunning = false;
        Step("camera pause");
    }
    void RunCamera() override
    {
        Step("camera run");
        cameraRunning = cameraConnected;
    }
    capture::TFrameRate CameraFrameRate() override { return rate; }

    // IStreamAviFile
    void CreateAviFile() override
    {
        Step("avi create");
        aviOpen = true;
    }
    void SetAviFrameRate(capture::TFrameRate r) override
    {
        Step("avi rate", std::to_string(r.Frames) + "/" + std::to_string(r.Seconds));
    }
    bool AviFileOpen() const override { return aviOpen; }
    void CloseAviFile() override
    {
        aviOpen = false;
        Step("avi close");
    }

    // IStreamSound
    bool Running() const override { return soundRunning; }
    bool RecordChecked() const override { return recordSound; }
    std::string WavFileName() const override { return "/tmp/sound.wav"; }
    void StartSound(const std::string& fileName) override
    {
        Step("sound start", fileName);
        soundRunning = true;
        if (duringSoundStart)
            duringSoundStart();
    }
    void StopSound() override
    {
        soundRunning = false;
        Step("sound stop");
        if (duringSoundStop)
            duringSoundStop();
    }
    void SetControlsEnabled(bool enabled) override
    {
        soundControls = enabled;
        Step(enabled ? "sound controls on" : "sound controls off");
    }

    // IStreamControls
    bool SoundIncluded() const override { return soundIncluded; }
    bool RecordAvi() const override { return recordAvi; }
    TPriorityClass ChosenPriority() const override { return chosen; }
    void SetScreenTimer(bool on) override
    {
        timer = on;
        Step(on ? "timer on" : "timer off");
    }
    void EnableTaggedControls(bool enabled) override
    {
        tagged = enabled;
        Step(enabled ? "tagged on" : "tagged off");
    }
    void EnableScreenButton(bool enabled) override
    {
        screenButtonEnabled = enabled;
        Step(enabled ? "screen button on" : "screen button off");
    }
    void ReleaseScreenButton() override
    {
        screenButtonDown = false;
        Step("screen button up");
    }
    void ShowPage(TStreamPage p) override
    {
        page = p;
        Step(p == TStreamPage::Screen ? "page screen" : "page settings");
    }
    void SetWaitCursor(bool wait) override
    {
        waitCursor = wait;
        Step(wait ? "cursor wait" : "cursor normal");
    }

    // IProcessPriority
    TProcessPriority Current() override
    {
        TProcessPriority p;
        p.Nice = nice;
        return p;
    }
    void Set(TPriorityClass c) override
    {
        if (c != TPriorityClass::Normal)
            nice = c == TPriorityClass::High ? -10 : -20;
        Step("priority", c == TPriorityClass::Normal ? "normal" : c == TPriorityClass::High ? "high" : "real time");
    }
    void Restore(const TProcessPriority& saved) override
    {
        nice = saved.Nice;
        Step("priority restore", std::to_string(saved.Nice));
    }

    // The operator presses the screen button (the click has flipped it).
    void PressScreenButton(TStreamControl& control, bool down)
    {
        screenButtonDown = down;
        control.ScreenButtonClick(down);
    }

private:
    // Logged as "name" or "name:argument"; fails by its name.
    void Step(const std::string& name) { Note(name, name); }
    void Step(const std::string& name, const std::string& argument) { Note(name, name + ":" + argument); }
    void Note(const std::string& name, const std::string& entry)
    {
        log.push_back(entry);
        if (failing.count(name)) {
            const auto m = failMessage.find(name);
            throw std::runtime_error(m != failMessage.end() ? m->second : name + " failed");
        }
    }
};

struct Fixture {
    StreamRecorder rec;
    TStreamControl control{rec, rec, rec, rec, rec, [this] {
                               rec.log.push_back("reset detection");
                               rec.detectionReset = true;
                           }};

    // The log from here on.
    Log Take()
    {
        Log taken;
        taken.swap(rec.log);
        return taken;
    }
};

// What a finished stop leaves, whatever the stream was and whatever failed on the way.
void ExpectIdle(const Fixture& fx, int niceBefore)
{
    const StreamRecorder& r = fx.rec;
    EXPECT_EQ(fx.control.State(), TStreamState::Idle);
    EXPECT_FALSE(r.cameraConnected) << "the device is released";
    EXPECT_FALSE(r.timer);
    EXPECT_FALSE(r.aviOpen);
    EXPECT_FALSE(r.soundRunning);
    EXPECT_TRUE(r.tagged);
    EXPECT_TRUE(r.soundControls);
    EXPECT_FALSE(r.screenButtonEnabled);
    EXPECT_FALSE(r.screenButtonDown);
    EXPECT_FALSE(r.waitCursor);
    EXPECT_EQ(r.nice, niceBefore) << "the priority is back";
}

} // namespace

TEST(TStreamControlTest, StartAndStopRunTheirStepsInOrder)
{
    struct Case {
        const char* name;
        bool formats, recordAvi, soundIncluded, recordSound;
        TPriorityClass chosen;
        capture::TFrameRate rate;
        TStreamState state;
        Log start, stop;
    };
    const Case cases[] = {
        {"camera with AVI file, sound with WAV file, high priority",
         true, true, true, true, TPriorityClass::High, {30000, 1001}, TStreamState::Camera,
         {"priority:high", "cursor wait", "reset detection", "avi create", "camera start", "avi rate:30000/1001",
          "sound start:/tmp/sound.wav", "tagged off", "sound controls off", "screen button on", "cursor normal"},
         {"cursor wait", "camera stop", "avi close", "sound stop", "tagged on", "sound controls on",
          "screen button off", "cursor normal", "priority restore:5"}},
        {"a camera that reports no rate: the file keeps 10 a second",
         true, true, false, false, TPriorityClass::Normal, {}, TStreamState::Camera,
         {"priority:normal", "cursor wait", "reset detection", "avi create", "camera start", "tagged off",
          "sound controls off", "screen button on", "cursor normal"},
         {"cursor wait", "camera stop", "avi close", "tagged on", "sound controls on", "screen button off",
          "cursor normal", "priority restore:5"}},
        {"no format listed: the screen, sound without a file, the screen button stays off",
         false, false, true, false, TPriorityClass::RealTime, {30, 1}, TStreamState::ScreenOnly,
         {"priority:real time", "cursor wait", "reset detection", "timer on", "sound start:", "tagged off",
          "sound controls off", "cursor normal"},
         {"cursor wait", "timer off", "sound stop", "tagged on", "sound controls on", "cursor normal",
          "priority restore:5"}},
        {"the screen with the AVI box ticked: the file is made and closed, at no camera rate",
         false, true, false, false, TPriorityClass::Normal, {30, 1}, TStreamState::ScreenOnly,
         {"priority:normal", "cursor wait", "reset detection", "avi create", "timer on", "tagged off",
          "sound controls off", "cursor normal"},
         {"cursor wait", "timer off", "avi close", "tagged on", "sound controls on", "cursor normal",
          "priority restore:5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        fx.rec.formats = c.formats;
        fx.rec.recordAvi = c.recordAvi;
        fx.rec.soundIncluded = c.soundIncluded;
        fx.rec.recordSound = c.recordSound;
        fx.rec.chosen = c.chosen;
        fx.rec.rate = c.rate;
        fx.rec.nice = 5;

        fx.control.Stop();
        EXPECT_TRUE(fx.Take().empty()) << "a stop without a stream does nothing";

        fx.control.Start();
        EXPECT_EQ(fx.Take(), c.start);
        EXPECT_TRUE(fx.control.Streaming());
        EXPECT_EQ(fx.control.State(), c.state);
        EXPECT_EQ(fx.control.ScreenOnly(), c.state == TStreamState::ScreenOnly);
        EXPECT_EQ(fx.control.SavedPriorityClass().Nice, 5);

        fx.control.Stop();
        EXPECT_EQ(fx.Take(), c.stop);
        ExpectIdle(fx, 5);
        EXPECT_EQ(fx.control.ScreenOnly(), c.state == TStreamState::ScreenOnly) << "kept until the next start";
    }

    // Whether the screen stands in is decided afresh at every start.
    Fixture fx;
    fx.rec.formats = false;
    fx.control.Start();
    fx.control.Stop();
    fx.rec.formats = true;
    fx.control.Start();
    EXPECT_EQ(fx.control.State(), TStreamState::Camera);
    EXPECT_TRUE(fx.rec.cameraRunning);
}

TEST(TStreamControlTest, TheScreenReplacesTheCameraAndAStopReleasesIt)
{
    Fixture fx;
    fx.control.Start();
    fx.Take();

    fx.rec.PressScreenButton(fx.control, true);
    EXPECT_EQ(fx.Take(), (Log{"camera pause", "timer on", "page screen"}));
    EXPECT_EQ(fx.control.State(), TStreamState::CameraReplacedByScreen);

    fx.rec.PressScreenButton(fx.control, false);
    EXPECT_EQ(fx.Take(), (Log{"timer off", "camera run", "page settings"}));
    EXPECT_EQ(fx.control.State(), TStreamState::Camera);
    EXPECT_TRUE(fx.rec.cameraRunning);

    // Stopping while the screen is down releases the button and stops the timer
    // before the device is released.
    fx.rec.PressScreenButton(fx.control, true);
    fx.Take();
    fx.control.Stop();
    EXPECT_EQ(fx.Take(), (Log{"cursor wait", "timer off", "screen button up", "camera stop", "sound stop", "tagged on",
                              "sound controls on", "screen button off", "cursor normal", "priority restore:0"}));
    ExpectIdle(fx, 0);
    EXPECT_EQ(fx.rec.page, TStreamPage::Screen) << "the page stays as the operator left it";

    // The next stream starts with the camera and the button up.
    fx.control.Start();
    EXPECT_EQ(fx.control.State(), TStreamState::Camera);
}

TEST(TStreamControlTest, SoundFollowsTheBoxWhileStreamingOnly)
{
    Fixture fx;
    auto click = [&](bool ticked) {
        fx.rec.soundIncluded = ticked;
        fx.control.SoundCheckClick();
    };
    auto soundSteps = [&] {
        Log sound;
        for (const std::string& step : fx.Take())
            if (step.rfind("sound st", 0) == 0)
                sound.push_back(step);
        return sound;
    };
    click(false); // cleared while idle: nothing
    click(true);
    EXPECT_TRUE(fx.Take().empty());

    fx.control.Start();
    click(false);
    click(true);
    fx.rec.recordSound = true;
    click(false);
    click(true);
    EXPECT_EQ(soundSteps(), (Log{"sound start:", "sound stop", "sound start:", "sound stop", "sound start:/tmp/sound.wav"}));
    click(true); // already running: nothing more
    EXPECT_TRUE(fx.Take().empty());
    fx.control.Stop();
    EXPECT_EQ(soundSteps(), Log{"sound stop"});

    click(false); // not included: a stream starts and stops no sound
    fx.control.Start();
    fx.control.Stop();
    EXPECT_TRUE(soundSteps().empty());
}

TEST(TStreamControlTest, AFailedStartStopsThereAndTheStopUndoesIt)
{
    const std::pair<const char*, Log> cases[] = {
        // the failing step, and the start's steps after "priority:high", "cursor wait", "reset detection"
        {"avi create", {"avi create"}},
        {"camera start", {"avi create", "camera start"}},
        {"sound start", {"avi create", "camera start", "avi rate:25/1", "sound start:"}},
    };
    for (const auto& [failing, steps] : cases) {
        SCOPED_TRACE(failing);
        Fixture fx;
        fx.rec.recordAvi = true;
        fx.rec.chosen = TPriorityClass::High;
        fx.rec.rate = {25, 1};
        fx.rec.failing = {failing};

        std::string error;
        try {
            fx.control.Start();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, std::string(failing) + " failed");
        Log expected{"priority:high", "cursor wait", "reset detection"};
        expected.insert(expected.end(), steps.begin(), steps.end());
        EXPECT_EQ(fx.Take(), expected) << "the steps after the failed one do not run";
        EXPECT_TRUE(fx.control.Streaming()) << "the button stays down";
        EXPECT_TRUE(fx.rec.tagged);
        EXPECT_TRUE(fx.rec.soundControls);
        EXPECT_TRUE(fx.rec.waitCursor);
        EXPECT_EQ(fx.rec.nice, -10) << "the priority stays raised";

        // The next click stops; undoing what never started is harmless.
        fx.rec.failing.clear();
        EXPECT_NO_THROW(fx.control.Stop());
        EXPECT_EQ(fx.Take(), (Log{"cursor wait", "camera stop", "avi close", "sound stop", "tagged on",
                                  "sound controls on", "screen button off", "cursor normal", "priority restore:0"}));
        ExpectIdle(fx, 0);
    }
}

// The index of a long recording is written at the stop in one piece: a full disk
// meets it there. Whatever fails, the stop completes and says so once.
TEST(TStreamControlTest, AStopCompletesWhateverFailsAndReportsEachFailureOnce)
{
    const std::string full = "unable to write AVI file: No space left on device";
    struct Case {
        const char* name;
        std::set<std::string> failing;
        std::map<std::string, std::string> messages;
        std::string shown;
    };
    const Case cases[] = {
        {"the AVI file's index", {"avi close"}, {{"avi close", full}}, full},
        {"the AVI file and the WAV file on the same full disk",
         {"avi close", "sound stop"},
         {{"avi close", full}, {"sound stop", full}},
         full},
        {"the device and the AVI file",
         {"camera stop", "avi close"},
         {{"camera stop", "No such device"}, {"avi close", full}},
         "No such device\n" + full},
        {"every step",
         {"cursor wait", "timer off", "screen button up", "camera stop", "avi close", "sound stop", "tagged on",
          "sound controls on", "screen button off", "cursor normal", "priority restore"},
         {},
         "cursor wait failed\ntimer off failed\nscreen button up failed\ncamera stop failed\navi close failed\n"
         "sound stop failed\ntagged on failed\nsound controls on failed\nscreen button off failed\n"
         "cursor normal failed\npriority restore failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        fx.rec.recordAvi = true;
        fx.rec.recordSound = true;
        fx.rec.chosen = TPriorityClass::High;
        fx.control.Start();
        fx.rec.PressScreenButton(fx.control, true);
        fx.Take();

        fx.rec.failing = c.failing;
        fx.rec.failMessage = c.messages;
        std::string shown;
        try {
            fx.control.Stop();
        } catch (const std::exception& e) {
            shown = e.what();
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(fx.Take(), (Log{"cursor wait", "timer off", "screen button up", "camera stop", "avi close",
                                  "sound stop", "tagged on", "sound controls on", "screen button off",
                                  "cursor normal", "priority restore:0"}))
            << "every step ran";
        ExpectIdle(fx, 0);

        // The next press of the button starts a stream as usual.
        fx.rec.failing.clear();
        EXPECT_NO_THROW(fx.control.Start());
        EXPECT_EQ(fx.control.State(), TStreamState::Camera);
        EXPECT_TRUE(fx.rec.aviOpen);
        EXPECT_TRUE(fx.rec.soundRunning);
        EXPECT_FALSE(fx.rec.tagged);
        EXPECT_NO_THROW(fx.control.Stop());
        ExpectIdle(fx, 0);
    }
}

// A click on the distribute button that waited while the sound started (or
// stopped) runs among the messages the sound lets through. It takes effect once
// the start (or stop) is done, so the stream ends as the button last said:
// never half started with its controls locked while nothing runs.
TEST(TStreamControlTest, AClickThatComesWhileTheSoundStartsOrStopsTakesEffectAfterwards)
{
    Fixture fx;
    fx.rec.nice = 5;
    fx.rec.chosen = TPriorityClass::High;
    fx.rec.duringSoundStart = [&] { fx.control.DistributeClick(false); };
    fx.control.DistributeClick(true);
    ExpectIdle(fx, 5);
    EXPECT_EQ(fx.Take(), (Log{"priority:high", "cursor wait", "reset detection", "camera start", "sound start:",
                              "tagged off", "sound controls off", "screen button on", "cursor normal", "cursor wait",
                              "camera stop", "sound stop", "tagged on", "sound controls on", "screen button off",
                              "cursor normal", "priority restore:5"}));

    // Stopped, and started again while the sound stops: the stream runs.
    fx.rec.duringSoundStart = nullptr;
    fx.control.DistributeClick(true);
    fx.rec.duringSoundStop = [&] {
        fx.rec.duringSoundStop = nullptr;
        fx.control.DistributeClick(true);
    };
    fx.control.DistributeClick(false);
    EXPECT_EQ(fx.control.State(), TStreamState::Camera);
    EXPECT_TRUE(fx.rec.soundRunning);
    EXPECT_FALSE(fx.rec.tagged);
    EXPECT_FALSE(fx.rec.soundControls);
    EXPECT_EQ(fx.rec.nice, -10);
    fx.control.DistributeClick(false);
    ExpectIdle(fx, 5);
}
