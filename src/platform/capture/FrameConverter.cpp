#include "platform/capture/FrameConverter.h"

#include <linux/videodev2.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace capture {
namespace {

struct Mapping {
    std::uint32_t v4l2;
    AVPixelFormat av;
    int planes; // 1 packed, 2 semi-planar (NV12/NV21), 3 planar 4:2:0
};

constexpr Mapping kMappings[] = {
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, 1},  {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422, 1},
    {V4L2_PIX_FMT_YVYU, AV_PIX_FMT_YVYU422, 1},  {V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, 1},
    {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, 1},   {V4L2_PIX_FMT_GREY, AV_PIX_FMT_GRAY8, 1},
    {V4L2_PIX_FMT_RGB565, AV_PIX_FMT_RGB565LE, 1}, {V4L2_PIX_FMT_XBGR32, AV_PIX_FMT_BGR0, 1},
    {V4L2_PIX_FMT_ABGR32, AV_PIX_FMT_BGRA, 1},   {V4L2_PIX_FMT_BGR32, AV_PIX_FMT_BGR0, 1},
    {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, 2},     {V4L2_PIX_FMT_NV21, AV_PIX_FMT_NV21, 2},
    {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P, 3},
};

const Mapping* Find(std::uint32_t pixelFormat)
{
    for (const auto& m : kMappings)
        if (m.v4l2 == pixelFormat)
            return &m;
    return nullptr;
}

} // namespace

FrameConverter::~FrameConverter()
{
    sws_freeContext(sws_);
}

bool FrameConverter::Supports(std::uint32_t pixelFormat)
{
    return Find(pixelFormat) != nullptr;
}

bool FrameConverter::Setup(std::uint32_t pixelFormat, int width, int height, int bytesPerLine)
{
    const Mapping* m = Find(pixelFormat);
    // A device's answer is outside input: keep sizes sane before anything is sized by them.
    if (m == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384 || bytesPerLine < 0)
        return false;
    sws_freeContext(sws_);
    sws_ = sws_getContext(width, height, m->av, width, height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                          nullptr);
    if (sws_ == nullptr)
        return false;
    pixelFormat_ = pixelFormat;
    width_ = width;
    height_ = height;
    std::size_t h = static_cast<std::size_t>(height);
    switch (m->planes) {
    case 1: {
        int minLine = width * (m->av == AV_PIX_FMT_GRAY8 ? 1
                               : (m->av == AV_PIX_FMT_RGB24 || m->av == AV_PIX_FMT_BGR24) ? 3
                               : (m->av == AV_PIX_FMT_BGR0 || m->av == AV_PIX_FMT_BGRA)   ? 4
                                                                                           : 2);
        bytesPerLine_ = std::max(bytesPerLine, minLine);
        frameSize_ = static_cast<std::size_t>(bytesPerLine_) * h;
        break;
    }
    case 2:
        bytesPerLine_ = std::max(bytesPerLine, width);
        frameSize_ = static_cast<std::size_t>(bytesPerLine_) * h + static_cast<std::size_t>(bytesPerLine_) * ((h + 1) / 2);
        break;
    default:
        bytesPerLine_ = std::max(bytesPerLine, width);
        frameSize_ = static_cast<std::size_t>(bytesPerLine_) * h
                     + 2 * static_cast<std::size_t>((bytesPerLine_ + 1) / 2) * ((h + 1) / 2);
        break;
    }
    return true;
}

bool FrameConverter::Convert(const std::uint8_t* data, std::size_t size, TFrame& out)
{
    if (sws_ == nullptr || data == nullptr || size < frameSize_)
        return false;
    std::size_t bgrSize = static_cast<std::size_t>(width_) * height_ * 3;
    if (out.Bits.size() != bgrSize)
        out.Bits.resize(bgrSize);
    out.Width = width_;
    out.Height = height_;

    const std::uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
    int srcStride[4] = {bytesPerLine_, 0, 0, 0};
    const Mapping* m = Find(pixelFormat_);
    std::size_t lumaSize = static_cast<std::size_t>(bytesPerLine_) * height_;
    if (m->planes == 2) {
        src[1] = data + lumaSize;
        srcStride[1] = bytesPerLine_;
    } else if (m->planes == 3) {
        int chromaLine = (bytesPerLine_ + 1) / 2;
        src[1] = data + lumaSize;
        src[2] = src[1] + static_cast<std::size_t>(chromaLine) * ((height_ + 1) / 2);
        srcStride[1] = srcStride[2] = chromaLine;
    }
    std::uint8_t* dst[4] = {out.Bits.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {width_ * 3, 0, 0, 0};
    sws_scale(sws_, src, srcStride, 0, height_, dst, dstStride);
    return true;
}

} // namespace capture
