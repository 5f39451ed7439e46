// Conversion of camera frames to 24-bit pictures: one uniform colour per pixel format.
#include "CameraFrames.h"
#include "platform/capture/FrameConverter.h"
#include "platform/capture/YuvToBgr.h"

#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

using lumora::capture::FrameConverter;
using lumora::capture::YuvToBgr;
using lumora::capture::test::BayerFrame;
using lumora::capture::test::JpegFrame;
using lumora::capture::test::JpegFrameWithRestarts;
using lumora::capture::test::RestartMarkers;
using lumora::capture::test::WithoutHuffmanTables;
using lumora::image::TIEBitmap;

namespace {

// The pixel bytes are repeated through the whole frame, padding included, and b, g and r are the
// colour expected back.
struct Case {
    const char* name;
    std::uint32_t format;
    int bytesPerLine;                 // 0: the tightest
    std::vector<std::uint8_t> pixel;  // bytes of one pixel pair (packed) or one Y/U/V triple (planar)
    int b, g, r;
};

// Packed formats repeat the pattern byte by byte. NV12 follows its luma plane with alternating U
// and V taken from pixel[1] and pixel[2]. YUV420 gives U a quarter of the luma size and V the
// rest: at 16 x 8 that is luma 0..127, U 128..159, V 160 onward.
std::vector<std::uint8_t> Fill(const Case& c, int w, int h, std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    for (std::size_t i = 0; i < size; ++i) {
        switch (c.format) {
        case V4L2_PIX_FMT_NV12: // Y plane, then interleaved U and V
            data[i] = i < luma ? c.pixel[0] : c.pixel[1 + (i - luma) % 2];
            break;
        case V4L2_PIX_FMT_YUV420: // Y, U and V planes
            data[i] = i < luma ? c.pixel[0] : i < luma + luma / 4 ? c.pixel[1] : c.pixel[2];
            break;
        default:
            data[i] = c.pixel[i % c.pixel.size()];
        }
    }
    return data;
}

} // namespace

