#pragma once
// The stream's start and stop (the distribute button), the screen replacing the
// camera (the screen button) and the sound following its box while streaming,
// apart from the window. It owns the stream's state and reaches the camera, the
// screen timer, the AVI file, the sound, the controls and the process priority
// only through the seams below; the window implements them over its components,
// tests with recorders. Everything here runs in the user-interface thread.
//
// States of the stream:
//   idle                       no frames; device closed, screen timer off   screen button disabled, up
//   camera                     the running device                          enabled, up
//   camera replaced by screen  the screen timer; the device is paused      enabled, down
//   screen only                the screen timer (no format was listed)     disabled, up
#include "platform/capture/VideoCapture.h"
#include "server/ProcessPriority.h"
#include "server/StreamSound.h"

#include <functional>

namespace lumora {

// The capture device as a stream uses it.
class IStreamCamera {
public:
    virtual ~IStreamCamera() = default;
    // A video format is listed for the chosen device: the stream takes the camera, else the screen.
    virtual bool FormatListed() const = 0;
    // Connects, sets the chosen format, shows it and runs the device.
    virtual void StartCamera() = 0;
    // Releases the device; nothing when none is connected.
    virtual void StopCamera() = 0;
    virtual void PauseCamera() = 0;
    virtual void RunCamera() = 0;
    // What the running device reports; unknown when it reports nothing.
    virtual capture::TFrameRate CameraFrameRate() = 0;
};

// The stream's AVI file.
class IStreamAviFile {
public:
    virtual ~IStreamAviFile() = default;
    // Under the name the operator chose, at 10 frames a second; raises when the file cannot be made.
    virtual void CreateAviFile() = 0;
    virtual void SetAviFrameRate(capture::TFrameRate rate) = 0;
    virtual bool AviFileOpen() const = 0;
    // Finishes the file; nothing when none is open. A file that cannot be
    // finished is left as playable as it can be, and the failure raised.
    virtual void CloseAviFile() = 0;
};

enum class TStreamPage { Settings, Screen };

// The window's controls that the stream reads and sets.
class IStreamControls {
public:
    virtual ~IStreamControls() = default;
    virtual bool SoundIncluded() const = 0;             // the include-sound box
    virtual bool RecordAvi() const = 0;                 // the record-AVI box
    virtual TPriorityClass ChosenPriority() const = 0;  // the priority box
    virtual void SetScreenTimer(bool on) = 0;           // the screen capture tick
    // The camera group, the priority box and the port button.
    virtual void EnableTaggedControls(bool enabled) = 0;
    virtual void EnableScreenButton(bool enabled) = 0;
    // Sets the screen button up without its click.
    virtual void ReleaseScreenButton() = 0;
    virtual void ShowPage(TStreamPage page) = 0;
    virtual void SetWaitCursor(bool wait) = 0;
};

enum class TStreamState { Idle, Camera, CameraReplacedByScreen, ScreenOnly };

class TStreamControl {
public:
    // resetDetection starts the motion detection afresh (the references are
    // rebuilt from the next frame and the adaptive threshold is learnt again).
    TStreamControl(IStreamCamera& camera, IStreamAviFile& avi, IStreamSound& sound, IStreamControls& controls,
                   IProcessPriority& priority, std::function<void()> resetDetection);

    // The distribute button is now down (on) or up: starts or stops the stream
    // to match. A click that comes while a start or stop lets waiting messages
    // run (those of the sound's start and stop) takes effect once that start or
    // stop is done, so the two never run into each other: the stream then
    // follows the button's last state.
    void DistributeClick(bool down);
    // The distribute button went down. A step that raises ends the start there:
    // what it started stays for the stop to undo, and the error goes on.
    void Start();
    // The distribute button went up: every step runs whatever fails before it, and
    // afterwards each distinct failure goes on once (several as one error).
    void Stop();
    // The screen button went down or up.
    void ScreenButtonClick(bool down);
    // The include-sound box was ticked or cleared.
    void SoundCheckClick();
    // The sound from now on (the program's sound window once it exists).
    void SetSound(IStreamSound& sound) { sound_ = &sound; }

    // The distribute button is down: from the start's first step to the stop's,
    // also after a start that failed.
    bool Streaming() const { return streaming_; }
    TStreamState State() const;
    // The running (or last) stream takes its frames from the screen because no
    // video format was listed when it started; frame processing records none of them.
    bool ScreenOnly() const { return screenOnly_; }
    // The priority in force when the stream started; restored at the stop.
    const TProcessPriority& SavedPriorityClass() const { return savedPriorityClass_; }

private:
    void StartSound();

    IStreamCamera& camera_;
    IStreamAviFile& avi_;
    IStreamSound* sound_; // never null
    IStreamControls& controls_;
    IProcessPriority& priority_;
    std::function<void()> resetDetection_;

    bool streaming_ = false;
    bool changing_ = false;    // DistributeClick is starting or stopping the stream
    bool wanted_ = false;      // the distribute button's last state
    bool screenOnly_ = false;
    bool screenDown_ = false;  // the screen button
    TProcessPriority savedPriorityClass_;
};

} // namespace lumora
