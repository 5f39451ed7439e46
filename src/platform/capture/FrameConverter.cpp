#include "platform/capture/FrameConverter.h"

#include "platform/image/PictureLimits.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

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

// Bytes after the copied tail rows: more than libswscale's widest vector read.
constexpr std::size_t kTailRoom = 64;

// The first of the last rows that are converted from a copy: two (an even row,
// so that 4:2:0 chroma rows are not split), or all of a tiny frame.
int TailStart(int height)
{
    return height >= 4 ? (height - 2) & ~1 : 0;
}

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

YuvMatrix ResolveColourCoding(const ColourCoding& coding)
{
    // A driver that leaves the colorspace open is taken for the usual camera one.
    const std::uint32_t colorspace = coding.Colorspace == V4L2_COLORSPACE_DEFAULT
                                         ? std::uint32_t(V4L2_COLORSPACE_SMPTE170M)
                                         : coding.Colorspace;
    const std::uint32_t enc = coding.YcbcrEnc == V4L2_YCBCR_ENC_DEFAULT
                                  ? std::uint32_t(V4L2_MAP_YCBCR_ENC_DEFAULT(colorspace))
                                  : coding.YcbcrEnc;
    const std::uint32_t quantization = coding.Quantization == V4L2_QUANTIZATION_DEFAULT
                                           ? std::uint32_t(V4L2_MAP_QUANTIZATION_DEFAULT(false, colorspace, enc))
                                           : coding.Quantization;
    int matrix = SWS_CS_ITU601;
    switch (enc) {
    case V4L2_YCBCR_ENC_709:
    case V4L2_YCBCR_ENC_XV709: matrix = SWS_CS_ITU709; break;
    case V4L2_YCBCR_ENC_BT2020:
    case V4L2_YCBCR_ENC_BT2020_CONST_LUM: matrix = SWS_CS_BT2020; break;
    case V4L2_YCBCR_ENC_SMPTE240M: matrix = SWS_CS_SMPTE240M; break;
    default: break; // 601, xvYCC 601, sYCC and values unknown to this build
    }
    return {matrix, quantization == V4L2_QUANTIZATION_FULL_RANGE};
}