TEST(FrameConverterTest, UniformColoursOfEachFormatComeOutAsBgr)
{
    // The YUV levels are limited range: 235 with neutral chroma is white, 16 is black, and luma
    // 126 gives (126 - 16) * 255 / 219, about 128, the grey expected.
    const Case cases[] = {
        {"YUYV white", V4L2_PIX_FMT_YUYV, 0, {235, 128, 235, 128}, 255, 255, 255},
        {"UYVY black", V4L2_PIX_FMT_UYVY, 0, {128, 16, 128, 16}, 0, 0, 0},
        {"RGB24 red", V4L2_PIX_FMT_RGB24, 0, {255, 0, 0}, 0, 0, 255},
        {"BGR24 blue", V4L2_PIX_FMT_BGR24, 0, {255, 0, 0}, 255, 0, 0},
        {"GREY padded rows", V4L2_PIX_FMT_GREY, 0, {100}, 100, 100, 100},
        {"NV12 grey", V4L2_PIX_FMT_NV12, 0, {126, 128, 128}, 128, 128, 128},
        {"YUV420 grey", V4L2_PIX_FMT_YUV420, 0, {126, 128, 128}, 128, 128, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameConverter conv;
        ASSERT_TRUE(conv.Setup(c.format, 16, 8, c.bytesPerLine));
        auto data = Fill(c, 16, 8, conv.FrameSize());
        TIEBitmap out;
        ASSERT_TRUE(conv.Convert(data.data(), data.size(), out));
        ASSERT_EQ(out.ByteSize(), 16u * 8 * 3);
        // Offset 37 is row 2, column 5 (2 * 16 + 5), reached through Bits() because a 48-byte row
        // needs no padding; the second pointer is the last pixel of the last row.
        for (const std::uint8_t* pixel : {out.Bits() + 3 * 37, out.Scanline(7) + 3 * 15}) { // the last rows too
            EXPECT_NEAR(pixel[0], c.b, 3);
            EXPECT_NEAR(pixel[1], c.g, 3);
            EXPECT_NEAR(pixel[2], c.r, 3);
        }
    }
}

TEST(FrameConverterTest, BayerMosaicsOfEveryOrderComeOutInTheirColour)
{
    // Blue, green and red all differ, so a wrong order shows as swapped channels.
    const struct {
        std::uint32_t format;
        const char* order;
        int bytes;
    } cases[] = {
        {V4L2_PIX_FMT_SBGGR8, "BGGR", 1},  {V4L2_PIX_FMT_SGBRG8, "GBRG", 1},  {V4L2_PIX_FMT_SGRBG8, "GRBG", 1},
        {V4L2_PIX_FMT_SRGGB8, "RGGB", 1},  {V4L2_PIX_FMT_SBGGR16, "BGGR", 2}, {V4L2_PIX_FMT_SGBRG16, "GBRG", 2},
        {V4L2_PIX_FMT_SGRBG16, "GRBG", 2}, {V4L2_PIX_FMT_SRGGB16, "RGGB", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.order) + (c.bytes == 2 ? " 16-bit" : " 8-bit"));
        FrameConverter conv;
        ASSERT_TRUE(FrameConverter::Supports(c.format));
        ASSERT_TRUE(conv.Setup(c.format, 16, 8, 0));
        // The three channels differ, and in 16-bit frames both bytes equal the value (v * 257), so
        // a correct conversion gives the 8-bit value back within 1.
        auto data = BayerFrame(c.order, 16, 8, c.bytes, 30, 110, 220);
        ASSERT_EQ(data.size(), conv.FrameSize());
        TIEBitmap out;
        ASSERT_TRUE(conv.Convert(data.data(), data.size(), out));
        ASSERT_EQ(out.PixelFormat(), lumora::image::TIEPixelFormat::ie24RGB);
        for (int y : {0, 3, 7}) // edges too
            for (int x : {0, 5, 15}) {
                const std::uint8_t* p = out.Scanline(y) + 3 * x;
                EXPECT_NEAR(p[0], 30, 1) << x << "," << y;
                EXPECT_NEAR(p[1], 110, 1) << x << "," << y;
                EXPECT_NEAR(p[2], 220, 1) << x << "," << y;
            }
        // One byte short of FrameSize must be refused for every order and depth.
        EXPECT_FALSE(conv.Convert(data.data(), data.size() - 1, out)) << "short frame";
    }
}

