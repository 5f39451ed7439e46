// The V4L2 backend against a scripted driver.
#include "CameraFrames.h"
#include "FakeV4L2.h"
#include "common/SteadyClock.h"
#include "platform/capture/V4L2Capture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <atomic>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include <thread>

using lumora::capture::TControl;
using lumora::capture::TVideoFormat;
using lumora::capture::V4L2Capture;
using lumora::capture::test::CameraNode;
using lumora::capture::test::FakeV4L2;
using lumora::image::TIEBitmap;
using lumora::test::WaitUntil;

namespace {

// Builds the control record the scripted driver answers a control query with, using a step of 1
// and leaving every other field zero.
v4l2_queryctrl Query(std::uint32_t id, const char* name, std::uint32_t type, int min, int max, int def,
                     std::uint32_t flags = 0)
{
    v4l2_queryctrl q{};
    q.id = id;
    std::strncpy(reinterpret_cast<char*>(q.name), name, sizeof q.name);
    q.type = type;
    q.minimum = min;
    q.maximum = max;
    q.step = 1;
    q.default_value = def;
    q.flags = flags;
    return q;
}

// A connected capture on one camera node.
struct Connected {
    // Declared before cap, so the driver is built before the capture that is given it and
    // destroyed after it.
    FakeV4L2 driver;
    V4L2Capture cap{driver};
    explicit Connected(FakeV4L2::Node node = CameraNode("/dev/video0", "Cam"))
    {
        // The node list is in place before the selection and Connect, and index 0 names its only
        // entry.
        driver.nodes = {std::move(node)};
        cap.SetVideoInput(0);
        cap.Connect();
    }
};

} // namespace

// Of five nodes, only the two that can be opened and that both capture and stream should be
// offered.
TEST(V4L2CaptureTest, ListsStreamingCaptureNodesByCardNameOnce)
{
    FakeV4L2 driver;
    auto output = CameraNode("/dev/video1", "Out");
    // An output-only node is no capture device, so it is left out.
    output.Caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
    auto noStreaming = CameraNode("/dev/video3", "ReadOnly");
    // This node captures, but it offers read/write only and no streaming, so it is left out too.
    noStreaming.Caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
    auto broken = CameraNode("/dev/video4", "Broken");
    // A node that fails to open is skipped, and the rest of the listing goes on.
    broken.OpenFails = true;
    driver.nodes = {CameraNode("/dev/video0", "Cam A"), output, CameraNode("/dev/video2", "Cam B"), noStreaming,
                    broken};
    V4L2Capture cap(driver);
    EXPECT_EQ(cap.VideoInputs(), (std::vector<std::string>{"Cam A", "Cam B"}));
    // A second call must open no node, so the name list is built on the first call and kept.
    int opens = driver.OpenCount();
    EXPECT_EQ(cap.VideoInputs().size(), 2u);
    EXPECT_EQ(driver.OpenCount(), opens) << "the list is built once";
    // Every node opened while listing has been closed again.
    EXPECT_EQ(driver.OpenFds(), 0);
}

TEST(V4L2CaptureTest, SelectionTakesTheFirstDeviceOfTheNameAndNegativeSelectsNone)
{
    FakeV4L2 driver;
    // Both nodes share a card name, but the second has different inputs, so the input list shows
    // which node was opened.
    driver.nodes = {CameraNode("/dev/video0", "Same"), CameraNode("/dev/video1", "Same")};
    driver.nodes[1].Inputs = {"Other A", "Other B"};
    V4L2Capture cap(driver);
    // Index 1 names the second node, yet connecting looks the name up and opens the first node
    // that carries it, so video0's default input appears.
    cap.SetVideoInput(1);
    cap.Connect();
    ASSERT_TRUE(cap.Connected());
    EXPECT_EQ(cap.VideoInputSources(), (std::vector<std::string>{"Camera 1"})) << "first node of that name";
    cap.Disconnect();
    EXPECT_FALSE(cap.Connected());
    cap.Disconnect(); // harmless without a device

    // A negative index selects no device: Connect and Run then do nothing, and no descriptor stays
    // open.
    cap.SetVideoInput(-1);
    cap.Connect();
    EXPECT_FALSE(cap.Connected());
    cap.Run(); // nothing without a device
    EXPECT_FALSE(cap.Running());
    EXPECT_EQ(driver.OpenFds(), 0);
}

