#pragma once
// A scripted V4L2 driver behind the capture layer's system-call seam: nodes with
// formats, sizes, inputs and controls; mmap buffers of real memory; frames made
// on demand (YUYV with luma = frame number) or scripted byte for byte; and
// scripted failures.
#include "platform/capture/SysIo.h"

#include <linux/videodev2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::capture::test {

class FakeV4L2 final : public SysIo {
public:
    struct Size {
        std::uint32_t Width, Height;       // discrete size, or the minimum of a range
        std::uint32_t MaxWidth = 0, MaxHeight = 0; // non-zero: a stepwise range
    };
    struct Format {
        std::uint32_t Code;
        std::vector<Size> Sizes; // empty: the driver has no size enumeration (ENOTTY)
        v4l2_fract Interval{0, 0}; // time per frame; 0/0: the driver reports none (ENOTTY)
    };
    struct Control {
        v4l2_queryctrl Query;
        std::map<std::uint32_t, std::string> Menu; // index -> text (gaps allowed)
        std::int32_t Value;
    };
    struct Node {
        std::string Path;
        std::string Card;
        std::uint32_t Caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        std::vector<Format> Formats;
        std::vector<std::string> Inputs;
        std::vector<Control> Controls;
        bool OpenFails = false;
        // What the format says of its colours; ExtendedFields false leaves the
        // encoding and range undefined (priv not set), as old drivers do.
        std::uint32_t Colorspace = V4L2_COLORSPACE_SRGB, YcbcrEnc = 0, Quantization = 0;
        bool ExtendedFields = true;
        // state
        std::uint32_t Width = 640, Height = 480, PixelFormat = V4L2_PIX_FMT_YUYV;
        int Input = 0;
    };

    std::vector<Node> nodes; // set up before use; guarded by lock_ afterwards

    // Scripted failures: the errno of the next calls of that kind.
    void FailPolls(std::vector<int> errors);
    void FailDqbufs(std::vector<int> errors);
    void InterruptNextIoctls(int count);
    // The device disappears: every further call on it fails with ENODEV, poll says POLLERR.
    void Unplug() { gone_ = true; }
    // The next frames report fewer bytes than a frame needs.
    void ShortFrames(int count);
    // From now on the stream hands out exactly these frames, in order, and then
    // none (a frame larger than a buffer is cut to it).
    void ScriptFrames(std::vector<std::vector<std::uint8_t>> frames);
    // Rewrites the answer of every call that succeeded (request, its argument),
    // so any answer a device might give can be tried. Called under the driver's lock.
    std::function<void(unsigned long request, void* arg)> AnswerHook;

    // Inspection.
    int OpenCount() const;     // opens made so far
    int OpenFds() const;       // still open
    int MappedBuffers() const; // still mapped
    long Dequeued() const { return dequeued_; }
    bool Streaming() const;
    Node& NodeAt(int i) { return nodes[i]; }

    std::vector<std::string> VideoNodes() override;
    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(std::size_t length, int prot, int flags, int fd, off_t offset) override;
    int Munmap(void* addr, std::size_t length) override;
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;

private:
    int Fail(int err);
    int DoIoctl(Node& n, unsigned long request, void* arg);
    void Negotiate(Node& n, v4l2_pix_format& pix) const;

    mutable std::mutex lock_;
    std::map<int, int> fds_; // fd -> node index
    int nextFd_ = 100;
    int opens_ = 0;
    std::deque<int> pollErrors_, dqbufErrors_;
    int interrupts_ = 0;
    int shortFrames_ = 0;
    bool scripted_ = false;
    std::deque<std::vector<std::uint8_t>> script_;
    std::atomic<bool> gone_{false};
    std::atomic<long> dequeued_{0};
    // one stream at a time
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::map<void*, std::size_t> mapped_;
    std::deque<std::uint32_t> queued_;
    bool streaming_ = false;
    std::uint32_t sizeImage_ = 0;
};

// A node named card with the usual YUYV sizes.
FakeV4L2::Node CameraNode(const std::string& path, const std::string& card);

} // namespace lumora::capture::test
