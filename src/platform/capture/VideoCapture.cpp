/*
 * Implements the device-independent half of the capture wrapper: listing devices once, selecting
 * one by name, a single newest-frame slot shared by the capture and UI threads, and posting
 * notifications and errors to the UI thread. Frames change hands by swapping buffers under
 * frameLock_, so DeliverFrame on the capture thread and GetSample on the UI thread trade storage
 * instead of copying pixels. notifyPending_ keeps at most one new-frame notification queued at a
 * time. CreateVideoCapture builds a V4L2 wrapper unless a test factory is installed.
 */
#include "platform/capture/VideoCapture.h"

#include "platform/capture/SysIo.h"
#include "platform/capture/V4L2Capture.h"
#include "common/PostStep.h"

namespace lumora::capture {

std::string FormatLine(const TVideoFormat& f)
{
    return f.Format + " " + std::to_string(f.MinWidth) + "x" + std::to_string(f.MinHeight) + " to "
           + std::to_string(f.MaxWidth) + "x" + std::to_string(f.MaxHeight);
}

// Created here so that posted calls target the thread that constructs the wrapper.
TVideoCapture::TVideoCapture() : receiver_(std::make_unique<QObject>()) {}

TVideoCapture::~TVideoCapture() = default;

const std::vector<std::string>& TVideoCapture::VideoInputs()
{
    if (!listed_) {
        // Enumerated only once, so devices that appear or vanish later are not seen by this
        // wrapper.
        devices_ = EnumerateDevices();
        for (const auto& d : devices_)
            names_.push_back(d.Name);
        listed_ = true;
    }
    return names_;
}

void TVideoCapture::SetVideoInput(int index, int /*instance*/)
{
    const auto& names = VideoInputs();
    // Keeping the name rather than the index lets SelectedNode resolve it later by scanning
    // devices_.
    selectedName_ = index >= 0 && index < static_cast<int>(names.size()) ? names[index] : std::string();
}

std::string TVideoCapture::SelectedNode()
{
    if (selectedName_.empty())
        return {};
    for (const auto& d : devices_)
        if (d.Name == selectedName_)
            return d.Node;
    return {};
}

bool TVideoCapture::GetSample(lumora::image::TIEBitmap& dest, std::int64_t& capturedUs)
{
    std::lock_guard lock(frameLock_);
    if (!fresh_)
        return false;
    // The caller's old buffer becomes newest_, and the next DeliverFrame swaps it out to the
    // capture thread for reuse.
    std::swap(dest, newest_);
    capturedUs = newestCaptured_;
    fresh_ = false;
    return true;
}

void TVideoCapture::ResetFrames()
{
    std::lock_guard lock(frameLock_);
    fresh_ = false;
}

void TVideoCapture::DeliverFrame(lumora::image::TIEBitmap& frame, std::int64_t capturedUs)
{
    {
        std::lock_guard lock(frameLock_);
        std::swap(frame, newest_);
        newestCaptured_ = capturedUs;
        fresh_ = true;
    }
    // exchange sets the flag and returns its old value, so only the first frame after the flag
    // clears posts a call.
    if (grabber_ && !notifyPending_.exchange(true))
        lumora::PostStep(receiver_.get(), [this] { NotifyNewFrame(); });
}

void TVideoCapture::NotifyNewFrame()
{
    // Cleared only after the handler: notifications that fall due while it runs are dropped.
    struct Clear {
        std::atomic<bool>& flag;
        // Runs even when the handler throws, so notifications cannot stay blocked.
        ~Clear() { flag = false; }
    } clear{notifyPending_};
    if (OnNewFrame)
        OnNewFrame();
}

void TVideoCapture::DeliverError(const std::string& message)
{
    lumora::PostStep(receiver_.get(), [this, message] {
        if (OnError)
            OnError(message);
    });
}

namespace {
std::function<std::unique_ptr<TVideoCapture>()>& Factory()
{
    static std::function<std::unique_ptr<TVideoCapture>()> factory;
    return factory;
}
} // namespace

std::unique_ptr<TVideoCapture> CreateVideoCapture()
{
    // An empty factory, including one reset with an empty function, falls back to V4L2.
    if (Factory())
        return Factory()();
    return std::make_unique<V4L2Capture>(RealSysIo());
}

void SetVideoCaptureFactoryForTesting(std::function<std::unique_ptr<TVideoCapture>()> factory)
{
    Factory() = std::move(factory);
}

} // namespace lumora::capture