TEST(V4L2CaptureTest, FormatEntriesFromFormatAndSizeEnumeration)
{
    auto node = CameraNode("/dev/video0", "Cam");
    // YUYV gives two discrete sizes and MJPEG one range from 160x120 to 1920x1080. GREY lists no
    // sizes and falls back to the node's current 352x288, so the total is 2 + 1 + 1 = 4 entries.
    node.Formats = {{V4L2_PIX_FMT_YUYV, {{640, 480}, {1280, 720}}},
                    {V4L2_PIX_FMT_MJPEG, {{160, 120, 1920, 1080}}},
                    {V4L2_PIX_FMT_GREY, {}}};
    node.Width = 352;
    node.Height = 288;
    node.PixelFormat = V4L2_PIX_FMT_GREY;
    Connected c(node);
    ASSERT_EQ(c.cap.VideoFormatsCount(), 4);
    std::vector<std::string> lines;
    for (int i = 0; i < c.cap.VideoFormatsCount(); ++i)
        lines.push_back(lumora::capture::FormatLine(c.cap.VideoFormats(i)));
    EXPECT_EQ(lines, (std::vector<std::string>{"YUYV 640x480 to 640x480", "YUYV 1280x720 to 1280x720",
                                               "MJPG 160x120 to 1920x1080", "GREY 352x288 to 352x288"}));
    // Index 7 lies past the four entries and yields a default-built format.
    EXPECT_EQ(c.cap.VideoFormats(7), TVideoFormat{}) << "out of range gives an empty entry";
    c.cap.Disconnect();
    // Disconnect empties the format list.
    EXPECT_EQ(c.cap.VideoFormatsCount(), 0);
}

TEST(V4L2CaptureTest, SettingAFormatKeepsThePixelFormatUnlessItCannotBeConverted)
{
    auto node = CameraNode("/dev/video0", "Cam");
    // H264 is listed first. Only MJPEG reports a frame interval, 1001/30000 s.
    node.Formats = {{V4L2_PIX_FMT_H264, {{640, 480}, {1280, 720}}},
                    {V4L2_PIX_FMT_MJPEG, {{640, 480}, {1280, 720}}, {1001, 30000}},
                    {V4L2_PIX_FMT_YUYV, {{640, 480}, {1280, 720}}}};
    node.PixelFormat = V4L2_PIX_FMT_YUYV;
    Connected c(node);
    // With an empty name the current pixel format, YUYV, is kept and only the size changes.
    c.cap.SetCurrentVideoFormat(1280, 720, "");
    int w = 0, h = 0;
    std::string name;
    c.cap.GetCurrentVideoFormat(w, h, name);
    EXPECT_EQ(std::make_tuple(w, h, name), std::make_tuple(1280, 720, std::string("YUYV")));
    EXPECT_FALSE(c.cap.CurrentFrameRate().Known()) << "the driver reports no rate for YUYV";

    c.cap.SetCurrentVideoFormat(0, 720, ""); // a zero size changes nothing
    c.cap.SetCurrentVideoFormat(640, 480, "YUYV");
    c.cap.SetCurrentVideoFormat(1280, 720, "H264"); // not decoded: the device's first format that is
    c.cap.GetCurrentVideoFormat(w, h, name);
    // H264 cannot be converted, so the first convertible format in the device's order, MJPEG, is
    // taken at the requested size.
    EXPECT_EQ(std::make_tuple(w, h, name), std::make_tuple(1280, 720, std::string("MJPG")));
    // An interval of 1001/30000 s is reported as the rate 30000/1001, about 29.97 frames per
    // second.
    EXPECT_EQ(c.cap.CurrentFrameRate(), (lumora::capture::TFrameRate{30000, 1001}));
}

