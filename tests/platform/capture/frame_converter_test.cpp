// Conversion of camera frames to 24-bit pictures: one uniform colour per pixel format.
#include "CameraFrames.h"
#include "platform/capture/FrameConverter.h"

#include <linux/videodev2.h>

#include <gtest/gtest.h>

using lumora::capture::FrameConverter;
using lumora::capture::test::BayerFrame;
using lumora::capture::test::JpegFrame;
using lumora::capture::test::WithoutHuffmanTables;
using lumora::image::TIEBitmap;

namespace {

struct Case {
    const char* name;
    std::uint32_t format;
    int bytesPerLine;                 // 0: the tightest
    std::vector<std::uint8_t> pixel;  // bytes of one pixel pair (packed) or one Y/U/V triple (planar)
    int b, g, r;
};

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
        const std::uint8_t* pixel = out.Bits() + 3 * 37;
        EXPECT_NEAR(pixel[0], c.b, 3);
        EXPECT_NEAR(pixel[1], c.g, 3);
        EXPECT_NEAR(pixel[2], c.r, 3);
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
        EXPECT_FALSE(conv.Convert(data.data(), data.size() - 1, out)) << "short frame";
    }
}

TEST(FrameConverterTest, MotionJpegFramesDecodeAndDamagedOnesAreRefused)
{
    const auto whole = JpegFrame(32, 16, 40, 150, 210);
    auto corrupt = whole; // a restart marker where the scan's data begins
    std::size_t scan = 2;
    while (scan + 4 < whole.size() && whole[scan + 1] != 0xDA)
        scan += 2 + (std::size_t(whole[scan + 2]) << 8 | whole[scan + 3]);
    scan += 2 + (std::size_t(whole[scan + 2]) << 8 | whole[scan + 3]);
    ASSERT_LT(scan + 4, whole.size());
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
        {"cut short", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), false},
        {"a marker inside the data", corrupt, false},
        {"another size", JpegFrame(16, 16, 40, 150, 210), false},
        {"not a JPEG", std::vector<std::uint8_t>(600, 0x80), false},
        {"empty", {}, false},
    };
    ASSERT_LT(WithoutHuffmanTables(whole).size() + 100, whole.size()) << "the tables were cut";
    for (std::uint32_t format : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG}) {
        FrameConverter conv;
        ASSERT_TRUE(conv.Setup(format, 32, 16, 0));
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
                const std::uint8_t* p = out.Scanline(y) + 3 * 31;
                EXPECT_NEAR(p[0], 40, 3);
                EXPECT_NEAR(p[1], 150, 3);
                EXPECT_NEAR(p[2], 210, 3);
            }
        }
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
    TIEBitmap out(1, 1, lumora::image::TIEPixelFormat::ie8g); // another size and format: replaced
    ASSERT_TRUE(conv.Convert(data.data(), data.size(), out));
    ASSERT_EQ(out.PixelFormat(), lumora::image::TIEPixelFormat::ie24RGB);
    ASSERT_EQ(out.Width(), 6);
    ASSERT_EQ(out.Height(), 3);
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
    ASSERT_TRUE(conv.Setup(V4L2_PIX_FMT_YUYV, 64, 48, 256)); // padded rows
    EXPECT_EQ(conv.FrameSize(), 256u * 48);
    std::vector<std::uint8_t> shortData(conv.FrameSize() - 1);
    TIEBitmap out;
    EXPECT_FALSE(conv.Convert(shortData.data(), shortData.size(), out));
}
