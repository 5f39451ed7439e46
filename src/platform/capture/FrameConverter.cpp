#include "platform/capture/FrameConverter.h"

#include <linux/videodev2.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace lumora::capture {
namespace {

struct Mapping {
    std::uint32_t v4l2;
    AVPixelFormat av;
    int bytes;  // of one pixel in the first plane
    int planes; // 1 packed, 2 semi-planar (NV12/NV21), 3 planar 4:2:0, 0 JPEG
};

constexpr Mapping kMappings[] = {
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, 2, 1},    {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422, 2, 1},
    {V4L2_PIX_FMT_YVYU, AV_PIX_FMT_YVYU422, 2, 1},    {V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, 3, 1},
    {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, 3, 1},     {V4L2_PIX_FMT_GREY, AV_PIX_FMT_GRAY8, 1, 1},
    {V4L2_PIX_FMT_RGB565, AV_PIX_FMT_RGB565LE, 2, 1}, {V4L2_PIX_FMT_XBGR32, AV_PIX_FMT_BGR0, 4, 1},
    {V4L2_PIX_FMT_ABGR32, AV_PIX_FMT_BGRA, 4, 1},     {V4L2_PIX_FMT_BGR32, AV_PIX_FMT_BGR0, 4, 1},
    {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, 1, 2},       {V4L2_PIX_FMT_NV21, AV_PIX_FMT_NV21, 1, 2},
    {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P, 1, 3},
    // Raw sensor data, demosaicked by libswscale.
    {V4L2_PIX_FMT_SBGGR8, AV_PIX_FMT_BAYER_BGGR8, 1, 1},      {V4L2_PIX_FMT_SGBRG8, AV_PIX_FMT_BAYER_GBRG8, 1, 1},
    {V4L2_PIX_FMT_SGRBG8, AV_PIX_FMT_BAYER_GRBG8, 1, 1},      {V4L2_PIX_FMT_SRGGB8, AV_PIX_FMT_BAYER_RGGB8, 1, 1},
    {V4L2_PIX_FMT_SBGGR16, AV_PIX_FMT_BAYER_BGGR16LE, 2, 1},  {V4L2_PIX_FMT_SGBRG16, AV_PIX_FMT_BAYER_GBRG16LE, 2, 1},
    {V4L2_PIX_FMT_SGRBG16, AV_PIX_FMT_BAYER_GRBG16LE, 2, 1},  {V4L2_PIX_FMT_SRGGB16, AV_PIX_FMT_BAYER_RGGB16LE, 2, 1},
    // Motion-JPEG, decoded by libjpeg-turbo.
    {V4L2_PIX_FMT_MJPEG, AV_PIX_FMT_NONE, 0, 0},               {V4L2_PIX_FMT_JPEG, AV_PIX_FMT_NONE, 0, 0},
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
    sws_freeContext(sws_);
    sws_ = nullptr;
    width_ = height_ = 0;
    // A device's answer is outside input: keep sizes sane before anything is sized by them.
    if (m == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384 || bytesPerLine < 0)
        return false;
    planes_ = m->planes;
    if (planes_ == 0) {
        // Compressed: any length may hold a frame; the decoder checks it.
        if (std::int64_t(width) * height > MjpegDecoder::MaxPixels)
            return false;
        bytesPerLine_ = 0;
        frameSize_ = 0;
        width_ = width;
        height_ = height;
        return true;
    }
    // A mosaic is read in whole 2x2 cells.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(m->av);
    if (desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_BAYER) && (width % 2 != 0 || height % 2 != 0))
        return false;
    sws_ = sws_getContext(width, height, m->av, width, height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                          nullptr);
    if (sws_ == nullptr)
        return false;
    width_ = width;
    height_ = height;
    bytesPerLine_ = std::max(bytesPerLine, width * m->bytes);
    const std::size_t line = static_cast<std::size_t>(bytesPerLine_);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t chromaRows = (h + 1) / 2;
    frameSize_ = line * h; // the only plane, or the luma plane
    if (planes_ == 2)
        frameSize_ += line * chromaRows;
    else if (planes_ == 3)
        frameSize_ += 2 * ((line + 1) / 2) * chromaRows;
    return true;
}

bool FrameConverter::Convert(const std::uint8_t* data, std::size_t size, lumora::image::TIEBitmap& out)
{
    if (planes_ == 0)
        return width_ > 0 && jpeg_.Decode(data, size, width_, height_, out);
    if (sws_ == nullptr || data == nullptr || size < frameSize_)
        return false;
    out.Allocate(width_, height_, lumora::image::TIEPixelFormat::ie24RGB);

    const std::uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
    int srcStride[4] = {bytesPerLine_, 0, 0, 0};
    const std::size_t lumaSize = static_cast<std::size_t>(bytesPerLine_) * height_;
    if (planes_ == 2) {
        src[1] = data + lumaSize;
        srcStride[1] = bytesPerLine_;
    } else if (planes_ == 3) {
        int chromaLine = (bytesPerLine_ + 1) / 2;
        src[1] = data + lumaSize;
        src[2] = src[1] + static_cast<std::size_t>(chromaLine) * ((height_ + 1) / 2);
        srcStride[1] = srcStride[2] = chromaLine;
    }
    std::uint8_t* dst[4] = {out.Bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.RowLen(), 0, 0, 0};
    // Narrow pictures: libswscale may store a few bytes past the last row, into
    // the picture's tail room.
    sws_scale(sws_, src, srcStride, 0, height_, dst, dstStride);
    return true;
}

} // namespace lumora::capture
