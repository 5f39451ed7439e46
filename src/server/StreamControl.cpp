#include "server/StreamControl.h"

#include "common/Errors.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace lumora {
namespace {

// The steps of a stop: each runs whatever failed before it. Afterwards a single
// failure goes on as it was raised; failures with different messages go on as
// one error that names each message once, in the order they came.
class TStepFailures {
public:
    template <typename Step>
    void Run(Step&& step)
    {
        try {
            step();
        } catch (...) {
            Add(std::current_exception());
        }
    }

    void Raise() const
    {
        if (messages_.size() == 1)
            std::rethrow_exception(first_);
        if (messages_.empty())
            return;
        std::string text;
        for (const std::string& message : messages_)
            text += (text.empty() ? "" : "\n") + message;
        throw ELumoraError(text);
    }

private:
    void Add(std::exception_ptr failure)
    {
        std::string message;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "An unexpected error has occurred.";
        }
        if (!first_)
            first_ = failure;
        for (const std::string& seen : messages_)
            if (seen == message)
                return;
        messages_.push_back(std::move(message));
    }

    std::exception_ptr first_;
    std::vector<std::string> messages_;
};

} // namespace

TStreamControl::TStreamControl(IStreamCamera& camera, IStreamAviFile& avi, IStreamSound& sound,
                               IStreamControls& controls, IProcessPriority& priority,
                               std::function<void()> resetDetection)
    : camera_(camera), avi_(avi), sound_(&sound), controls_(controls), priority_(priority),
      resetDetection_(std::move(resetDetection))
{
}

TStreamState TStreamControl::State() const
{
    if (!streaming_)
        return TStreamState::Idle;
    if (screenOnly_)
        return TStreamState::ScreenOnly;
    return screenDown_ ? TStreamState::CameraReplacedByScreen : TStreamState::Camera;
}

void TStreamControl::DistributeClick(bool down)
{
    wanted_ = down;
    if (changing_)
        return; // the start or stop under way looks at wanted_ when it is done
    changing_ = true;
    struct TDone {
        bool& changing;
        ~TDone() { changing = false; }
    } done{changing_};
    // Each pass flips streaming_ (a start sets it first, a stop clears it first).
    while (streaming_ != wanted_) {
        if (wanted_)
            Start();
        else
            Stop();
    }
}

void TStreamControl::Start()
{
    if (streaming_)
        return;
    streaming_ = true;
    savedPriorityClass_ = priority_.Current();
    priority_.Set(controls_.ChosenPriority());
    controls_.SetWaitCursor(true);
    resetDetection_();
    screenOnly_ = !camera_.FormatListed();
    // Before any frame of this stream is captured.
    if (controls_.RecordAvi())
        avi_.CreateAviFile();
    if (screenOnly_) {
        controls_.SetScreenTimer(true);
    } else {
        camera_.StartCamera();
        // A camera recording plays at the camera's own pace (the screen's stays
        // at 10): the file's header is written with its first frame, which can
        // only come after this step.
        const capture::TFrameRate rate = camera_.CameraFrameRate();
        if (avi_.AviFileOpen() && rate.Known())
            avi_.SetAviFrameRate(rate);
    }
    // Lets waiting messages run: a frame processed meanwhile finds the capture
    // and the AVI file in place.
    if (controls_.SoundIncluded())
        StartSound();
    controls_.EnableTaggedControls(false);
    sound_->SetControlsEnabled(false);
    if (!screenOnly_)
        controls_.EnableScreenButton(true);
    controls_.SetWaitCursor(false);
}

void TStreamControl::Stop()
{
    if (!streaming_)
        return;
    streaming_ = false;
    // A stop always completes: a full disk under the AVI file's index must not
    // leave the sound running, the controls locked or the priority raised.
    TStepFailures failures;
    failures.Run([&] { controls_.SetWaitCursor(true); });
    if (screenDown_) {
        screenDown_ = false;
        failures.Run([&] { controls_.SetScreenTimer(false); });
        failures.Run([&] { controls_.ReleaseScreenButton(); });
    }
    if (screenOnly_)
        failures.Run([&] { controls_.SetScreenTimer(false); });
    else
        failures.Run([&] { camera_.StopCamera(); });
    // Also a file left open by a start that failed after creating it. Closed
    // before the sound stops, whose waiting messages may process a frame.
    failures.Run([&] {
        if (controls_.RecordAvi() || avi_.AviFileOpen())
            avi_.CloseAviFile();
    });
    failures.Run([&] {
        if (controls_.SoundIncluded())
            sound_->StopSound();
    });
    failures.Run([&] { controls_.EnableTaggedControls(true); });
    failures.Run([&] { sound_->SetControlsEnabled(true); });
    if (!screenOnly_)
        failures.Run([&] { controls_.EnableScreenButton(false); });
    failures.Run([&] { controls_.SetWaitCursor(false); });
    failures.Run([&] { priority_.Restore(savedPriorityClass_); });
    failures.Raise();
}

void TStreamControl::ScreenButtonClick(bool down)
{
    screenDown_ = down;
    if (down) {
        if (streaming_)
            camera_.PauseCamera();
        controls_.SetScreenTimer(true);
        controls_.ShowPage(TStreamPage::Screen);
    } else {
        controls_.SetScreenTimer(false);
        if (streaming_)
            camera_.RunCamera();
        controls_.ShowPage(TStreamPage::Settings);
    }
}

void TStreamControl::SoundCheckClick()
{
    // Outside a stream the box only decides whether the next one includes sound.
    if (!streaming_)
        return;
    const bool included = controls_.SoundIncluded();
    if (included && !sound_->Running())
        StartSound();
    else if (!included && sound_->Running())
        sound_->StopSound();
}

void TStreamControl::StartSound()
{
    sound_->StartSound(sound_->RecordChecked() ? sound_->WavFileName() : std::string());
}

} // namespace lumora
