#pragma once
// The main window over a synthetic capture device (or none), with a recorder in
// place of the sound window.
#include "platform/capture/SyntheticCapture.h"
#include "server/LumoServerMainUnit.h"
#include "server/CommonU.h"
#include "server/StreamSound.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace lumora::test {

class SoundRecorder final : public IStreamSound {
public:
    bool Running() const override { return running; }
    bool RecordChecked() const override { return record; }
    std::string WavFileName() const override { return wavFile; }
    void StartSound(const std::string& fileName) override
    {
        calls.push_back("start:" + fileName);
        if (failStart)
            throw std::runtime_error("sound cannot start");
        running = true;
    }
    void StopSound() override
    {
        calls.push_back("stop");
        running = false;
    }
    void SetControlsEnabled(bool enabled) override { controlsEnabled = enabled; }

    bool running = false;
    bool record = false;
    bool failStart = false;
    bool controlsEnabled = true;
    std::string wavFile = "/tmp/sound.wav";
    std::vector<std::string> calls;
};

// Two cameras: "Cam A" with three formats and two sources, "Cam B" with two formats.
std::vector<lumora::capture::SyntheticCapture::Device> TwoCameras();

class CaptureFixture {
public:
    // The window is created over these devices and the INI text, and shown.
    explicit CaptureFixture(std::vector<lumora::capture::SyntheticCapture::Device> devices, const std::string& ini = {});
    ~CaptureFixture();

    TLumoMainForm& Form() { return *form_; }
    lumora::capture::SyntheticCapture& Device() { return *device_; }
    const std::string& IniPath() const { return iniPath_; }
    std::vector<std::string> FormatLines() const;
    // Closes and frees the window (settings are written).
    void Close();

    TempDir dir;
    SoundRecorder sound;
    lumora::TViewerRegistry viewers; // where sent pictures go

private:
    std::string iniPath_;
    lumora::capture::SyntheticCapture* device_ = nullptr; // owned by the window
    std::unique_ptr<TLumoMainForm> form_;
};

} // namespace lumora::test