TEST(V4L2CaptureTest, InputSourcesAreListedAndRoutedOnlyWhileConnected)
{
    auto node = CameraNode("/dev/video0", "Cam");
    node.Inputs = {"Composite", "S-Video", "Tuner"};
    Connected c(node);
    EXPECT_EQ(c.cap.VideoInputSources(), (std::vector<std::string>{"Composite", "S-Video", "Tuner"}));
    EXPECT_EQ(c.cap.VideoInputSource(), 0);
    // While connected, the choice reaches the driver and is read back.
    c.cap.SetVideoInputSource(2);
    EXPECT_EQ(c.cap.VideoInputSource(), 2);
    c.cap.Disconnect();
    // After Disconnect the driver still holds input 2 from before, and the capture reports index 0
    // again.
    c.cap.SetVideoInputSource(1);
    EXPECT_EQ(c.driver.NodeAt(0).Input, 2) << "no routing without a device";
    EXPECT_EQ(c.cap.VideoInputSource(), 0);

    auto bare = CameraNode("/dev/video0", "Cam");
    // A node with no inputs gives an empty list and index 0, not a failure.
    bare.Inputs.clear();
    Connected none(bare);
    EXPECT_TRUE(none.cap.VideoInputSources().empty());
    EXPECT_EQ(none.cap.VideoInputSource(), 0);
}

TEST(V4L2CaptureTest, ControlsAreListedWithMenusAndChangeLive)
{
    auto node = CameraNode("/dev/video0", "Cam");
    // Among five driver entries, the class marker and the disabled Contrast must be filtered out.
    // The menu leaves index 2 empty between 1 and 3.
    node.Controls = {
        {Query(V4L2_CID_USER_CLASS, "User Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0), {}, 0},
        {Query(V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, 0, 255, 128), {}, 128},
        {Query(V4L2_CID_CONTRAST, "Contrast", V4L2_CTRL_TYPE_INTEGER, 0, 255, 128, V4L2_CTRL_FLAG_DISABLED), {}, 0},
        {Query(V4L2_CID_HFLIP, "Horizontal Flip", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 0), {}, 0},
        {Query(V4L2_CID_POWER_LINE_FREQUENCY, "Power Line", V4L2_CTRL_TYPE_MENU, 0, 3, 1),
         {{0, "Disabled"}, {1, "50 Hz"}, {3, "Auto"}},
         1},
    };
    Connected c(node);
    auto controls = c.cap.Controls();
    ASSERT_EQ(controls.size(), 3u) << "classes and disabled controls are not offered";
    EXPECT_EQ(controls[0].Name, "Brightness");
    EXPECT_EQ(controls[0].Type, TControl::Kind::Integer);
    EXPECT_EQ(controls[0].Maximum, 255);
    EXPECT_EQ(controls[1].Type, TControl::Kind::Boolean);
    EXPECT_EQ(controls[2].Type, TControl::Kind::Menu);
    // Menu items keep the driver's own indices, so the empty index 2 shows as a jump from 1 to 3.
    EXPECT_EQ(controls[2].MenuItems,
              (std::vector<std::pair<std::int32_t, std::string>>{{0, "Disabled"}, {1, "50 Hz"}, {3, "Auto"}}));

    EXPECT_TRUE(c.cap.SetControl(V4L2_CID_BRIGHTNESS, 200));
    std::int32_t v = 0;
    EXPECT_TRUE(c.cap.GetControl(V4L2_CID_BRIGHTNESS, v));
    EXPECT_EQ(v, 200);
    // 900 is above the maximum of 255, and the driver's refusal comes back as false. The value
    // read afterwards stays 200.
    EXPECT_FALSE(c.cap.SetControl(V4L2_CID_BRIGHTNESS, 900)) << "the driver's refusal is returned";
    // The next three driver calls fail with EINTR, so GetControl only succeeds by retrying until
    // the fourth attempt.
    c.driver.InterruptNextIoctls(3);
    EXPECT_TRUE(c.cap.GetControl(V4L2_CID_BRIGHTNESS, v)) << "interrupted calls are retried";
    EXPECT_EQ(v, 200);
}

TEST(V4L2CaptureTest, AMenuAnnouncingAHugeRangeIsAskedABoundedNumberOfIndices)
{
    // Two items in a range of two billion indices, all the others gaps.
    auto node = CameraNode("/dev/video0", "Cam");
    // A maximum of INT32_MAX would mean over two billion queries if every index were asked one by
    // one. The listing must still finish and return both real items, in index order.
    node.Controls = {{Query(V4L2_CID_POWER_LINE_FREQUENCY, "Power Line", V4L2_CTRL_TYPE_MENU, 0, INT32_MAX, 0),
                      {{0, "A"}, {2, "B"}}, 0}};
    Connected c(node);
    const auto controls = c.cap.Controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].MenuItems, (std::vector<std::pair<std::int32_t, std::string>>{{0, "A"}, {2, "B"}}));
}

