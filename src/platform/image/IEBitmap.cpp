/*
 * Sizes and fills a bitmap whose rows are padded to a multiple of 4 bytes and whose buffer carries
 * TailRoom extra bytes past the last row. Allocate checks the size, derives the row length from
 * the format's bits per pixel, and keeps the buffer when nothing changes; Fill and FillColor then
 * write into that buffer.
 */
#include "platform/image/IEBitmap.h"

#include "platform/image/PictureLimits.h"

#include <algorithm>
#include <string>

namespace lumora::image {
namespace {

int BitsPerPixel(TIEPixelFormat format)
{
    // ieNull gives 0 bits and therefore rows of length 0.
    switch (format) {
    case TIEPixelFormat::ie8p:
    case TIEPixelFormat::ie8g: return 8;
    case TIEPixelFormat::ie24RGB: return 24;
    case TIEPixelFormat::ie32RGB: return 32;
    case TIEPixelFormat::ieNull: break;
    }
    return 0;
}

} // namespace

std::array<std::uint32_t, 256> TIEBitmap::GrayRamp()
{
    std::array<std::uint32_t, 256> ramp{};
    // Entry i is opaque gray with i in each colour byte, so 128 becomes 0xff808080.
    for (std::uint32_t i = 0; i < 256; ++i)
        ramp[i] = 0xff000000u | (i << 16) | (i << 8) | i;
    return ramp;
}

void TIEBitmap::Allocate(int width, int height, TIEPixelFormat format)
{
    if (width < 0 || height < 0 || width > MaxPictureSide || height > MaxPictureSide)
        throw EImageError("invalid picture size " + std::to_string(width) + " x " + std::to_string(height));
    // Bits are rounded up to bytes, then up to a multiple of 4: width 5 at 24 bits is 120 bits, or
    // 15 bytes, stored as 16.
    const int rowLen = (int((std::int64_t(width) * BitsPerPixel(format) + 7) / 8) + 3) & ~3;
    if (format == TIEPixelFormat::ieNull || width == 0 || height == 0) {
        // An empty picture keeps its format so that callers can still test it.
        width_ = width;
        height_ = height;
        format_ = format;
        rowLen_ = rowLen;
        data_.clear();
        return;
    }
    const std::size_t bytes = std::size_t(rowLen) * std::size_t(height);
    if (bytes > MaxPictureBytes)
        throw EImageError("picture too large: " + std::to_string(width) + " x " + std::to_string(height));
    // With the same shape, the buffer and its pixels are kept as they are, not zeroed.
    if (width == width_ && height == height_ && format == format_ && data_.size() == bytes + TailRoom)
        return;
    width_ = width;
    height_ = height;
    format_ = format;
    rowLen_ = rowLen;
    // Any change reallocates the buffer zero-filled, including the TailRoom bytes past the last
    // row.
    data_.assign(bytes + TailRoom, 0);
}

void TIEBitmap::Fill(std::uint8_t value)
{
    // Also covers row padding and TailRoom.
    std::fill(data_.begin(), data_.end(), value);
}

void TIEBitmap::FillColor(std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    if (format_ != TIEPixelFormat::ie24RGB)
        throw EImageError("FillColor needs a 24-bit picture");
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* p = Scanline(y);
        // Writes only width_ pixels per row, in B, G, R order, and leaves the row padding as it
        // was.
        for (int x = 0; x < width_; ++x, p += 3) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    }
}

} // namespace lumora::image
