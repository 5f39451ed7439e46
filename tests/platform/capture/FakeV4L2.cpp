/*
 * Stands in for a V4L2 device behind the SysIo system calls. Open ties a descriptor to an index in
 * nodes; Ioctl runs the scripted interruptions, descriptor and unplug checks before DoIoctl
 * answers from the node's lists and state. The usual call order is S_FMT, then REQBUFS, QUERYBUF
 * and Mmap, then QBUF, STREAMON, and Poll with DQBUF. Buffers, the queue and the streaming flag
 * are one set shared by all nodes and descriptors. All of it sits under lock_, which Poll releases
 * before it sleeps.
 */
#include "FakeV4L2.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace lumora::capture::test {
namespace {
// The whole field is zeroed first and at most size - 1 bytes are copied, so the result always ends
// in a NUL: a 40-character text in a 32-byte field keeps 31 characters.
void CopyName(void* field, std::size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}
} // namespace

// Everything else comes from Node's defaults, so the node starts at 640 x 480 YUYV, one of its two
// listed sizes, on input 0.
FakeV4L2::Node CameraNode(const std::string& path, const std::string& card)
{
    FakeV4L2::Node n;
    n.Path = path;
    n.Card = card;
    n.Formats = {{V4L2_PIX_FMT_YUYV, {{320, 240}, {640, 480}}}};
    n.Inputs = {"Camera 1"};
    return n;
}

// Errors are appended, so several calls queue up in order; Poll takes one from the front before it
// looks at anything else.
void FakeV4L2::FailPolls(std::vector<int> errors)
{
    std::lock_guard l(lock_);
    pollErrors_.insert(pollErrors_.end(), errors.begin(), errors.end());
}

// Appended like poll errors; DQBUF takes one from the front even when not streaming or when
// nothing is queued.
void FakeV4L2::FailDqbufs(std::vector<int> errors)
{
    std::lock_guard l(lock_);
    dqbufErrors_.insert(dqbufErrors_.end(), errors.begin(), errors.end());
}

// Replaces any count left, it does not add to it. Ioctl spends these before it checks the
// descriptor, so even an unknown fd gets EINTR.
void FakeV4L2::InterruptNextIoctls(int count)
{
    std::lock_guard l(lock_);
    interrupts_ = count;
}

// Replaces any count left. Only generated frames are shortened; scripted frames keep their own
// sizes.
void FakeV4L2::ShortFrames(int count)
{
    std::lock_guard l(lock_);
    shortFrames_ = count;
}

// Replaces whatever is left of an earlier script. scripted_ is never cleared, so once the script
// runs out Poll reports nothing ready and DQBUF fails with EAGAIN for good.
void FakeV4L2::ScriptFrames(std::vector<std::vector<std::uint8_t>> frames)
{
    std::lock_guard l(lock_);
    scripted_ = true;
    script_.assign(std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
}

// Counts successful opens only; Close never lowers it.
int FakeV4L2::OpenCount() const
{
    std::lock_guard l(lock_);
    return opens_;
}

int FakeV4L2::OpenFds() const
{
    std::lock_guard l(lock_);
    return static_cast<int>(fds_.size());
}

int FakeV4L2::MappedBuffers() const
{
    std::lock_guard l(lock_);
    return static_cast<int>(mapped_.size());
}

bool FakeV4L2::Streaming() const
{
    std::lock_guard l(lock_);
    return streaming_;
}

// The usual system-call failure: errno set, -1 returned. Mmap sets errno itself because it returns
// MAP_FAILED instead.
int FakeV4L2::Fail(int err)
{
    errno = err;
    return -1;
}

// Lists every node in order, including nodes whose open fails and nodes on an unplugged device.
std::vector<std::string> FakeV4L2::VideoNodes()
{
    std::lock_guard l(lock_);
    std::vector<std::string> paths;
    for (const auto& n : nodes)
        paths.push_back(n.Path);
    return paths;
}

// The flags are ignored, and the first node with a matching path is used. Descriptors start at 100
// and only count up, so one is never reused and several may refer to the same node. Failed opens
// are not counted.
int FakeV4L2::Open(const char* path, int)
{
    std::lock_guard l(lock_);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].Path != path)
            continue;
        if (nodes[i].OpenFails || gone_)
            return Fail(ENODEV);
        ++opens_;
        fds_[nextFd_] = static_cast<int>(i);
        return nextFd_++;
    }
    return Fail(ENOENT);
}

// Only the descriptor is dropped: streaming, buffers and mappings stay as they are.
int FakeV4L2::Close(int fd)
{
    std::lock_guard l(lock_);
    return fds_.erase(fd) ? 0 : Fail(EBADF);
}

