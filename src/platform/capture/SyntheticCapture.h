#pragma once
// A capture wrapper without hardware: devices described by the caller, frames of
// a moving pattern produced on the thread "lumora-synth" at about 30 per second.
// Tests of the windows use it where no camera exists.
#include "platform/capture/VideoCapture.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace lumora::capture {

class SyntheticCapture final : public TVideoCapture {
public:
    struct Device {
        std::string Name;
        std::vector<TVideoFormat> Formats;
        std::vector<std::string> Sources;
        std::vector<TControl> Controls;
        TFrameRate Rate = {}; // what the device reports; frames come at about 30 a second whatever it says
    };
    explicit SyntheticCapture(std::vector<Device> devices);
    ~SyntheticCapture() override;

    bool Connected() const override { return device_ >= 0; }
    void Connect() override;
    void Disconnect() override;
    void Run() override;
    void Pause() override;
    bool Running() const override { return thread_.joinable(); }

    int VideoFormatsCount() const override;
    TVideoFormat VideoFormats(int index) const override;
    void SetCurrentVideoFormat(int width, int height, const std::string& format) override;
    void GetCurrentVideoFormat(int& width, int& height, std::string& format) override;
    TFrameRate CurrentFrameRate() override { return Connected() ? devices_[device_].Rate : TFrameRate{}; }

    std::vector<std::string> VideoInputSources() override;
    int VideoInputSource() override;
    void SetVideoInputSource(int index) override;

    std::vector<TControl> Controls() override;
    bool GetControl(std::uint32_t id, std::int32_t& value) override;
    bool SetControl(std::uint32_t id, std::int32_t value) override;

    // What a test checks: how often each operation ran, and the frames produced.
    int ConnectCount() const { return connects_; }
    int RoutedSource() const { return source_; }
    long FramesProduced() const { return produced_; }

    // Makes the running stream fail as a vanished device would.
    void Unplug();

protected:
    std::vector<TDevice> EnumerateDevices() override;

private:
    void Produce();

    std::vector<Device> devices_;      // fixed at construction
    int device_ = -1;                  // UI thread: the connected device
    int connects_ = 0;                 // UI thread
    int source_ = 0;                   // UI thread
    int width_ = 0;                    // UI thread; read by the producer while it runs
    int height_ = 0;
    std::string format_;               // UI thread
    std::map<std::uint32_t, std::int32_t> values_; // UI thread
    std::atomic<long> produced_{0};
    std::atomic<bool> unplugged_{false};
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stop_ = false;                // stopLock_
    std::thread thread_;               // UI thread starts and joins it
};

} // namespace lumora::capture