TEST(FrameConverterTest, MotionJpegFramesDecodeAndThoseCutShortOrDamagedBeyondRepairAreRefused)
{
    const auto whole = JpegFrame(32, 16, 40, 150, 210);
    auto corrupt = whole; // a restart marker where the scan's data begins
    // Segments are skipped by their length fields from the first one after SOI up to SOS, then
    // past the SOS header, so scan ends on the first byte of entropy-coded data.
    std::size_t scan = 2;
    while (scan + 4 < whole.size() && whole[scan + 1] != 0xDA)
        scan += 2 + (std::size_t(whole[scan + 2]) << 8 | whole[scan + 3]);
    scan += 2 + (std::size_t(whole[scan + 2]) << 8 | whole[scan + 3]);
    ASSERT_LT(scan + 4, whole.size());
    // The two bytes written two bytes into the data form a restart marker where none belongs.
    corrupt[scan + 2] = 0xFF;
    corrupt[scan + 3] = 0xD3;
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        bool decodes;
    } cases[] = {
        {"with tables", whole, true},
        {"without tables", WithoutHuffmanTables(whole), true},
        {"stray bytes before the end", [&] {
             auto d = whole;
             d.insert(d.end() - 2, {0x00, 0x12});
             return d;
         }(), true},
        {"no end marker", std::vector<std::uint8_t>(whole.begin(), whole.end() - 2), true},
        {"bytes before the start marker", [&] {
             std::vector<std::uint8_t> d = {0x00, 0xFF, 0x00, 0xFF, 0xD8, 0x12};
             d.insert(d.end(), whole.begin(), whole.end());
             return d;
         }(), true},
        {"no end marker and no tables", [&] {
             auto d = WithoutHuffmanTables(whole);
             d.resize(d.size() - 2);
             return d;
         }(), true},
        {"cut short", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), false},
        {"a marker inside the data", corrupt, false},
        {"another size", JpegFrame(16, 16, 40, 150, 210), false},
        {"not a JPEG", std::vector<std::uint8_t>(600, 0x80), false},
        {"empty", {}, false},
    };
    // The cut removes more than 100 bytes, so the cases without tables really lack them.
    ASSERT_LT(WithoutHuffmanTables(whole).size() + 100, whole.size()) << "the tables were cut";
    for (std::uint32_t format : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG}) {
        FrameConverter conv;
        ASSERT_TRUE(conv.Setup(format, 32, 16, 0));
        // The picture is filled with black before each case, so a decode that left pixels
        // untouched would fail the colour check.
        TIEBitmap out(32, 16, lumora::image::TIEPixelFormat::ie24RGB);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            out.FillColor(0, 0, 0);
            ASSERT_EQ(conv.Convert(c.data.data(), c.data.size(), out), c.decodes);
            if (!c.decodes)
                continue;
            ASSERT_EQ(out.Width(), 32);
            ASSERT_EQ(out.Height(), 16);
            for (int y : {0, 15}) {
                // x = 31 is the rightmost column, checked on the first and the last row.
                const std::uint8_t* p = out.Scanline(y) + 3 * 31;
                EXPECT_NEAR(p[0], 40, 3);
                EXPECT_NEAR(p[1], 150, 3);
                EXPECT_NEAR(p[2], 210, 3);
            }
        }
    }
}

// Camera frames are held to the work budget of every JPEG: a frame whose scans
// walk its blocks more often than any picture may is refused before the scan
// that goes over, and a frame by the common progressive script decodes, to the
// pixels a picture decode gives.
TEST(FrameConverterTest, ProgressiveFramesAreHeldToTheWorkBudgetOfEveryJpeg)
{
    // The boundary lies between 15 and 16 AC scans of the 256 x 192 frame: the first decodes, the
    // second is refused.
    const struct {
        const char* name;
        int w, h;
        std::vector<std::uint8_t> data;
        bool decodes;
    } cases[] = {
        {"1920x1080, the common script", 1920, 1080, lumora::test::ProgressiveSceneJpeg(1920, 1080), true},
        {"1920x1080 in 99 scans", 1920, 1080, lumora::test::ProgressiveSceneJpeg(1920, 1080, 99), false},
        {"256x192, 1 DC and 15 AC scans", 256, 192, lumora::test::ScanBombJpeg(256, 192, 15), true},
        {"256x192, 1 DC and 16 AC scans", 256, 192, lumora::test::ScanBombJpeg(256, 192, 16), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameConverter conv;
        ASSERT_TRUE(conv.Setup(V4L2_PIX_FMT_MJPEG, c.w, c.h, 0));
        TIEBitmap out;
        ASSERT_EQ(conv.Convert(c.data.data(), c.data.size(), out), c.decodes);
        if (!c.decodes)
            continue;
        TIEBitmap picture;
        // A frame that decodes must equal the picture decoder's result byte for byte.
        lumora::image::LoadFromJpeg(c.data.data(), c.data.size(), picture);
        ASSERT_EQ(out.ByteSize(), picture.ByteSize());
        EXPECT_EQ(0, std::memcmp(out.Bits(), picture.Bits(), out.ByteSize()));
        // The next frame goes into the same rows.
        const std::uint8_t* rows = out.Bits();
        // The second conversion into the same picture must reuse its rows: Bits() may not move.
        ASSERT_TRUE(conv.Convert(c.data.data(), c.data.size(), out));
        EXPECT_EQ(out.Bits(), rows);
    }
}

TEST(FrameConverterTest, RowsOfAnOddWidthLandInThePicturesPaddedRows)
{
    // 6 pixels: 18 bytes of a 20-byte row.
    FrameConverter conv;
    ASSERT_TRUE(conv.Setup(V4L2_PIX_FMT_BGR24, 6, 3, 0));
    std::vector<std::uint8_t> data(conv.FrameSize());
    for (std::size_t i = 0; i < data.size(); i += 3) {
        data[i] = 10;
        data[i + 1] = 20;
        data[i + 2] = 30;
    }
    // Starting from a 1 x 1 8-bit picture shows that Convert replaces its size and format rather
    // than writing into them.
    TIEBitmap out(1, 1, lumora::image::TIEPixelFormat::ie8g); // another size and format: replaced
    ASSERT_TRUE(conv.Convert(data.data(), data.size(), out));
    ASSERT_EQ(out.PixelFormat(), lumora::image::TIEPixelFormat::ie24RGB);
    ASSERT_EQ(out.Width(), 6);
    ASSERT_EQ(out.Height(), 3);
    // Rows are padded to a multiple of 4 bytes: 6 pixels take 18 bytes, so a row takes 20.
    ASSERT_EQ(out.RowLen(), 20);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            const std::uint8_t* p = out.Scanline(y) + 3 * x;
            EXPECT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({10, 20, 30})) << x << "," << y;
        }
}

