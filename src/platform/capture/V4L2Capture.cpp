/*
 * Drives a V4L2 camera through SysIo. EnumerateDevices and Connect keep only nodes reporting both
 * video capture and streaming. Connect reads formats and sizes once, while the other settings are
 * asked of the driver on each call. Run sets up the FrameConverter for the current format, maps
 * and queues the driver's buffers, and starts a thread that polls, dequeues, converts, delivers
 * and requeues one buffer at a time. StopStreaming joins that thread before STREAMOFF and
 * unmapping, because the thread reads the mapped buffers and fd_.
 */
#include "platform/capture/V4L2Capture.h"

#include "common/SteadyClock.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace lumora::capture {
namespace {

// Bytes are taken lowest first; spaces and NULs are dropped and unprintable bytes become '?', so a
// code padded with one space gives three characters.
std::string FourCC(std::uint32_t code)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((code >> (8 * i)) & 0xff);
        if (c != ' ' && c != '\0')
            s += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return s;
}

// The inverse of FourCC for names of up to four characters: shorter names are padded with spaces,
// and characters past the fourth are ignored.
std::uint32_t CodeOf(const std::string& name)
{
    char c[4] = {' ', ' ', ' ', ' '};
    for (std::size_t i = 0; i < 4 && i < name.size(); ++i)
        c[i] = name[i];
    return v4l2_fourcc(c[0], c[1], c[2], c[3]);
}

// A driver's text field: bounded and cut at the first NUL.
template <std::size_t N>
std::string Text(const __u8 (&field)[N])
{
    // strnlen stops at N, so a field the driver filled without a NUL still gives at most N
    // characters.
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), N));
}
template <std::size_t N>
std::string Text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

bool CanStreamVideo(const v4l2_capability& cap)
{
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, so a node of a
    // device that captures on another node is not taken.
    std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// Enumerations of a misbehaving driver must end: no device lists this many entries.
constexpr std::uint32_t kMaxEnum = 256;
constexpr std::int64_t kMaxMenuQueries = 1024;

} // namespace

V4L2Capture::V4L2Capture(SysIo& io) : io_(io) {}

V4L2Capture::~V4L2Capture()
{
    Disconnect();
}

