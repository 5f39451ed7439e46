// Conversion of raw frames to BGR: one uniform colour per pixel format.
#include "platform/capture/FrameConverter.h"

#include <linux/videodev2.h>

#include <gtest/gtest.h>

using capture::FrameConverter;
using capture::TFrame;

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
        TFrame out;
        ASSERT_TRUE(conv.Convert(data.data(), data.size(), out));
        ASSERT_EQ(out.Bits.size(), 16u * 8 * 3);
        EXPECT_NEAR(out.Bits[3 * 37], c.b, 3);
        EXPECT_NEAR(out.Bits[3 * 37 + 1], c.g, 3);
        EXPECT_NEAR(out.Bits[3 * 37 + 2], c.r, 3);
    }
}

TEST(FrameConverterTest, RejectsWhatItCannotReadSafely)
{
    FrameConverter conv;
    EXPECT_FALSE(conv.Setup(V4L2_PIX_FMT_MJPEG, 640, 480, 0)) << "compressed";
    EXPECT_FALSE(conv.Setup(V4L2_PIX_FMT_YUYV, 0, 480, 0));
    EXPECT_FALSE(conv.Setup(V4L2_PIX_FMT_YUYV, 100000, 480, 0)) << "absurd size from a driver";
    ASSERT_TRUE(conv.Setup(V4L2_PIX_FMT_YUYV, 64, 48, 256)); // padded rows
    EXPECT_EQ(conv.FrameSize(), 256u * 48);
    std::vector<std::uint8_t> shortData(conv.FrameSize() - 1);
    TFrame out;
    EXPECT_FALSE(conv.Convert(shortData.data(), shortData.size(), out));
}