TEST(V4L2CaptureTest, FramesArriveAsBgrOfTheSetSizeThroughInterruptionsAndShortFrames)
{
    Connected c;
    c.cap.SetCurrentVideoFormat(320, 240, "");
    int notices = 0;
    TIEBitmap frame;
    c.cap.SetEnableSampleGrabber(true);
    c.cap.OnNewFrame = [&] {
        if (c.cap.GetSample(frame))
            ++notices;
    };
    // Polls fail with EINTR, EINTR, EAGAIN, dequeues with EAGAIN, EINTR, EAGAIN, and three frames
    // arrive short. None of this may reach OnError, and ten frames must still be delivered.
    c.driver.FailPolls({EINTR, EINTR, EAGAIN});
    c.driver.FailDqbufs({EAGAIN, EINTR, EAGAIN});
    c.driver.ShortFrames(3);
    std::string error;
    c.cap.OnError = [&](const std::string& e) { error = e; };
    c.cap.Run();
    ASSERT_TRUE(c.cap.Running());
    ASSERT_TRUE(WaitUntil([&] { return notices >= 10; }));
    EXPECT_EQ(frame.Width(), 320);
    EXPECT_EQ(frame.Height(), 240);
    // Whatever the camera sends, the delivered picture is 3 bytes per pixel: 320 x 240 x 3 =
    // 230,400 bytes.
    ASSERT_EQ(frame.PixelFormat(), lumora::image::TIEPixelFormat::ie24RGB);
    ASSERT_EQ(frame.ByteSize(), 320u * 240 * 3);
    // neutral chroma: a grey picture
    EXPECT_NEAR(frame.Bits()[0], frame.Bits()[1], 2);
    EXPECT_NEAR(frame.Bits()[1], frame.Bits()[2], 2);
    EXPECT_TRUE(error.empty()) << error;

    c.cap.Pause();
    EXPECT_FALSE(c.cap.Running());
    // Pause releases every mapped buffer, so the Run that follows must set streaming up again.
    EXPECT_EQ(c.driver.MappedBuffers(), 0);
    c.cap.Run(); // runs again after a pause
    int before = notices;
    ASSERT_TRUE(WaitUntil([&] { return notices >= before + 3; }));
    c.cap.Disconnect();
    // Disconnect leaves no mapping, no open descriptor and no active stream behind.
    EXPECT_EQ(c.driver.MappedBuffers(), 0);
    EXPECT_EQ(c.driver.OpenFds(), 0);
    EXPECT_FALSE(c.driver.Streaming());
}

namespace {

// Colours are compared in B, G, R order, and a tolerance of 3 per channel absorbs rounding in the
// conversion.
bool Near(const std::vector<int>& colour, int b, int g, int r)
{
    return std::abs(colour[0] - b) <= 3 && std::abs(colour[1] - g) <= 3 && std::abs(colour[2] - r) <= 3;
}

// Streams a scripted sequence in one format and returns the colours of the
// frames that reached the window (B, G, R of pixel (5, 5)), in order. Frames
// that come in while one is being processed leave no notice of their own: the
// newest then waits to be taken, so the last frame of the script (the colour
// isLast accepts) is looked for both ways until it has arrived.
std::vector<std::vector<int>> StreamScript(std::uint32_t format, std::vector<std::vector<std::uint8_t>> script,
                                           std::string& error,
                                           const std::function<bool(const std::vector<int>&)>& isLast,
                                           FakeV4L2::Node node = CameraNode("/dev/video0", "Cam"))
{
    // Only 64x48 is offered in the one format, so the stream runs at that size without a
    // SetCurrentVideoFormat call.
    node.Formats = {{format, {{64, 48}}}};
    node.PixelFormat = format;
    Connected c(node);
    // The script length is read before the script is moved into the driver.
    const long count = static_cast<long>(script.size());
    c.driver.ScriptFrames(std::move(script));
    std::vector<std::vector<int>> colours;
    TIEBitmap frame;
    c.cap.SetEnableSampleGrabber(true);
    auto take = [&] {
        if (!c.cap.GetSample(frame))
            return;
        EXPECT_EQ(frame.Width(), 64);
        EXPECT_EQ(frame.Height(), 48);
        // Pixel (5, 5) starts 5 x 3 = 15 bytes into row 5, since each pixel takes three bytes.
        const std::uint8_t* p = frame.Scanline(5) + 15;
        colours.push_back({p[0], p[1], p[2]});
    };
    c.cap.OnNewFrame = take;
    c.cap.OnError = [&](const std::string& e) { error = e; };
    c.cap.Run();
    EXPECT_TRUE(c.cap.Running());
    // First every scripted frame must have left the driver. Then the loop polls through take
    // directly, because the last frame may never get a notice of its own.
    EXPECT_TRUE(WaitUntil([&] { return c.driver.Dequeued() >= count; }));
    EXPECT_TRUE(WaitUntil([&] {
        take();
        return !colours.empty() && isLast(colours.back());
    })) << "the last frame arrives";
    c.cap.Disconnect();
    return colours;
}

} // namespace