std::vector<TVideoCapture::TDevice> V4L2Capture::EnumerateDevices()
{
    std::vector<TDevice> devices;
    for (const auto& node : io_.VideoNodes()) {
        // Each node is opened only to ask its capabilities and is closed again whatever the
        // answer.
        int fd = io_.Open(node.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        if (XIoctl(io_, fd, VIDIOC_QUERYCAP, &cap) == 0 && CanStreamVideo(cap))
            devices.push_back({Text(cap.card), node});
        io_.Close(fd);
    }
    return devices;
}

void V4L2Capture::Connect()
{
    if (Connected())
        return;
    std::string node = SelectedNode();
    if (node.empty())
        return;
    // O_NONBLOCK makes VIDIOC_DQBUF answer EAGAIN instead of waiting, which lets CaptureLoop
    // return to its stop check.
    int fd = io_.Open(node.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return;
    v4l2_capability cap{};
    if (XIoctl(io_, fd, VIDIOC_QUERYCAP, &cap) != 0 || !CanStreamVideo(cap)) {
        io_.Close(fd);
        return;
    }
    // fd_ is set only after the checks pass, so Connected stays false and the descriptor is closed
    // on every failure.
    fd_ = fd;
    ReadFormats();
}

void V4L2Capture::ReadFormats()
{
    formats_.clear();
    pixelFormats_.clear();
    for (std::uint32_t i = 0; i < kMaxEnum; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (XIoctl(io_, fd_, VIDIOC_ENUM_FMT, &desc) != 0)
            break;
        // Every enumerated code is kept, even one with no size found, for ConvertibleFormat to
        // choose from.
        pixelFormats_.push_back(desc.pixelformat);
        std::string name = FourCC(desc.pixelformat);
        bool any = false;
        for (std::uint32_t j = 0; j < kMaxEnum; ++j) {
            v4l2_frmsizeenum size{};
            size.index = j;
            size.pixel_format = desc.pixelformat;
            if (XIoctl(io_, fd_, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
                break;
            any = true;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                int w = static_cast<int>(size.discrete.width), h = static_cast<int>(size.discrete.height);
                // A discrete size is stored as a range from itself to itself.
                formats_.push_back({name, w, h, w, h});
            } else {
                formats_.push_back({name, static_cast<int>(size.stepwise.min_width),
                                    static_cast<int>(size.stepwise.min_height), static_cast<int>(size.stepwise.max_width),
                                    static_cast<int>(size.stepwise.max_height)});
                // For a stepwise or continuous size, index 0 already holds the whole range, so
                // asking further indices is pointless.
                break; // a range is the only answer
            }
        }
        // any stays false only when the very first size query failed.
        if (!any) {
            // No size enumeration: the device's current size is the one it offers.
            v4l2_format fmt{};
            fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (XIoctl(io_, fd_, VIDIOC_G_FMT, &fmt) == 0) {
                int w = static_cast<int>(fmt.fmt.pix.width), h = static_cast<int>(fmt.fmt.pix.height);
                formats_.push_back({name, w, h, w, h});
            }
        }
    }
}

void V4L2Capture::Disconnect()
{
    if (!Connected())
        return;
    // Streaming stops first, because the capture thread polls and dequeues on fd_.
    StopStreaming();
    io_.Close(fd_);
    fd_ = -1;
    formats_.clear();
    pixelFormats_.clear();
}

TVideoFormat V4L2Capture::VideoFormats(int index) const
{
    if (index < 0 || index >= static_cast<int>(formats_.size()))
        return {};
    return formats_[index];
}

// Keeps the requested code if the converter takes it; otherwise the first convertible code in the
// device's order; failing both, the request unchanged.
std::uint32_t V4L2Capture::ConvertibleFormat(std::uint32_t current) const
{
    if (FrameConverter::Supports(current))
        return current;
    for (std::uint32_t code : pixelFormats_)
        if (FrameConverter::Supports(code))
            return code;
    return current;
}

void V4L2Capture::SetCurrentVideoFormat(int width, int height, const std::string& format)
{
    // Refused while streaming, because the converter and the mapped buffers were sized for the
    // current format.
    if (!Connected() || width <= 0 || height <= 0 || streaming_)
        return;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (XIoctl(io_, fd_, VIDIOC_G_FMT, &fmt) != 0)
        return;
    std::uint32_t code = format.empty() ? fmt.fmt.pix.pixelformat : CodeOf(format);
    // Frames the layer cannot convert would never reach the window: take a format it can.
    fmt.fmt.pix.pixelformat = ConvertibleFormat(code);
    fmt.fmt.pix.width = static_cast<std::uint32_t>(width);
    fmt.fmt.pix.height = static_cast<std::uint32_t>(height);
    // ANY field order and a zero line pitch leave both to the driver for the new size. The S_FMT
    // result is ignored; the driver may adjust the size, and readers ask for it again with G_FMT.
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    fmt.fmt.pix.bytesperline = 0;
    XIoctl(io_, fd_, VIDIOC_S_FMT, &fmt);
}

void V4L2Capture::GetCurrentVideoFormat(int& width, int& height, std::string& format)
{
    width = height = 0;
    format.clear();
    if (!Connected())
        return;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (XIoctl(io_, fd_, VIDIOC_G_FMT, &fmt) != 0)
        return;
    width = static_cast<int>(fmt.fmt.pix.width);
    height = static_cast<int>(fmt.fmt.pix.height);
    format = FourCC(fmt.fmt.pix.pixelformat);
}

TFrameRate V4L2Capture::CurrentFrameRate()
{
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!Connected() || XIoctl(io_, fd_, VIDIOC_G_PARM, &parm) != 0)
        return {};
    // Seconds per frame; a rate no camera has is taken for none.
    const v4l2_fract t = parm.parm.capture.timeperframe;
    // timeperframe holds seconds per frame, so the rate is denominator over numerator: 1/30 gives
    // {30, 1}. Zero terms, more than 1000 frames a second, or terms beyond int's range give an
    // empty rate.
    if (t.numerator == 0 || t.denominator == 0 || std::uint64_t(t.denominator) > 1000ull * t.numerator
        || t.numerator > 0x7fffffffu || t.denominator > 0x7fffffffu)
        return {};
    return {static_cast<int>(t.denominator), static_cast<int>(t.numerator)};
}

std::vector<std::string> V4L2Capture::VideoInputSources()
{
    std::vector<std::string> names;
    if (!Connected())
        return names;
    for (std::uint32_t i = 0; i < kMaxEnum; ++i) {
        v4l2_input input{};
        input.index = i;
        if (XIoctl(io_, fd_, VIDIOC_ENUMINPUT, &input) != 0)
            break;
        names.push_back(Text(input.name));
    }
    return names;
}

int V4L2Capture::VideoInputSource()
{
    int index = 0;
    // A failed query or a negative index reads as input 0.
    if (!Connected() || XIoctl(io_, fd_, VIDIOC_G_INPUT, &index) != 0 || index < 0)
        return 0;
    return index;
}

void V4L2Capture::SetVideoInputSource(int index)
{
    if (!Connected() || index < 0)
        return;
    XIoctl(io_, fd_, VIDIOC_S_INPUT, &index);
}

std::vector<TControl> V4L2Capture::Controls()
{
    std::vector<TControl> controls;
    if (!Connected())
        return controls;
    v4l2_queryctrl q{};
    // NEXT_CTRL asks for the first control whose id is above the given one; q.id is reset with the
    // flag each round to walk them all.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    for (std::uint32_t n = 0; n < kMaxEnum && XIoctl(io_, fd_, VIDIOC_QUERYCTRL, &q) == 0; ++n) {
        std::uint32_t id = q.id;
        // Set before any continue, so skipped controls still advance the walk.
        q.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
        if (q.flags & V4L2_CTRL_FLAG_DISABLED)
            continue;
        TControl c;
        switch (q.type) {
        case V4L2_CTRL_TYPE_INTEGER: c.Type = TControl::Kind::Integer; break;
        case V4L2_CTRL_TYPE_BOOLEAN: c.Type = TControl::Kind::Boolean; break;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU: c.Type = TControl::Kind::Menu; break;
        case V4L2_CTRL_TYPE_BUTTON: c.Type = TControl::Kind::Button; break;
        default: continue; // classes, strings, 64-bit and compound controls are not offered
        }
        c.Id = id;
        c.Name = Text(q.name);
        c.Minimum = q.minimum;
        c.Maximum = q.maximum;
        // A zero step becomes 1, so users of Step never see 0.
        c.Step = q.step > 0 ? q.step : 1;
        c.Default = q.default_value;
        c.ReadOnly = (q.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
        c.Inactive = (q.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
        if (c.Type == TControl::Kind::Menu) {
            // The indices asked are bounded too: a device may announce a range of
            // two billion with gaps everywhere.
            const std::int64_t last = std::min<std::int64_t>(q.maximum, std::int64_t(q.minimum) + kMaxMenuQueries - 1);
            for (std::int64_t i = q.minimum; i <= last && c.MenuItems.size() < kMaxEnum; ++i) {
                v4l2_querymenu m{};
                m.id = id;
                m.index = static_cast<std::uint32_t>(i);
                if (XIoctl(io_, fd_, VIDIOC_QUERYMENU, &m) != 0)
                    continue; // gaps in a menu are allowed
                // Integer menus show their value as the item's text; the item keeps the index.
                std::string text = q.type == V4L2_CTRL_TYPE_MENU ? Text(m.name) : std::to_string(m.value);
                c.MenuItems.emplace_back(static_cast<std::int32_t>(i), text);
            }
        }
        controls.push_back(std::move(c));
    }
    return controls;
}

bool V4L2Capture::GetControl(std::uint32_t id, std::int32_t& value)
{
    if (!Connected())
        return false;
    v4l2_control c{};
    c.id = id;
    if (XIoctl(io_, fd_, VIDIOC_G_CTRL, &c) != 0)
        return false;
    value = c.value;
    return true;
}

bool V4L2Capture::SetControl(std::uint32_t id, std::int32_t value)
{
    if (!Connected())
        return false;
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return XIoctl(io_, fd_, VIDIOC_S_CTRL, &c) == 0;
}

void V4L2Capture::Run()
{
    if (!Connected() || streaming_)
        return;
    // StartStreaming can fail after some buffers were mapped; they are released here.
    if (!StartStreaming())
        ReleaseBuffers();
}

void V4L2Capture::Pause()
{
    StopStreaming();
}

bool V4L2Capture::StartStreaming()
{
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (XIoctl(io_, fd_, VIDIOC_G_FMT, &fmt) != 0)
        return false;
    // Runs before streaming_ is set, so SetCurrentVideoFormat is not refused; the empty format
    // keeps the current code for ConvertibleFormat to replace. The format is read again because
    // the driver may have changed the size.
    if (!FrameConverter::Supports(fmt.fmt.pix.pixelformat)) {
        // The device was left in a format the layer cannot read: move it to one it can.
        SetCurrentVideoFormat(static_cast<int>(fmt.fmt.pix.width), static_cast<int>(fmt.fmt.pix.height), {});
        if (XIoctl(io_, fd_, VIDIOC_G_FMT, &fmt) != 0)
            return false;
    }
    // The encoding and range are valid only when the driver marked its extended fields.
    ColourCoding coding{fmt.fmt.pix.colorspace, 0, 0};
    // Without the magic, both fields stay 0, the driver's default.
    if (fmt.fmt.pix.priv == V4L2_PIX_FMT_PRIV_MAGIC) {
        coding.YcbcrEnc = fmt.fmt.pix.ycbcr_enc;
        coding.Quantization = fmt.fmt.pix.quantization;
    }
    if (!converter_.Setup(fmt.fmt.pix.pixelformat, static_cast<int>(fmt.fmt.pix.width),
                          static_cast<int>(fmt.fmt.pix.height), static_cast<int>(fmt.fmt.pix.bytesperline), coding))
        return false;

    v4l2_requestbuffers req{};
    req.count = BufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant another count than BufferCount; none at all is refused.
    if (XIoctl(io_, fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0)
        return false;
    // No more than 32 buffers are mapped and queued.
    req.count = std::min<std::uint32_t>(req.count, 32);
    for (std::uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (XIoctl(io_, fd_, VIDIOC_QUERYBUF, &buf) != 0)
            return false;
        void* start = io_.Mmap(buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
        if (start == MAP_FAILED)
            return false;
        // Recorded before QBUF, so a failing QBUF still leaves this mapping for ReleaseBuffers to
        // unmap.
        buffers_.push_back({start, buf.length});
        if (XIoctl(io_, fd_, VIDIOC_QBUF, &buf) != 0)
            return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (XIoctl(io_, fd_, VIDIOC_STREAMON, &type) != 0)
        return false;
    ResetFrames();
    stop_ = false;
    streaming_ = true;
    // stop_ and streaming_ are set before the thread starts, so it sees neither flag from an
    // earlier run.
    thread_ = std::thread([this] { CaptureLoop(); });
    return true;
}

void V4L2Capture::StopStreaming()
{
    if (thread_.joinable()) {
        // The loop checks stop_ once per round, so the join can wait up to about one poll timeout.
        stop_ = true;
        thread_.join();
    }
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // After the join no dequeue can run alongside STREAMOFF, and only then are the mappings
        // released.
        XIoctl(io_, fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    ReleaseBuffers();
}

void V4L2Capture::ReleaseBuffers()
{
    if (buffers_.empty())
        return;
    for (auto& b : buffers_)
        io_.Munmap(b.Start, b.Length);
    buffers_.clear();
    v4l2_requestbuffers req{};
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // A count of 0 hands the buffers back to the driver.
    XIoctl(io_, fd_, VIDIOC_REQBUFS, &req);
}

namespace {

// When the buffer's frame was captured: the driver's stamp when it is on the
// monotonic clock (the steady clock's base) and plausible, else when the frame
// was dequeued. A stamp from the future or from long before the dequeue is a
// driver's fault and must not move the frame's place in a recording.
std::int64_t CaptureTime(const v4l2_buffer& buf, std::int64_t dequeuedUs)
{
    constexpr std::int64_t MaxAgeUs = 2'000'000; // far beyond any queue of a few frames
    if ((buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        return dequeuedUs;
    // Checked before the arithmetic: the fields are the driver's.
    const std::int64_t seconds = buf.timestamp.tv_sec, micros = buf.timestamp.tv_usec;
    // The seconds are compared with the dequeue's seconds before multiplying, so the product
    // cannot overflow and a stamp from a later second is refused early.
    if (seconds < 0 || seconds > dequeuedUs / 1'000'000 || micros < 0 || micros >= 1'000'000)
        return dequeuedUs;
    const std::int64_t stamp = seconds * 1'000'000 + micros;
    // Dequeued at 5,000,000 µs, a stamp of 4 s 900,000 µs gives 4,900,000, 100 ms old, and is
    // kept; a zero stamp is refused.
    if (stamp <= 0 || stamp > dequeuedUs || dequeuedUs - stamp > MaxAgeUs)
        return dequeuedUs;
    return stamp;
}

} // namespace

void V4L2Capture::CaptureLoop()
{
    pthread_setname_np(pthread_self(), "lumora-capture");
    // A device that keeps signalling errors without handing out a frame is broken;
    // give up rather than spin.
    int idleErrors = 0;
    auto fail = [this](const std::string& what, int err) {
        DeliverError("The video capture device stopped: " + what + " (" + std::strerror(err) + ")");
    };
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        int r = io_.Poll(&p, 1, PollTimeoutMs);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            fail("poll", errno);
            return;
        }
        // A timeout just returns to the stop check.
        if (r == 0)
            continue;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (XIoctl(io_, fd_, VIDIOC_DQBUF, &buf) != 0) {
            int err = errno;
            // EAGAIN without an error event means nothing was ready after all; this is not
            // counted.
            if (err == EAGAIN && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0)
                continue;
            // EAGAIN alongside error events counts; the fiftieth in a row without a frame ends the
            // stream, reported as EIO.
            if (err == EAGAIN && ++idleErrors < 50)
                continue;
            fail("VIDIOC_DQBUF", err == EAGAIN ? EIO : err);
            return;
        }
        idleErrors = 0;
        const std::int64_t captured = CaptureTime(buf, lumora::SteadyMicros());
        // The index comes from the driver and is checked against the mapped buffers; a frame
        // flagged as an error is skipped but still requeued.
        if (buf.index < buffers_.size() && (buf.flags & V4L2_BUF_FLAG_ERROR) == 0) {
            const Buffer& b = buffers_[buf.index];
            // A bytesused of 0 is taken as the whole buffer; the min keeps every read inside the
            // mapping.
            std::size_t used = buf.bytesused != 0 ? buf.bytesused : b.Length;
            // work_ is reused frame after frame; a failed conversion drops only this frame.
            if (converter_.Convert(static_cast<const std::uint8_t*>(b.Start), std::min(used, b.Length), work_))
                DeliverFrame(work_, captured);
        }
        // Every dequeued buffer is requeued, delivered or not, so the driver keeps its full set.
        if (XIoctl(io_, fd_, VIDIOC_QBUF, &buf) != 0) {
            fail("VIDIOC_QBUF", errno);
            return;
        }
    }
}

} // namespace lumora::capture