bool FrameConverter::Setup(std::uint32_t pixelFormat, int width, int height, int bytesPerLine,
                           const ColourCoding& coding)
{
    const Mapping* m = Find(pixelFormat);
    sws_freeContext(sws_);
    sws_ = nullptr;
    fast_.reset();
    width_ = height_ = 0;
    // A device's answer is outside input: keep sizes sane before anything is sized by them.
    if (m == nullptr || width <= 0 || height <= 0 || width > lumora::image::MaxCameraSide
        || height > lumora::image::MaxCameraSide || bytesPerLine < 0)
        return false;
    planes_ = m->planes;
    if (planes_ == 0) {
        // Compressed: any length may hold a frame; the decoder checks it.
        if (std::int64_t(width) * height > lumora::image::MaxDecodePixels)
            return false;
        bytesPerLine_ = 0;
        frameSize_ = 0;
        width_ = width;
        height_ = height;
        return true;
    }
    // A mosaic is read in whole 2x2 cells.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(m->av);
    mosaic_ = desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_BAYER);
    if (mosaic_ && (width % 2 != 0 || height % 2 != 0))
        return false;
    const YuvMatrix yuv = ResolveColourCoding(coding);
    // Drivers pad lines for their alignment, never to many times the pixels'
    // own bytes: a longer line is a broken answer, and buffers are sized by it.
    if (bytesPerLine > 4 * width * m->bytes + 65536)
        return false;
    bytesPerLine_ = std::max(bytesPerLine, width * m->bytes);
    const bool nv12 = m->av == AV_PIX_FMT_NV12 && height % 2 == 0 && height >= 8;
    if (width % 2 == 0 && (m->av == AV_PIX_FMT_YUYV422 || m->av == AV_PIX_FMT_UYVY422 || nv12)) {
        const auto layout = m->av == AV_PIX_FMT_YUYV422   ? YuvToBgr::Layout::Yuyv
                            : m->av == AV_PIX_FMT_UYVY422 ? YuvToBgr::Layout::Uyvy
                                                          : YuvToBgr::Layout::Nv12;
        fast_.emplace(layout, width, height, bytesPerLine_,
                      YuvToBgr::CoefficientsFor(yuv.SwsColorspace, yuv.FullRange));
    } else {
        sws_ = sws_getContext(width, height, m->av, width, height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                              nullptr);
        if (sws_ == nullptr)
            return false;
        if (desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && !mosaic_ && desc->nb_components >= 3)
            sws_setColorspaceDetails(sws_, sws_getCoefficients(yuv.SwsColorspace), yuv.FullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    width_ = width;
    height_ = height;
    const std::size_t line = static_cast<std::size_t>(bytesPerLine_);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t chromaRows = (h + 1) / 2;
    chromaLine_ = planes_ == 2 ? bytesPerLine_ : planes_ == 3 ? (bytesPerLine_ + 1) / 2 : 0;
    frameSize_ = line * h + std::size_t(planes_ - 1) * std::size_t(chromaLine_) * chromaRows;
    const std::size_t tailRows = fast_ ? 0 : h - TailStart(height);
    tail_.assign(line * tailRows + std::size_t(planes_ - 1) * std::size_t(chromaLine_) * ((tailRows + 1) / 2 + 1)
                     + kTailRoom,
                 0);
    return true;
}

bool FrameConverter::Convert(const std::uint8_t* data, std::size_t size, lumora::image::TIEBitmap& out)
{
    if (planes_ == 0)
        return width_ > 0 && jpeg_.Decode(data, size, width_, height_, out);
    if ((sws_ == nullptr && !fast_) || data == nullptr || size < frameSize_)
        return false;
    out.Allocate(width_, height_, lumora::image::TIEPixelFormat::ie24RGB);
    if (fast_) {
        fast_->Convert(data, out);
        return true;
    }
    std::uint8_t* dst[4] = {out.Bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.RowLen(), 0, 0, 0};
    // Narrow pictures: libswscale may store a few bytes past the last row, into
    // the picture's tail room.
    if (mosaic_) {
        // The mosaic reader works in row pairs, never past the last one, and a
        // cut between slices would change how the rows beside it are filled in.
        const std::uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
        int srcStride[4] = {bytesPerLine_, 0, 0, 0};
        sws_scale(sws_, src, srcStride, 0, height_, dst, dstStride);
        return true;
    }
    ScaleTail(data, dst, dstStride);
    return true;
}

void FrameConverter::ScaleTail(const std::uint8_t* data, std::uint8_t* const dst[4], const int dstStride[4])
{
    const int start = TailStart(height_);
    const std::size_t line = static_cast<std::size_t>(bytesPerLine_);
    const std::size_t chromaLine = static_cast<std::size_t>(chromaLine_);
    const std::size_t lumaSize = line * std::size_t(height_);
    const std::size_t chromaPlane = chromaLine * std::size_t((height_ + 1) / 2);
    const std::uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
    int srcStride[4] = {bytesPerLine_, chromaLine_, chromaLine_, 0};
    for (int p = 1; p < planes_; ++p)
        src[p] = data + lumaSize + std::size_t(p - 1) * chromaPlane;
    // Every row but the last few straight from the driver's buffer (the reads past
    // a row's end land in the next row)...
    if (start > 0)
        sws_scale(sws_, src, srcStride, 0, start, dst, dstStride);
    // ...and those from a copy with room after it.
    const std::size_t lumaTail = line * std::size_t(height_ - start);
    const std::size_t chromaTail = chromaPlane - chromaLine * std::size_t(start / 2);
    std::uint8_t* at = tail_.data();
    const std::uint8_t* tailSrc[4] = {at, nullptr, nullptr, nullptr};
    std::memcpy(at, data + line * std::size_t(start), lumaTail);
    at += lumaTail;
    for (int p = 1; p < planes_; ++p) {
        std::memcpy(at, src[p] + chromaLine * std::size_t(start / 2), chromaTail);
        tailSrc[p] = at;
        at += chromaTail;
    }
    sws_scale(sws_, tailSrc, srcStride, start, height_ - start, dst, dstStride);
}

} // namespace lumora::capture
