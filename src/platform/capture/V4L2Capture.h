#pragma once
// The capture wrapper over V4L2: devices are the /dev/video* nodes that can
// capture video by streaming; frames are streamed through mmap buffers on the
// thread "lumora-capture" and converted to BGR.
#include "platform/capture/FrameConverter.h"
#include "platform/capture/SysIo.h"
#include "platform/capture/VideoCapture.h"

#include <atomic>
#include <thread>

namespace lumora::capture {

class V4L2Capture final : public TVideoCapture {
public:
    explicit V4L2Capture(SysIo& io);
    ~V4L2Capture() override;

    bool Connected() const override { return fd_ >= 0; }
    void Connect() override;
    void Disconnect() override;
    void Run() override;
    void Pause() override;
    bool Running() const override { return streaming_; }

    int VideoFormatsCount() const override { return static_cast<int>(formats_.size()); }
    TVideoFormat VideoFormats(int index) const override;
    void SetCurrentVideoFormat(int width, int height, const std::string& format) override;
    void GetCurrentVideoFormat(int& width, int& height, std::string& format) override;
    TFrameRate CurrentFrameRate() override;

    std::vector<std::string> VideoInputSources() override;
    int VideoInputSource() override;
    void SetVideoInputSource(int index) override;

    std::vector<TControl> Controls() override;
    bool GetControl(std::uint32_t id, std::int32_t& value) override;
    bool SetControl(std::uint32_t id, std::int32_t value) override;

    // Poll time-out of the capture thread: also the longest a stop waits for it.
    static constexpr int PollTimeoutMs = 100;
    static constexpr unsigned BufferCount = 4;

protected:
    std::vector<TDevice> EnumerateDevices() override;

private:
    struct Buffer {
        void* Start = nullptr;
        std::size_t Length = 0;
    };
    void ReadFormats();
    bool StartStreaming();
    void StopStreaming();
    void ReleaseBuffers();
    void CaptureLoop();
    // The pixel format to stream in when the current one cannot be converted.
    std::uint32_t ConvertibleFormat(std::uint32_t current) const;

    SysIo& io_;
    int fd_ = -1;                        // UI thread; read-only for the capture thread while it runs
    std::vector<TVideoFormat> formats_;  // UI thread
    std::vector<std::uint32_t> pixelFormats_; // UI thread: the codes of the device's formats
    std::vector<Buffer> buffers_;        // UI thread maps them; the capture thread reads them while it runs
    FrameConverter converter_;           // capture thread while it runs
    lumora::image::TIEBitmap work_;              // capture thread while it runs
    bool streaming_ = false;             // UI thread
    std::atomic<bool> stop_{false};
    std::thread thread_;                 // UI thread starts and joins it
};

} // namespace lumora::capture
