/*
 * Stands in for a camera. Connect picks one of the devices given at construction by the index
 * after the colon in the selected node. Run starts a producer thread that paints and delivers a
 * frame about every 33 ms, and Pause stops and joins it. Format, source and control values live
 * only in members and are read back as set. The producer copies width_ and height_ once when it
 * starts, so SetCurrentVideoFormat refuses while it runs. Unplug sets a flag that the producer
 * checks before each frame.
 */
#include "platform/capture/SyntheticCapture.h"

#include "common/SteadyClock.h"

#include <pthread.h>

#include <chrono>

namespace lumora::capture {

SyntheticCapture::SyntheticCapture(std::vector<Device> devices) : devices_(std::move(devices)) {}

SyntheticCapture::~SyntheticCapture()
{
    Disconnect();
}

std::vector<TVideoCapture::TDevice> SyntheticCapture::EnumerateDevices()
{
    std::vector<TDevice> list;
    for (std::size_t i = 0; i < devices_.size(); ++i)
        list.push_back({devices_[i].Name, "synthetic:" + std::to_string(i)});
    return list;
}

void SyntheticCapture::Connect()
{
    if (Connected())
        return;
    std::string node = SelectedNode();
    if (node.empty())
        return;
    // The node is one that EnumerateDevices built, so the text after the colon is an index into
    // devices_: "synthetic:2" gives 2.
    device_ = std::stoi(node.substr(node.find(':') + 1));
    ++connects_;
    const Device& d = devices_[device_];
    // Only while no size was ever set does the first format's minimum size become current;
    // Disconnect does not clear width_, so a reconnect keeps the earlier size. With no formats
    // width_ stays 0 and Run refuses.
    if (width_ == 0 && !d.Formats.empty()) {
        width_ = d.Formats[0].MinWidth;
        height_ = d.Formats[0].MinHeight;
        format_ = d.Formats[0].Format;
    }
    // emplace leaves existing keys alone, so control values set before a disconnect survive the
    // next connect.
    for (const auto& c : d.Controls)
        values_.emplace(c.Id, c.Default);
}

void SyntheticCapture::Disconnect()
{
    // The producer is joined before device_ becomes -1, so no frame is delivered for a
    // disconnected device.
    Pause();
    device_ = -1;
}

void SyntheticCapture::Run()
{
    if (!Connected() || Running() || width_ <= 0 || height_ <= 0)
        return;
    ResetFrames();
    // Both flags are cleared before the thread exists, so a stop or unplug left over from an
    // earlier run does not end this one at once.
    stop_ = false;
    unplugged_ = false;
    thread_ = std::thread([this] { Produce(); });
}

void SyntheticCapture::Pause()
{
    if (!thread_.joinable())
        return;
    {
        // stop_ is written under the lock that the wait's predicate reads it under, so the
        // producer cannot miss the notification between its check and its sleep.
        std::lock_guard lock(stopLock_);
        stop_ = true;
    }
    stopSignal_.notify_all();
    thread_.join();
}

void SyntheticCapture::Unplug()
{
    unplugged_ = true;
}

void SyntheticCapture::Produce()
{
    pthread_setname_np(pthread_self(), "lumora-synth");
    lumora::image::TIEBitmap frame;
    const int w = width_, h = height_;
    for (long n = 0;; ++n) {
        {
            std::unique_lock lock(stopLock_);
            // With a predicate, wait_for returns true as soon as stop_ is set, ending the wait
            // early; it returns false after 33 ms without a stop, and a frame follows.
            if (stopSignal_.wait_for(lock, std::chrono::milliseconds(33), [this] { return stop_; }))
                return;
        }
        if (unplugged_) {
            DeliverError("The video capture device stopped: VIDIOC_DQBUF (No such device)");
            // The thread ends but stays joinable, so Running stays true until Pause joins it.
            return;
        }
        const std::int64_t captured = lumora::SteadyMicros(); // the pattern below shows this moment
        frame.Allocate(w, h, lumora::image::TIEPixelFormat::ie24RGB);
        // A bright bar moving right over a gradient: every frame differs from the last.
        int bar = static_cast<int>((n * 8) % w);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = frame.Scanline(y);
            for (int x = 0; x < w; ++x) {
                bool lit = x >= bar && x < bar + w / 8;
                // x stays below w, so the ramp never reaches 255: x = 320 of 640 gives 127.
                row[3 * x] = lit ? 255 : static_cast<std::uint8_t>(x * 255 / w);
                row[3 * x + 1] = lit ? 255 : static_cast<std::uint8_t>(y * 255 / h);
                row[3 * x + 2] = lit ? 255 : 64;
            }
        }
        ++produced_;
        DeliverFrame(frame, captured);
    }
}

int SyntheticCapture::VideoFormatsCount() const
{
    return Connected() ? static_cast<int>(devices_[device_].Formats.size()) : 0;
}

TVideoFormat SyntheticCapture::VideoFormats(int index) const
{
    // VideoFormatsCount is 0 while disconnected, so every index then yields an empty format.
    if (index < 0 || index >= VideoFormatsCount())
        return {};
    return devices_[device_].Formats[index];
}

void SyntheticCapture::SetCurrentVideoFormat(int width, int height, const std::string& format)
{
    if (!Connected() || width <= 0 || height <= 0 || Running())
        return;
    width_ = width;
    height_ = height;
    if (!format.empty())
        format_ = format;
}

void SyntheticCapture::GetCurrentVideoFormat(int& width, int& height, std::string& format)
{
    width = Connected() ? width_ : 0;
    height = Connected() ? height_ : 0;
    format = Connected() ? format_ : std::string();
}

std::vector<std::string> SyntheticCapture::VideoInputSources()
{
    return Connected() ? devices_[device_].Sources : std::vector<std::string>();
}

int SyntheticCapture::VideoInputSource()
{
    return Connected() ? source_ : 0;
}

void SyntheticCapture::SetVideoInputSource(int index)
{
    if (Connected() && index >= 0 && index < static_cast<int>(devices_[device_].Sources.size()))
        source_ = index;
}

std::vector<TControl> SyntheticCapture::Controls()
{
    return Connected() ? devices_[device_].Controls : std::vector<TControl>();
}

bool SyntheticCapture::GetControl(std::uint32_t id, std::int32_t& value)
{
    auto it = values_.find(id);
    // Values survive a disconnect in values_, but they are reported and changed only while
    // connected.
    if (!Connected() || it == values_.end())
        return false;
    value = it->second;
    return true;
}

bool SyntheticCapture::SetControl(std::uint32_t id, std::int32_t value)
{
    auto it = values_.find(id);
    if (!Connected() || it == values_.end())
        return false;
    it->second = value;
    return true;
}

} // namespace lumora::capture
