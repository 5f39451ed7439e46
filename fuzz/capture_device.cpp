// The capture layer's handling of arbitrary device answers, through the
// scripted driver: a node whose formats, sizes, inputs and controls come from
// the input, and whose every answer (format and size enumeration, formats,
// buffer counts and sizes, dequeued buffers, frame bytes) the input may set. The layer
// connects, lists, sets a format, streams a few frames and disconnects.
#include "FakeV4L2.h"
#include "FuzzInput.h"

#include "platform/capture/V4L2Capture.h"

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <thread>

using lumora::capture::test::FakeV4L2;

namespace {

constexpr std::uint32_t Codes[] = {V4L2_PIX_FMT_YUYV,    V4L2_PIX_FMT_MJPEG,   V4L2_PIX_FMT_GREY,   V4L2_PIX_FMT_RGB24,
                                   V4L2_PIX_FMT_BGR24,   V4L2_PIX_FMT_UYVY,    V4L2_PIX_FMT_NV12,   V4L2_PIX_FMT_YUV420,
                                   V4L2_PIX_FMT_SBGGR8,  V4L2_PIX_FMT_SRGGB16, V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_BGR32,
                                   V4L2_PIX_FMT_NV21,    V4L2_PIX_FMT_YVYU,    V4L2_PIX_FMT_JPEG,   V4L2_PIX_FMT_SGRBG8};

// The driver's own sizes stay small: it allocates real buffers for them.
std::uint32_t Side(fuzz::Input& in)
{
    return 1 + in.U16() % 640;
}

FakeV4L2::Node MakeNode(fuzz::Input& in)
{
    FakeV4L2::Node node;
    node.Path = "/dev/video0";
    node.Card = "Fuzz";
    const int formats = 1 + in.U8() % 4;
    for (int f = 0; f < formats; ++f) {
        const std::uint8_t c = in.U8();
        FakeV4L2::Format format{c < 32 ? Codes[c % 16] : in.U32(), {}};
        const int sizes = in.U8() % 4;
        for (int s = 0; s < sizes; ++s) {
            FakeV4L2::Size size{Side(in), Side(in)};
            if (in.U8() & 1) {
                size.MaxWidth = std::max(size.Width, Side(in));
                size.MaxHeight = std::max(size.Height, Side(in));
            }
            format.Sizes.push_back(size);
        }
        node.Formats.push_back(format);
    }
    node.Width = Side(in);
    node.Height = Side(in);
    for (int i = in.U8() % 3; i > 0; --i)
        node.Inputs.push_back("Input " + std::to_string(i));
    for (int i = in.U8() % 3; i > 0; --i) {
        FakeV4L2::Control control{};
        const std::uint8_t* raw = nullptr;
        const std::size_t got = in.Take(sizeof control.Query, raw);
        std::memcpy(&control.Query, raw, got);
        control.Query.id = V4L2_CID_BASE + std::uint32_t(i);
        control.Query.flags &= ~V4L2_CTRL_FLAG_NEXT_CTRL;
        control.Menu = {{0, "A"}, {2, "B"}};
        node.Controls.push_back(control);
    }
    return node;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    FakeV4L2 driver;
    driver.nodes = {MakeNode(in)};
    const int width = in.U16(), height = in.U16();
    const std::uint8_t pick = in.U8();
    // The frames the device hands out: none scripted (its own test frames), or these.
    std::vector<std::vector<std::uint8_t>> frames(in.U8() % 3);
    for (auto& frame : frames) {
        const std::uint8_t* bytes = nullptr;
        const std::size_t got = in.Take(in.U16(), bytes);
        frame.assign(bytes, bytes + got);
    }
    // The rest rewrites answers: per call a byte n (0: the answer stands), an
    // offset, then n % 16 bytes written into the answer at that offset.
    driver.AnswerHook = [&in](unsigned long request, void* arg) {
        const std::size_t room = _IOC_SIZE(request);
        const std::uint8_t n = in.U8();
        if (n == 0 || room == 0)
            return;
        const std::size_t at = in.U8() % room;
        const std::uint8_t* bytes = nullptr;
        const std::size_t got = in.Take(std::min<std::size_t>(n % 16, room - at), bytes);
        std::memcpy(static_cast<std::uint8_t*>(arg) + at, bytes, got);
    };

    {
        lumora::capture::V4L2Capture cap(driver);
        cap.SetEnableSampleGrabber(true);
        cap.VideoInputs();
        cap.SetVideoInput(0);
        cap.Connect();
        if (cap.Connected()) {
            std::string format;
            for (int i = 0; i < cap.VideoFormatsCount(); ++i) {
                lumora::capture::FormatLine(cap.VideoFormats(i));
                if (i == pick % cap.VideoFormatsCount())
                    format = cap.VideoFormats(i).Format;
            }
            cap.VideoInputSources();
            cap.SetVideoInputSource(cap.VideoInputSource());
            for (const lumora::capture::TControl& c : cap.Controls()) {
                std::int32_t value = 0;
                if (cap.GetControl(c.Id, value))
                    cap.SetControl(c.Id, value);
            }
            cap.SetCurrentVideoFormat(width, height, format);
            int w = 0, h = 0;
            cap.GetCurrentVideoFormat(w, h, format);
            if (!frames.empty())
                driver.ScriptFrames(frames);
            cap.Run();
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            const long want = frames.empty() ? 2 : long(frames.size());
            while (cap.Running() && driver.Dequeued() < want && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cap.Pause();
            lumora::image::TIEBitmap sample;
            cap.GetSample(sample);
        }
        cap.Disconnect();
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
