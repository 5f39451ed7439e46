#pragma once
// The capture wrapper the main window drives: a list of video input devices, one
// selected device whose "graph" is connected (device opened), its video formats,
// input sources and controls, and frames that run on a thread of the layer.
//
// Frames: the capture thread converts each frame into a 24-bit picture and keeps
// the newest one; a new-frame notification is posted to the thread that created
// the wrapper (the UI thread). While a notification is waiting or its handler
// runs, further notifications are dropped; the frames still replace the newest
// one, so the handler always fetches the latest picture with GetSample.
#include "platform/image/IEBitmap.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::capture {

// One entry of a device's format list: a pixel format with the range of sizes
// the device offers for it (a discrete size gives minimum = maximum).
struct TVideoFormat {
    std::string Format; // the pixel format's four-character code, e.g. "YUYV"
    int MinWidth = 0;
    int MinHeight = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;
    bool operator==(const TVideoFormat&) const = default;
};

// The line of the format list box: "YUYV 640x480 to 1280x720".
std::string FormatLine(const TVideoFormat& format);

// Frames per second as a fraction (30000/1001 for 29.97); Frames 0 when unknown.
struct TFrameRate {
    int Frames = 0;
    int Seconds = 1;
    bool Known() const { return Frames > 0 && Seconds > 0; }
    bool operator==(const TFrameRate&) const = default;
};

// A device control for the settings dialog.
struct TControl {
    enum class Kind { Integer, Boolean, Menu, Button };
    std::uint32_t Id = 0;
    std::string Name;
    Kind Type = Kind::Integer;
    std::int32_t Minimum = 0;
    std::int32_t Maximum = 0;
    std::int32_t Step = 1;
    std::int32_t Default = 0;
    std::vector<std::pair<std::int32_t, std::string>> MenuItems; // value, text
    bool ReadOnly = false;
    bool Inactive = false;
};

class TVideoCapture {
public:
    TVideoCapture();
    virtual ~TVideoCapture();
    TVideoCapture(const TVideoCapture&) = delete;
    TVideoCapture& operator=(const TVideoCapture&) = delete;

    // Names of the video input devices; built at the first request and reused.
    const std::vector<std::string>& VideoInputs();
    // The device of that name is taken at the next Connect; of several devices with
    // one name the first is taken; a negative or too large index selects none.
    void SetVideoInput(int index, int instance = 0);
    // On: every captured frame is announced through OnNewFrame.
    void SetEnableSampleGrabber(bool on) { grabber_ = on; }

    virtual bool Connected() const = 0;
    virtual void Connect() = 0;
    // Stops a running stream and releases the device; nothing without one.
    virtual void Disconnect() = 0;
    // Frames start or stop flowing; nothing without a connected device.
    virtual void Run() = 0;
    virtual void Pause() = 0;
    virtual bool Running() const = 0;

    virtual int VideoFormatsCount() const = 0;
    virtual TVideoFormat VideoFormats(int index) const = 0;
    // Width and height both non-zero become the output size; an empty format
    // name keeps the current pixel format.
    virtual void SetCurrentVideoFormat(int width, int height, const std::string& format) = 0;
    virtual void GetCurrentVideoFormat(int& width, int& height, std::string& format) = 0;
    // The frame rate the device reports for its current format; unknown when it
    // reports none.
    virtual TFrameRate CurrentFrameRate() = 0;

    // Input sources: empty when the device has none; the current one is 0 then.
    virtual std::vector<std::string> VideoInputSources() = 0;
    virtual int VideoInputSource() = 0;
    // Only while connected; otherwise nothing happens.
    virtual void SetVideoInputSource(int index) = 0;

    // The connected device's controls, for the settings dialog.
    virtual std::vector<TControl> Controls() = 0;
    virtual bool GetControl(std::uint32_t id, std::int32_t& value) = 0;
    virtual bool SetControl(std::uint32_t id, std::int32_t value) = 0;

    // Swaps the newest frame (a 24-bit picture) into dest; dest's old storage goes
    // back to the capture thread to be written over, so nothing may still read it
    // (a view must be given dest's rows again at once). False when no frame has
    // arrived since the last call. capturedUs receives when the frame was
    // captured, in SteadyMicros: the device's own stamp where it gives a usable
    // one, else when the layer took the frame from the device.
    bool GetSample(lumora::image::TIEBitmap& dest, std::int64_t& capturedUs);
    bool GetSample(lumora::image::TIEBitmap& dest)
    {
        std::int64_t unused = 0;
        return GetSample(dest, unused);
    }

    // Run on the creating (UI) thread.
    std::function<void()> OnNewFrame;
    // A stream that ended by a device error; reported once per stream.
    std::function<void(const std::string&)> OnError;

protected:
    struct TDevice {
        std::string Name;
        std::string Node;
    };
    // The devices present; called once, by the first VideoInputs.
    virtual std::vector<TDevice> EnumerateDevices() = 0;
    // The node of the selected device, or empty when none is selected.
    std::string SelectedNode();

    // Capture thread: the frame is swapped in as the newest one (frame receives
    // the previous buffer back for reuse) and the UI thread is notified.
    // capturedUs: when it was captured, in SteadyMicros.
    void DeliverFrame(lumora::image::TIEBitmap& frame, std::int64_t capturedUs);
    // Capture thread: the stream ended with this message.
    void DeliverError(const std::string& message);
    // UI thread: forget an undelivered frame (at the start of a stream).
    void ResetFrames();

private:
    void NotifyNewFrame();

    std::vector<TDevice> devices_; // UI thread
    std::vector<std::string> names_; // UI thread
    bool listed_ = false;          // UI thread
    std::string selectedName_;     // UI thread
    std::atomic<bool> grabber_{false};

    std::mutex frameLock_;
    lumora::image::TIEBitmap newest_; // frameLock_
    std::int64_t newestCaptured_ = 0; // frameLock_: newest_'s capture time
    bool fresh_ = false;     // frameLock_: newest_ not yet fetched
    std::atomic<bool> notifyPending_{false}; // set by the capture thread, cleared by the UI thread
    std::unique_ptr<QObject> receiver_;       // lives on the UI thread; posted calls die with it
};

// The wrapper the server uses: V4L2 over the kernel unless a test installed a
// factory of its own.
std::unique_ptr<TVideoCapture> CreateVideoCapture();
void SetVideoCaptureFactoryForTesting(std::function<std::unique_ptr<TVideoCapture>()> factory);

} // namespace lumora::capture
