/*
 * Copies a width x height BGR picture into dest, row by row when the sizes match and through
 * libswscale's bilinear scaler otherwise. One scaling context is kept across calls.
 */
#include "platform/image/Resample.h"

#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace image {

TResampler::~TResampler()
{
    sws_freeContext(context_);
}

void TResampler::Resample(const std::uint8_t* src, int width, int height, int stride, TIEBitmap& dest)
{
    if (width <= 0 || height <= 0 || src == nullptr)
        throw EImageError("no picture to resample");
    // An empty dest takes the source's size. For example, a 640x480 source into an empty dest
    // gives a plain 640x480 copy, while the same source into a 320x240 dest is scaled down.
    int w = dest.Width(), h = dest.Height();
    if (w <= 0 || h <= 0) {
        w = width;
        h = height;
    }
    dest.Allocate(w, h, TIEPixelFormat::ie24RGB);
    // Equal sizes need no scaler: each row copies only its w*3 pixel bytes, stepping the source by
    // stride and the dest by its own scanlines, so padding on either side is skipped.
    if (w == width && h == height) {
        for (int y = 0; y < h; ++y)
            std::memcpy(dest.Scanline(y), src + std::size_t(y) * std::size_t(stride), std::size_t(w) * 3);
        return;
    }
    // sws_getCachedContext returns the same context while the parameters stay the same and
    // replaces it otherwise, so a run of same-sized frames builds the scaler once.
    context_ = sws_getCachedContext(context_, width, height, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr);
    if (context_ == nullptr)
        throw EImageError("cannot scale the picture");
    const std::uint8_t* srcPlanes[1] = {src};
    const int srcStrides[1] = {stride};
    std::uint8_t* dstPlanes[1] = {dest.Bits()};
    const int dstStrides[1] = {dest.RowLen()};
    sws_scale(context_, srcPlanes, srcStrides, 0, height, dstPlanes, dstStrides);
}

} // namespace image