// The offset is the cookie QUERYBUF hands out (index * 4096), and the length must equal that
// buffer's size exactly. The buffer's own storage is returned, so what DQBUF writes shows up in
// the caller's mapping. Mapping the same buffer twice leaves one entry in mapped_.
void* FakeV4L2::Mmap(std::size_t length, int, int, int fd, off_t offset)
{
    std::lock_guard l(lock_);
    // Offset 8192 selects buffer 2.
    std::size_t index = static_cast<std::size_t>(offset) / 4096;
    if (!fds_.count(fd) || index >= buffers_.size() || length != buffers_[index].size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* p = buffers_[index].data();
    mapped_[p] = length;
    return p;
}

// The length is ignored; only an address that Mmap returned and that is still mapped succeeds.
int FakeV4L2::Munmap(void* addr, std::size_t)
{
    std::lock_guard l(lock_);
    return mapped_.erase(addr) ? 0 : Fail(EINVAL);
}

// Only fds[0] is examined and the count is ignored. Scripted errors win over an unplugged device,
// which wins over readiness.
int FakeV4L2::Poll(pollfd* fds, nfds_t, int timeoutMs)
{
    {
        // The lock covers only the decision; the sleep below runs without it, so other threads'
        // calls can proceed meanwhile.
        std::lock_guard l(lock_);
        if (!pollErrors_.empty()) {
            int e = pollErrors_.front();
            pollErrors_.pop_front();
            return Fail(e);
        }
        if (gone_) {
            fds[0].revents = POLLERR | POLLHUP;
            return 1;
        }
        // Readiness is the same test that lets DQBUF succeed, so POLLIN promises a frame unless a
        // scripted DQBUF error is waiting.
        if (streaming_ && !queued_.empty() && (!scripted_ || !script_.empty())) {
            fds[0].revents = POLLIN;
        } else {
            fds[0].revents = 0;
        }
    }
    // A frame every 2 ms; nothing ready waits a little of the time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(fds[0].revents ? 2 : std::min(timeoutMs, 10)));
    return fds[0].revents ? 1 : 0;
}

// The requested code is kept if the node lists it, otherwise the first listed format is used, so a
// node needs at least one format.
void FakeV4L2::Negotiate(Node& n, v4l2_pix_format& pix) const
{
    const Format* f = nullptr;
    for (const auto& candidate : n.Formats)
        if (candidate.Code == pix.pixelformat)
            f = &candidate;
    if (f == nullptr)
        f = &n.Formats.front();
    pix.pixelformat = f->Code;
    if (!f->Sizes.empty()) {
        // the largest size not above the request, else the smallest
        const Size* best = &f->Sizes.front();
        // Sizes are taken in list order: the last one that fits both dimensions wins, which is the
        // largest when the list ascends. A request of 800 x 600 against 320x240 and 640x480 gets
        // 640x480; a request of 200 x 100 fits none and keeps the first. A stepwise entry clamps
        // the request into its range and ends the search, ignoring its step of 16.
        for (const auto& s : f->Sizes) {
            if (s.MaxWidth) {
                pix.width = std::clamp(pix.width, s.Width, s.MaxWidth);
                pix.height = std::clamp(pix.height, s.Height, s.MaxHeight);
                best = nullptr;
                break;
            }
            if (s.Width <= pix.width && s.Height <= pix.height)
                best = &s;
        }
        if (best) {
            pix.width = best->Width;
            pix.height = best->Height;
        }
    } else {
        // A format without sizes keeps the node's current size.
        pix.width = n.Width;
        pix.height = n.Height;
    }
    // A compressed frame gets two bytes a pixel of room (640 x 480 gives 614400), the 8-bit
    // formats one byte a pixel, and any other code two bytes a pixel.
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: // compressed: no rows, room for the largest frame
        pix.bytesperline = 0;
        pix.sizeimage = pix.width * pix.height * 2;
        break;
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8:
        pix.bytesperline = pix.width;
        pix.sizeimage = pix.bytesperline * pix.height;
        break;
    default:
        pix.bytesperline = pix.width * 2;
        pix.sizeimage = pix.bytesperline * pix.height;
    }
    pix.field = V4L2_FIELD_NONE;
    pix.colorspace = n.Colorspace;
    // With ExtendedFields off, priv stays 0, so the encoding and range written below carry no
    // meaning for a reader.
    pix.priv = n.ExtendedFields ? V4L2_PIX_FMT_PRIV_MAGIC : 0;
    pix.ycbcr_enc = n.ExtendedFields ? n.YcbcrEnc : std::uint32_t(V4L2_YCBCR_ENC_709); // garbage when undefined
    pix.quantization = n.ExtendedFields ? n.Quantization : std::uint32_t(V4L2_QUANTIZATION_FULL_RANGE);
}