TEST(V4L2CaptureTest, MotionJpegStreamsDropDamagedFramesAndGoOn)
{
    using lumora::capture::test::JpegFrame;
    // Both frames are 64x48, and their colours are given in the same B, G, R order Near checks.
    const auto first = JpegFrame(64, 48, 200, 60, 20), last = JpegFrame(64, 48, 20, 90, 230);
    std::string error;
    // The script is a good frame, the same frame cut to 300 bytes, a frame 80 pixels wide, and the
    // last colour without Huffman tables. Only the first and last colours may reach the window,
    // and no error may be raised.
    const auto colours = StreamScript(V4L2_PIX_FMT_MJPEG,
                                      {first, std::vector<std::uint8_t>(first.begin(), first.begin() + 300),
                                       JpegFrame(80, 48, 0, 0, 0), lumora::capture::test::WithoutHuffmanTables(last)},
                                      error, [](const auto& c) { return Near(c, 20, 90, 230); });
    EXPECT_TRUE(error.empty()) << error;
    ASSERT_FALSE(colours.empty());
    for (const auto& c : colours)
        EXPECT_TRUE(Near(c, 200, 60, 20) || Near(c, 20, 90, 230)) << c[0] << " " << c[1] << " " << c[2];
    EXPECT_TRUE(Near(colours.back(), 20, 90, 230)) << "the frame without tables after the bad ones";
}

TEST(V4L2CaptureTest, BayerStreamsArriveInTheirColours)
{
    std::string error;
    // Two GRBG mosaics with swapped blue and red ends; only the second one is accepted as the last
    // frame.
    const auto colours = StreamScript(V4L2_PIX_FMT_SGRBG8,
                                      {lumora::capture::test::BayerFrame("GRBG", 64, 48, 1, 10, 120, 240),
                                       lumora::capture::test::BayerFrame("GRBG", 64, 48, 1, 240, 120, 10)},
                                      error, [](const auto& c) { return Near(c, 240, 120, 10); });
    EXPECT_TRUE(error.empty()) << error;
    ASSERT_FALSE(colours.empty());
    EXPECT_TRUE(Near(colours.back(), 240, 120, 10)) << colours.back()[0] << " " << colours.back()[2];
}

