#pragma once
// The server's working picture: rows top first, each row padded to 4 bytes.
// 24-bit pictures hold blue, green, red per pixel; 8-bit pictures are gray or
// palette (the difference map). Reallocating to the size and format it already
// has keeps the pixels, so per-frame reallocation costs nothing.
#include "common/Errors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::image {

class EImageError : public lumora::ELumoraError {
public:
    using lumora::ELumoraError::ELumoraError;
};

enum class TIEPixelFormat {
    ieNull,   // no picture
    ie8p,     // 8-bit palette
    ie8g,     // 8-bit gray
    ie24RGB,  // blue, green, red
    ie32RGB,  // blue, green, red, unused
};

class TIEBitmap {
public:
    // Vector code that writes whole rows (libswscale on narrow pictures) may
    // store a few bytes past the last row: the pixel buffer keeps room for them.
    static constexpr std::size_t TailRoom = 64;

    TIEBitmap() = default;
    TIEBitmap(int width, int height, TIEPixelFormat format) { Allocate(width, height, format); }

    int Width() const { return width_; }
    int Height() const { return height_; }
    TIEPixelFormat PixelFormat() const { return format_; }
    bool IsEmpty() const { return width_ == 0 || height_ == 0; }
    // Bytes from one row to the next.
    int RowLen() const { return rowLen_; }

    // Resizes to width x height in format. The pixels stay when the geometry is
    // unchanged; otherwise the picture is black (zero). Throws EImageError for
    // negative dimensions and those past the picture limits (PictureLimits.h).
    void Allocate(int width, int height, TIEPixelFormat format);

    std::uint8_t* Scanline(int y) { return data_.data() + std::size_t(y) * std::size_t(rowLen_); }
    const std::uint8_t* Scanline(int y) const { return data_.data() + std::size_t(y) * std::size_t(rowLen_); }
    std::uint8_t* Bits() { return data_.data(); }
    const std::uint8_t* Bits() const { return data_.data(); }
    std::size_t ByteSize() const { return std::size_t(rowLen_) * std::size_t(height_); }

    // Becomes a copy of src (size, format, pixels, palette); the pixel vector's
    // copy assignment reuses its own buffer when it is large enough.
    void Assign(const TIEBitmap& src) { *this = src; }
    // Every byte of the pixel rows set to value.
    void Fill(std::uint8_t value);
    // Every pixel of a 24-bit picture set to the colour.
    void FillColor(std::uint8_t b, std::uint8_t g, std::uint8_t r);

    // 0xAARRGGBB entries for ie8p pictures; a gray ramp until changed.
    std::array<std::uint32_t, 256>& Palette() { return palette_; }
    const std::array<std::uint32_t, 256>& Palette() const { return palette_; }

private:
    static std::array<std::uint32_t, 256> GrayRamp();

    int width_ = 0;
    int height_ = 0;
    int rowLen_ = 0;
    TIEPixelFormat format_ = TIEPixelFormat::ieNull;
    std::vector<std::uint8_t> data_;
    std::array<std::uint32_t, 256> palette_ = GrayRamp();
};

} // namespace lumora::image