// Checks run in this order: scripted interruption, unknown descriptor, unplugged device. The hook
// sees only successful answers and runs with lock_ held, so it must not call back into the fake,
// whose mutex does not allow re-entry.
int FakeV4L2::Ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard l(lock_);
    if (interrupts_ > 0) {
        --interrupts_;
        return Fail(EINTR);
    }
    auto it = fds_.find(fd);
    if (it == fds_.end())
        return Fail(EBADF);
    if (gone_)
        return Fail(ENODEV);
    const int result = DoIoctl(nodes[it->second], request, arg);
    if (result == 0 && AnswerHook)
        AnswerHook(request, arg);
    return result;
}

int FakeV4L2::DoIoctl(Node& n, unsigned long request, void* arg)
{
    switch (request) {
    // The capabilities word carries V4L2_CAP_DEVICE_CAPS, so the caller is told to read
    // device_caps.
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        *cap = {};
        CopyName(cap->card, sizeof cap->card, n.Card);
        cap->device_caps = n.Caps;
        cap->capabilities = n.Caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    // Only the pixel format is filled; the description and flags stay as the caller left them.
    case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        if (d->index >= n.Formats.size())
            return Fail(EINVAL);
        d->pixelformat = n.Formats[d->index].Code;
        return 0;
    }
    // A format that is not listed gives EINVAL; a listed one without sizes gives ENOTTY, as a
    // driver without size enumeration does.
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        for (const auto& f : n.Formats) {
            if (f.Code != s->pixel_format)
                continue;
            if (f.Sizes.empty())
                return Fail(ENOTTY);
            if (s->index >= f.Sizes.size())
                return Fail(EINVAL);
            const Size& z = f.Sizes[s->index];
            if (z.MaxWidth) {
                s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                s->stepwise = {z.Width, z.MaxWidth, 16, z.Height, z.MaxHeight, 16};
            } else {
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete = {z.Width, z.Height};
            }
            return 0;
        }
        return Fail(EINVAL);
    }
    // The node's stored state goes through Negotiate, so line length and image size are derived
    // and never stored.
    case VIDIOC_G_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        f->fmt.pix = {};
        f->fmt.pix.width = n.Width;
        f->fmt.pix.height = n.Height;
        f->fmt.pix.pixelformat = n.PixelFormat;
        Negotiate(n, f->fmt.pix);
        return 0;
    }
    // Refused while streaming or while buffers exist; REQBUFS with a count of 0 frees them. The
    // request is adjusted in place and the result becomes the node's state.
    case VIDIOC_S_FMT: {
        if (streaming_ || !buffers_.empty())
            return Fail(EBUSY);
        auto* f = static_cast<v4l2_format*>(arg);
        Negotiate(n, f->fmt.pix);
        n.Width = f->fmt.pix.width;
        n.Height = f->fmt.pix.height;
        n.PixelFormat = f->fmt.pix.pixelformat;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto* in = static_cast<v4l2_input*>(arg);
        if (in->index >= n.Inputs.size())
            return Fail(EINVAL);
        CopyName(in->name, sizeof in->name, n.Inputs[in->index]);
        return 0;
    }
    case VIDIOC_G_INPUT:
        if (n.Inputs.empty())
            return Fail(ENOTTY);
        *static_cast<int*>(arg) = n.Input;
        return 0;
    // The index is checked before the streaming state, so a bad index while streaming gives
    // EINVAL, not EBUSY.
    case VIDIOC_S_INPUT: {
        int i = *static_cast<int*>(arg);
        if (i < 0 || i >= static_cast<int>(n.Inputs.size()))
            return Fail(EINVAL);
        if (streaming_)
            return Fail(EBUSY);
        n.Input = i;
        return 0;
    }
    // With the NEXT flag the first control in list order whose id is larger wins, and id 0 with
    // the flag gives the first control. Each control is enumerated once only when the list's ids
    // ascend; otherwise a walk skips some.
    case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        bool next = q->id & V4L2_CTRL_FLAG_NEXT_CTRL;
        std::uint32_t id = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        for (const auto& c : n.Controls) {
            if (next ? c.Query.id > id : c.Query.id == id) {
                *q = c.Query;
                return 0;
            }
        }
        return Fail(EINVAL);
    }
    // Menu indexes missing from the map fail with EINVAL, as gaps in a real menu do.
    case VIDIOC_QUERYMENU: {
        auto* m = static_cast<v4l2_querymenu*>(arg);
        for (const auto& c : n.Controls) {
            if (c.Query.id != m->id)
                continue;
            auto it = c.Menu.find(m->index);
            if (it == c.Menu.end())
                return Fail(EINVAL);
            CopyName(m->name, sizeof m->name, it->second);
            return 0;
        }
        return Fail(EINVAL);
    }
    // Setting checks only minimum and maximum (ERANGE); the step is not enforced.
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
        auto* v = static_cast<v4l2_control*>(arg);
        for (auto& c : n.Controls) {
            if (c.Query.id != v->id)
                continue;
            if (request == VIDIOC_G_CTRL) {
                v->value = c.Value;
                return 0;
            }
            if (v->value < c.Query.minimum || v->value > c.Query.maximum)
                return Fail(ERANGE);
            c.Value = v->value;
            return 0;
        }
        return Fail(EINVAL);
    }
    // Refused while streaming or while any buffer is mapped. Sizes come from the node's negotiated
    // format rounded up to whole 4096-byte pages: 320 x 240 YUYV needs 153600 bytes, 37.5 pages,
    // so each buffer gets 155648. The requested count is granted as is.
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (streaming_ || !mapped_.empty())
            return Fail(EBUSY);
        buffers_.clear();
        queued_.clear();
        v4l2_pix_format pix{};
        pix.width = n.Width;
        pix.height = n.Height;
        pix.pixelformat = n.PixelFormat;
        Negotiate(n, pix);
        sizeImage_ = pix.sizeimage;
        for (std::uint32_t i = 0; i < r->count; ++i)
            buffers_.emplace_back((sizeImage_ + 4095) / 4096 * 4096);
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers_.size())
            return Fail(EINVAL);
        b->length = static_cast<std::uint32_t>(buffers_[b->index].size());
        b->m.offset = b->index * 4096;
        return 0;
    }
    // Neither mapping nor duplicates are checked; an index queued twice is handed out twice.
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers_.size())
            return Fail(EINVAL);
        queued_.push_back(b->index);
        return 0;
    }
    // Buffers come back in the order they were queued. dequeued_ counts only frames actually
    // handed out.
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (!dqbufErrors_.empty()) {
            int e = dqbufErrors_.front();
            dqbufErrors_.pop_front();
            return Fail(e);
        }
        if (!streaming_ || queued_.empty() || (scripted_ && script_.empty()))
            return Fail(EAGAIN);
        b->index = queued_.front();
        queued_.pop_front();
        long number = ++dequeued_;
        auto& data = buffers_[b->index];
        b->flags = 0;
        if (scripted_) {
            const auto& frame = script_.front();
            // A frame larger than the buffer is cut to it; bytesused reports what was copied.
            const std::size_t n = std::min(frame.size(), data.size());
            std::copy_n(frame.begin(), n, data.begin());
            b->bytesused = static_cast<std::uint32_t>(n);
            script_.pop_front();
            return 0;
        }
        // YUYV: luma = frame number (mod 200) + 16, chroma neutral
        for (std::size_t i = 0; i + 1 < sizeImage_; i += 2) {
            // Frame 1 has luma 17 and frame 200 wraps back to 16. The fill covers sizeImage_
            // whatever the format, which fits because each buffer is at least that large.
            data[i] = static_cast<std::uint8_t>(16 + number % 200);
            data[i + 1] = 128;
        }
        b->bytesused = sizeImage_;
        if (shortFrames_ > 0) {
            --shortFrames_;
            // Half the image: a 614400-byte frame reports 307200.
            b->bytesused = sizeImage_ / 2;
        }
        return 0;
    }
    // Only the current pixel format's interval counts; a numerator of 0 means none, so the call
    // fails as on a driver without frame timing.
    case VIDIOC_G_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        for (const auto& f : n.Formats) {
            if (f.Code != n.PixelFormat || f.Interval.numerator == 0)
                continue;
            p->parm.capture = {};
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe = f.Interval;
            return 0;
        }
        return Fail(ENOTTY);
    }
    // STREAMOFF leaves the buffers allocated but empties the queue, so each buffer must be queued
    // again before frames flow after a restart.
    case VIDIOC_STREAMON:
        if (buffers_.empty())
            return Fail(EINVAL);
        streaming_ = true;
        return 0;
    case VIDIOC_STREAMOFF:
        streaming_ = false;
        queued_.clear();
        return 0;
    default:
        return Fail(ENOTTY);
    }
}

} // namespace lumora::capture::test