TEST(FrameConverterTest, RejectsWhatItCannotReadSafely)
{
    FrameConverter conv;
    EXPECT_FALSE(conv.Setup(V4L2_PIX_FMT_H264, 640, 480, 0)) << "a video codec";
    EXPECT_FALSE(conv.Setup(V4L2_PIX_FMT_SBGGR10, 640, 480, 0)) << "10 bits in 16: libswscale has no such input";
    EXPECT_FALSE(conv.Setup(V4L2_PIX_FMT_MJPEG, 16384, 16384, 0)) << "beyond the JPEG decoder's bound";
    EXPECT_FALSE(conv.Setup(V4L2_PIX_FMT_SRGGB8, 639, 480, 0)) << "half a Bayer cell";
    EXPECT_FALSE(conv.Setup(V4L2_PIX_FMT_YUYV, 0, 480, 0));
    EXPECT_FALSE(conv.Setup(V4L2_PIX_FMT_YUYV, 100000, 480, 0)) << "absurd size from a driver";
    // A line no driver pads to: buffers for the picture's last rows would take gigabytes.
    for (const std::uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_YUV420})
        EXPECT_FALSE(conv.Setup(format, 64, 48, 0x7fffffff)) << format;
    // A 64-pixel YUYV row needs 128 bytes; with 256 per line the frame size counts the padding of
    // all 48 rows, 12288 bytes.
    ASSERT_TRUE(conv.Setup(V4L2_PIX_FMT_YUYV, 64, 48, 256)); // padded rows
    EXPECT_EQ(conv.FrameSize(), 256u * 48);
    std::vector<std::uint8_t> shortData(conv.FrameSize() - 1);
    TIEBitmap out;
    EXPECT_FALSE(conv.Convert(shortData.data(), shortData.size(), out));
}

namespace {

// A frame's bytes placed so that the next byte is on a no-access page, as in a
// driver's buffer that holds a whole number of pages.
class GuardedFrame {
public:
    // The size is rounded up to whole pages and one page more is mapped and made inaccessible; the
    // frame ends right before it. With 4096-byte pages and 5000 bytes, 12288 are mapped, the guard
    // page starts at 8192 and the frame at 3192. Only reads past the end are caught, not reads
    // before the start.
    explicit GuardedFrame(std::size_t size)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (size + page - 1) / page * page + page;
        base_ = static_cast<std::uint8_t*>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED)
            throw std::runtime_error("mmap");
        if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0)
            throw std::runtime_error("mprotect");
        data_ = base_ + mapped_ - page - size;
    }
    ~GuardedFrame() { munmap(base_, mapped_); }
    // The destructor unmaps the region, so copies would unmap it twice.
    GuardedFrame(const GuardedFrame&) = delete;
    GuardedFrame& operator=(const GuardedFrame&) = delete;
    std::uint8_t* Data() { return data_; }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t mapped_ = 0;
};

} // namespace