TEST(V4L2CaptureTest, YuvStreamsAreConvertedWithTheEncodingAndRangeOfTheFormat)
{
    // Green 0/191/0 as each coding writes it, in YUYV (Y, Cb, Y, Cr).
    const struct {
        const char* name;
        std::uint32_t colorspace, encoding, quantization;
        bool extended;
        std::vector<std::uint8_t> pixels;
    } cases[] = {
        {"Rec.709 with its defaults", V4L2_COLORSPACE_REC709, 0, 0, true, {133, 63, 133, 52}},
        {"Rec.709 full range", V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_FULL_RANGE, true,
         {137, 54, 137, 41}},
        {"sRGB: BT.601 limited", V4L2_COLORSPACE_SRGB, 0, 0, true, {112, 72, 112, 58}},
        {"encoding and range of a driver without extended fields are not read", V4L2_COLORSPACE_SRGB,
         V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_FULL_RANGE, false, {112, 72, 112, 58}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = CameraNode("/dev/video0", "Cam");
        node.Colorspace = c.colorspace;
        node.YcbcrEnc = c.encoding;
        node.Quantization = c.quantization;
        // Without extended fields, the encoding and range the node sets are not read, so the bytes
        // decode with sRGB's BT.601 limited defaults, matching the third case.
        node.ExtendedFields = c.extended;
        std::vector<std::uint8_t> frame;
        // Each 4-byte group covers two pixels, so 64 x 48 / 2 = 1536 copies make the 6,144-byte
        // YUYV frame.
        for (int i = 0; i < 64 * 48 / 2; ++i)
            frame.insert(frame.end(), c.pixels.begin(), c.pixels.end());
        std::string error;
        const auto green = [](const std::vector<int>& c) {
            return std::abs(c[0]) <= 4 && std::abs(c[1] - 191) <= 4 && std::abs(c[2]) <= 4;
        };
        const auto colours = StreamScript(V4L2_PIX_FMT_YUYV, {frame}, error, green, node);
        EXPECT_TRUE(error.empty()) << error;
        ASSERT_FALSE(colours.empty());
        EXPECT_TRUE(green(colours.back())) << colours.back()[0] << " " << colours.back()[1] << " " << colours.back()[2];
    }
}

// A frame's capture time is the driver's stamp where it is on the monotonic
// clock and plausible; otherwise when the frame was taken from the driver.
TEST(V4L2CaptureTest, FramesCarryTheDriversMonotonicStampElseWhenTheyWereTaken)
{
    constexpr std::uint32_t Monotonic = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, Copied = V4L2_BUF_FLAG_TIMESTAMP_COPY;
    const struct {
        const char* name;
        std::uint32_t flags;
        std::int64_t ageUs; // the stamp, this long before the dequeue
        bool zero = false;  // a stamp of 0
        // Whether the frame's capture time must equal the driver's stamp exactly.
        bool used;
        bool huge = false;  // seconds beyond any clock
    } cases[] = {
        {"monotonic", Monotonic, 30'000, false, true},
        {"unknown clock", 0, 30'000, false, false},
        {"copied from the output", Copied, 30'000, false, false},
        {"monotonic but zero", Monotonic, 0, true, false},
        {"monotonic from the future", Monotonic, -1'000'000, false, false},
        {"monotonic ten seconds old", Monotonic, 10'000'000, false, false},
        {"monotonic with seconds beyond any clock", Monotonic, 0, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = CameraNode("/dev/video0", "Cam");
        node.Formats = {{V4L2_PIX_FMT_YUYV, {{64, 48}}}};
        Connected cam(node);
        cam.cap.SetCurrentVideoFormat(64, 48, "");
        std::atomic<std::int64_t> dequeued{0}, stamp{0};
        // On each dequeue the hook notes the time, derives the stamp from the case, and replaces
        // only the timestamp-source bits of the buffer flags with the case's own.
        cam.driver.AnswerHook = [&](unsigned long request, void* arg) {
            if (request != VIDIOC_DQBUF)
                return;
            auto* b = static_cast<v4l2_buffer*>(arg);
            dequeued = lumora::SteadyMicros();
            // With ageUs at 30,000 the stamp lies 30 ms before the dequeue, and with -1,000,000 it
            // lies one second ahead of it.
            stamp = c.zero ? 0 : dequeued - c.ageUs;
            b->flags = (b->flags & ~V4L2_BUF_FLAG_TIMESTAMP_MASK) | c.flags;
            // In the huge case the seconds are set to the largest value their type holds.
            b->timestamp.tv_sec = c.huge ? std::numeric_limits<decltype(b->timestamp.tv_sec)>::max() : stamp / 1'000'000;
            b->timestamp.tv_usec = stamp % 1'000'000;
        };
        cam.driver.ScriptFrames({std::vector<std::uint8_t>(64 * 48 * 2, 128)});
        TIEBitmap frame;
        std::int64_t captured = -1, taken = 0;
        cam.cap.SetEnableSampleGrabber(true);
        cam.cap.OnNewFrame = [&] {
            if (cam.cap.GetSample(frame, captured))
                taken = lumora::SteadyMicros();
        };
        cam.cap.Run();
        // captured starts at -1, so any value of 0 or more means a frame was taken with its time.
        ASSERT_TRUE(WaitUntil([&] { return captured >= 0; }));
        cam.cap.Disconnect();
        if (c.used) {
            EXPECT_EQ(captured, stamp.load());
        } else {
            // A stamp that is not used gives way to a time between the dequeue and the moment
            // OnNewFrame took the frame.
            EXPECT_GE(captured, dequeued.load());
            EXPECT_LE(captured, taken);
        }
    }
}

TEST(V4L2CaptureTest, NoticesAreDroppedWhileAFrameIsProcessed)
{
    Connected c;
    c.cap.SetEnableSampleGrabber(true);
    int calls = 0;
    TIEBitmap frame;
    c.cap.OnNewFrame = [&] {
        ++calls;
        if (calls == 1) {
            // A slow frame: many frames arrive meanwhile; then the stream stops.
            long start = c.driver.Dequeued();
            // Holds the first notice open until ten more frames have been dequeued behind it.
            while (c.driver.Dequeued() < start + 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            c.cap.Pause();
        }
    };
    c.cap.Run();
    ASSERT_TRUE(WaitUntil([&] { return calls >= 1 && !c.cap.Running(); }));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // The frames that arrived during the slow notice must leave no queued notices of their own.
    EXPECT_EQ(calls, 1) << "no backlog of notices after a slow frame";
    // Only the newest frame is kept. It can be taken once without a notice and is then gone.
    ASSERT_TRUE(c.cap.GetSample(frame)) << "the newest frame waits";
    EXPECT_FALSE(c.cap.GetSample(frame)) << "and is taken once";
}

TEST(V4L2CaptureTest, ADeviceThatDisappearsEndsTheStreamWithOneError)
{
    Connected c;
    c.cap.SetEnableSampleGrabber(true);
    int frames = 0;
    std::vector<std::string> errors;
    c.cap.OnNewFrame = [&] { ++frames; };
    c.cap.OnError = [&](const std::string& e) { errors.push_back(e); };
    c.cap.Run();
    ASSERT_TRUE(WaitUntil([&] { return frames >= 2; }));
    // From here on every driver call fails as if the device were gone.
    c.driver.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !errors.empty(); }));
    int after = frames;
    c.cap.Disconnect(); // returns although every call now fails
    EXPECT_FALSE(c.cap.Connected());
    // The stream's thread has ended: whatever it posted before is delivered now.
    lumora::test::DeliverPostedEvents();
    ASSERT_EQ(errors.size(), 1u);
    // The one error carries the system's text for the missing device.
    EXPECT_NE(errors[0].find("No such device"), std::string::npos) << errors[0];
    // At most one frame notice posted before the failure may still arrive afterwards.
    EXPECT_LE(frames, after + 1);
    EXPECT_EQ(c.driver.MappedBuffers(), 0);
    EXPECT_EQ(c.driver.OpenFds(), 0);
}

TEST(V4L2CaptureTest, ErrorsOfTheDriverBeyondRetryEndTheStream)
{
    Connected c;
    std::vector<std::string> errors;
    c.cap.OnError = [&](const std::string& e) { errors.push_back(e); };
    // The EINTR is retried. EBADF is not, and it ends the stream with a single error that names
    // poll.
    c.driver.FailPolls({EINTR, EBADF});
    c.cap.Run();
    ASSERT_TRUE(WaitUntil([&] { return !errors.empty(); }));
    EXPECT_NE(errors[0].find("poll"), std::string::npos) << errors[0];
    c.cap.Disconnect();
    EXPECT_EQ(errors.size(), 1u);
}

TEST(V4L2CaptureTest, DestroyingARunningCaptureStopsItsThread)
{
    FakeV4L2 driver;
    driver.nodes = {CameraNode("/dev/video0", "Cam")};
    {
        // Leaving this scope destroys the capture while it is streaming. Its thread has to stop,
        // and it must unmap and close everything.
        V4L2Capture cap(driver);
        cap.SetVideoInput(0);
        cap.SetEnableSampleGrabber(true);
        cap.Connect();
        cap.Run();
        ASSERT_TRUE(WaitUntil([&] { return driver.Dequeued() > 3; }));
    }
    EXPECT_EQ(driver.OpenFds(), 0);
    EXPECT_EQ(driver.MappedBuffers(), 0);
    QCoreApplication::processEvents(); // notices posted to the gone capture are discarded
}