TEST(FrameConverterTest, NoFormatReadsPastTheFramesLastByte)
{
    const std::uint32_t formats[] = {
        V4L2_PIX_FMT_YUYV,    V4L2_PIX_FMT_UYVY,    V4L2_PIX_FMT_YVYU,    V4L2_PIX_FMT_RGB24,   V4L2_PIX_FMT_BGR24,
        V4L2_PIX_FMT_GREY,    V4L2_PIX_FMT_RGB565,  V4L2_PIX_FMT_XBGR32,  V4L2_PIX_FMT_ABGR32,  V4L2_PIX_FMT_BGR32,
        V4L2_PIX_FMT_NV12,    V4L2_PIX_FMT_NV21,    V4L2_PIX_FMT_YUV420,  V4L2_PIX_FMT_SBGGR8,  V4L2_PIX_FMT_SGBRG8,
        V4L2_PIX_FMT_SGRBG8,  V4L2_PIX_FMT_SRGGB8,  V4L2_PIX_FMT_SBGGR16, V4L2_PIX_FMT_SGBRG16, V4L2_PIX_FMT_SGRBG16,
        V4L2_PIX_FMT_SRGGB16,
    };
    // Whole numbers of pages for most formats, odd sizes, and a frame of one row pair.
    const struct {
        int w, h;
    } sizes[] = {{640, 480}, {1280, 720}, {1280, 960}, {320, 240}, {34, 6}, {2, 2}, {178, 11}};
    for (std::uint32_t format : formats)
        for (const auto& s : sizes) {
            // The format code's four bytes, in memory order, name the format in the trace.
            const std::string name = std::string(reinterpret_cast<const char*>(&format), 4) + " "
                                     + std::to_string(s.w) + "x" + std::to_string(s.h);
            SCOPED_TRACE(name);
            FrameConverter conv;
            if (!conv.Setup(format, s.w, s.h, 0)) {
                // A refusal is allowed only for an odd width or height, where a Bayer cell would
                // be cut.
                EXPECT_TRUE(s.w % 2 || s.h % 2) << "refused"; // only half a Bayer cell may be
                continue;
            }
            GuardedFrame frame(conv.FrameSize());
            for (std::size_t i = 0; i < conv.FrameSize(); ++i)
                frame.Data()[i] = static_cast<std::uint8_t>(i * 37 + 11);
            TIEBitmap out;
            ASSERT_TRUE(conv.Convert(frame.Data(), conv.FrameSize(), out));
        }
    // Motion-JPEG, whole and without its end marker.
    for (const auto& s : sizes)
        for (std::size_t cut : {0, 2}) {
            SCOPED_TRACE("MJPG " + std::to_string(s.w) + "x" + std::to_string(s.h) + " cut " + std::to_string(cut));
            const auto jpeg = JpegFrame(s.w, s.h, 10, 20, 30);
            GuardedFrame frame(jpeg.size() - cut);
            std::memcpy(frame.Data(), jpeg.data(), jpeg.size() - cut);
            FrameConverter conv;
            ASSERT_TRUE(conv.Setup(V4L2_PIX_FMT_MJPEG, s.w, s.h, 0));
            TIEBitmap out;
            ASSERT_TRUE(conv.Convert(frame.Data(), jpeg.size() - cut, out));
        }
}

namespace {

struct Rgb {
    int r, g, b;
};

// Y'CbCr of an RGB colour under the matrix with these luma weights, in either range.
std::array<std::uint8_t, 3> Encode(Rgb c, double kr, double kb, bool full)
{
    // For BT.601 (kr 0.299, kb 0.114) in limited range, red at 191 gives y 0.224 and so Y 65, Cb
    // 100 and Cr 212; white gives Y 235 and chroma 128, or Y 255 in full range.
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
    auto level = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    if (full)
        return {level(255 * y), level(128 + 255 * cb), level(128 + 255 * cr)};
    return {level(16 + 219 * y), level(128 + 224 * cb), level(128 + 224 * cr)};
}

// Eight bars of 8 pixels, in a packed 4:2:2 or an NV12 frame of 64 x 8.
std::vector<std::uint8_t> BarsFrame(std::uint32_t format, const std::vector<std::array<std::uint8_t, 3>>& bars)
{
    // Bars are 8 pixels wide, so each 4:2:2 pair and each NV12 2 x 2 block lies inside one bar and
    // its chroma is exact. NV12 keeps one U and V pair for each block at even x and y: 64 * 8 * 3
    // / 2 = 768 bytes. The packed frames take 1024.
    const int w = 64, h = 8;
    std::vector<std::uint8_t> data;
    if (format == V4L2_PIX_FMT_NV12) {
        data.resize(std::size_t(w) * h * 3 / 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto& v = bars[std::size_t(x / 8)];
                data[std::size_t(y * w + x)] = v[0];
                if (y % 2 == 0 && x % 2 == 0) {
                    data[std::size_t(w * h + y / 2 * w + x)] = v[1];
                    data[std::size_t(w * h + y / 2 * w + x + 1)] = v[2];
                }
            }
        return data;
    }
    // YUYV is stored as Y U Y V, UYVY as U Y V Y.
    const bool yuyv = format == V4L2_PIX_FMT_YUYV;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            const auto& v = bars[std::size_t(x / 8)];
            if (yuyv)
                data.insert(data.end(), {v[0], v[1], v[0], v[2]});
            else
                data.insert(data.end(), {v[1], v[0], v[2], v[0]});
        }
    return data;
}

} // namespace

TEST(FrameConverterTest, ColourBarsFollowTheEncodingAndRangeTheDriverStates)
{
    // 75% bars, so limited-range values never reach the clamp at either end.
    const Rgb bars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                        {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
    // The cases expect BT.601 limited when nothing is stated, BT.709 from the Rec.709 colorspace,
    // full range from the JPEG colorspace, and a stated encoding or range to win over what the
    // colorspace implies.
    const struct {
        const char* name;
        lumora::capture::ColourCoding coding;
        bool bt709, full;
    } codings[] = {
        {"nothing stated: BT.601 limited", {0, 0, 0}, false, false},
        {"SMPTE 170M", {V4L2_COLORSPACE_SMPTE170M, 0, 0}, false, false},
        {"Rec.709 by default encoding and range", {V4L2_COLORSPACE_REC709, 0, 0}, true, false},
        {"Rec.709 full range",
         {V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_FULL_RANGE},
         true,
         true},
        {"601 encoding full range on sRGB",
         {V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_601, V4L2_QUANTIZATION_FULL_RANGE},
         false,
         true},
        {"JPEG colorspace: full range by default", {V4L2_COLORSPACE_JPEG, 0, 0}, false, true},
        {"709 encoding stated on a 601 colorspace",
         {V4L2_COLORSPACE_SMPTE170M, V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_LIM_RANGE},
         true,
         false},
    };
    for (const auto& c : codings) {
        std::vector<std::array<std::uint8_t, 3>> coded;
        for (const Rgb& bar : bars)
            coded.push_back(c.bt709 ? Encode(bar, 0.2126, 0.0722, c.full) : Encode(bar, 0.299, 0.114, c.full));
        for (std::uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_NV12}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(reinterpret_cast<const char*>(&format), 4));
            FrameConverter conv;
            ASSERT_TRUE(conv.Setup(format, 64, 8, 0, c.coding));
            const auto data = BarsFrame(format, coded);
            ASSERT_EQ(data.size(), conv.FrameSize());
            TIEBitmap out;
            ASSERT_TRUE(conv.Convert(data.data(), data.size(), out));
            for (int i = 0; i < 8; ++i) {
                // Row 5 at the middle of each bar, four pixels away from the edges where chroma
                // blends.
                const std::uint8_t* p = out.Scanline(5) + 3 * (8 * i + 4);
                EXPECT_NEAR(p[2], bars[i].r, 4) << "bar " << i;
                EXPECT_NEAR(p[1], bars[i].g, 4) << "bar " << i;
                EXPECT_NEAR(p[0], bars[i].b, 4) << "bar " << i;
            }
        }
    }
}

TEST(FrameConverterTest, DamageBetweenRestartMarkersLosesOnlyThatSegment)
{
    // 64 x 64 in 4:2:0: four segments of 16 rows, markers RST0..RST2 between them.
    const auto whole = JpegFrameWithRestarts(64, 64, 40, 150, 210);
    const auto markers = RestartMarkers(whole);
    ASSERT_EQ(markers.size(), 3u);
    // Erases the bytes from from up to, but not including, to.
    auto cut = [&](std::size_t from, std::size_t to) {
        auto d = whole;
        d.erase(d.begin() + std::ptrdiff_t(from), d.begin() + std::ptrdiff_t(to));
        return d;
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        int lostSegment; // -1: none; -2: the frame is refused
    } cases[] = {
        {"whole", whole, -1},
        {"no end marker", cut(whole.size() - 2, whole.size()), -1},
        {"the second segment dropped with its marker", cut(markers[0], markers[1]), 1},
        {"the third segment's data overwritten", [&] {
             auto d = whole;
             for (std::size_t i = markers[1] + 2; i < markers[2]; ++i)
                 d[i] = static_cast<std::uint8_t>(i * 13 % 0xFF);
             return d;
         }(), 2},
        {"cut inside the third segment", cut((markers[1] + markers[2]) / 2, whole.size()), -2},
        {"cut after a restart marker", cut(markers[2] + 2, whole.size()), -2},
    };
    // One converter and one picture serve all the cases in turn, so a damaged frame must not spoil
    // the next.
    FrameConverter conv;
    ASSERT_TRUE(conv.Setup(V4L2_PIX_FMT_MJPEG, 64, 64, 0));
    TIEBitmap out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(conv.Convert(c.data.data(), c.data.size(), out), c.lostSegment != -2);
        if (c.lostSegment == -2)
            continue;
        // For lost segment 1, rows 15 to 32 are skipped: its own rows 16 to 31 and one row on each
        // side.
        for (int y = 0; y < 64; ++y) {
            // Chroma rows are blended across a segment's edge.
            if (c.lostSegment >= 0 && (y + 1) / 16 >= c.lostSegment && (y - 1) / 16 <= c.lostSegment)
                continue;
            for (int x : {0, 33, 63}) {
                const std::uint8_t* p = out.Scanline(y) + 3 * x;
                ASSERT_NEAR(p[0], 40, 3) << x << "," << y;
                ASSERT_NEAR(p[1], 150, 3) << x << "," << y;
                ASSERT_NEAR(p[2], 210, 3) << x << "," << y;
            }
        }
    }
}

TEST(FrameConverterTest, OwnConverterGivesLibswscalesPixelsForEveryEncodingAndRange)
{
    const struct {
        std::uint32_t v4l2;
        AVPixelFormat av;
        YuvToBgr::Layout layout;
    } formats[] = {{V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, YuvToBgr::Layout::Yuyv},
                   {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422, YuvToBgr::Layout::Uyvy},
                   {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, YuvToBgr::Layout::Nv12}};
    const lumora::capture::ColourCoding codings[] = {
        {V4L2_COLORSPACE_SMPTE170M, V4L2_YCBCR_ENC_601, V4L2_QUANTIZATION_LIM_RANGE},
        {V4L2_COLORSPACE_SMPTE170M, V4L2_YCBCR_ENC_601, V4L2_QUANTIZATION_FULL_RANGE},
        {V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_LIM_RANGE},
        {V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_FULL_RANGE},
        {V4L2_COLORSPACE_BT2020, V4L2_YCBCR_ENC_BT2020, V4L2_QUANTIZATION_LIM_RANGE},
    };
    // Vector blocks with and without a tail, padded rows, odd heights, the smallest frame.
    const struct {
        int w, h, bytesPerLine; // 0: the tightest
    } sizes[] = {{1920, 1080, 0}, {178, 12, 0}, {64, 8, 160}, {34, 7, 0}, {2, 2, 0}, {16, 3, 0}, {30, 6, 0}};
    // A linear congruential generator whose top byte fills the frames; the seed carries on from
    // frame to frame, so each frame differs but every run is the same.
    std::uint32_t seed = 7;
    for (const auto& f : formats)
        for (const auto& coding : codings)
            for (const auto& s : sizes) {
                SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&f.v4l2), 4) + " " + std::to_string(s.w) + "x"
                             + std::to_string(s.h) + " encoding " + std::to_string(coding.YcbcrEnc) + " range "
                             + std::to_string(coding.Quantization));
                FrameConverter conv;
                ASSERT_TRUE(conv.Setup(f.v4l2, s.w, s.h, s.bytesPerLine, coding));
                // Every value, extremes included, with runs so that chroma rows differ slowly and sharply.
                std::vector<std::uint8_t> data(conv.FrameSize());
                for (auto& v : data) {
                    seed = seed * 1664525u + 1013904223u;
                    v = static_cast<std::uint8_t>(seed >> 24);
                }
                TIEBitmap fast;
                ASSERT_TRUE(conv.Convert(data.data(), data.size(), fast));

                // The tight line is one byte a pixel for NV12's luma and two for the packed
                // formats; NV12's chroma plane follows the luma plane with the same stride.
                const int line = s.bytesPerLine != 0 ? s.bytesPerLine : s.w * (f.av == AV_PIX_FMT_NV12 ? 1 : 2);
                SwsContext* sws = sws_getContext(s.w, s.h, f.av, s.w, s.h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                                 nullptr, nullptr);
                ASSERT_NE(sws, nullptr);
                const auto yuv = lumora::capture::ResolveColourCoding(coding);
                // The coding is resolved with ResolveColourCoding and its matrix and source range
                // go to libswscale; the destination gets the default matrix in full range, no
                // brightness change, and unity contrast and saturation (1 << 16).
                sws_setColorspaceDetails(sws, sws_getCoefficients(yuv.SwsColorspace), yuv.FullRange,
                                         sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
                data.resize(data.size() + 64); // libswscale reads past the end
                const std::uint8_t* src[4] = {data.data(), data.data() + std::size_t(line) * s.h, nullptr, nullptr};
                int srcStride[4] = {line, line, 0, 0};
                TIEBitmap expected(s.w, s.h, lumora::image::TIEPixelFormat::ie24RGB);
                std::uint8_t* dst[4] = {expected.Bits(), nullptr, nullptr, nullptr};
                int dstStride[4] = {expected.RowLen(), 0, 0, 0};
                sws_scale(sws, src, srcStride, 0, s.h, dst, dstStride);
                sws_freeContext(sws);

                // (NV12 of an odd or small height is left to libswscale.)
                const bool own = f.layout != YuvToBgr::Layout::Nv12 || (s.h % 2 == 0 && s.h >= 8);
                TIEBitmap portable(s.w, s.h, lumora::image::TIEPixelFormat::ie24RGB);
                const auto coefficients = YuvToBgr::CoefficientsFor(yuv.SwsColorspace, yuv.FullRange);
                if (own)
                    YuvToBgr(f.layout, s.w, s.h, line, coefficients, true).Convert(data.data(), portable);
                // Only each row's w * 3 pixel bytes are compared, never the padding after them,
                // and the converter and the portable code must both match libswscale exactly.
                const std::size_t row = std::size_t(s.w) * 3;
                for (int y = 0; y < s.h; ++y) {
                    ASSERT_EQ(0, std::memcmp(fast.Scanline(y), expected.Scanline(y), row)) << "row " << y;
                    ASSERT_TRUE(!own || std::memcmp(portable.Scanline(y), expected.Scanline(y), row) == 0)
                        << "portable code, row " << y;
                }
            }
}
