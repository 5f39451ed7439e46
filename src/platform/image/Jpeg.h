#pragma once
// JPEG to and from memory with libjpeg-turbo. A broken or hostile JPEG raises
// EImageError; it never crashes or allocates without bound.
#include "platform/image/IEBitmap.h"
#include "platform/image/JpegDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumora::image {

// Keeps one compressor between frames so that encoding allocates nothing once
// the output buffer has grown to a frame's size.
class TJpegEncoder {
public:
    TJpegEncoder();
    ~TJpegEncoder();
    TJpegEncoder(const TJpegEncoder&) = delete;
    TJpegEncoder& operator=(const TJpegEncoder&) = delete;

    // Encodes a 24-bit or 8-bit gray picture into out (replacing its content).
    // quality is the library's quality with baseline tables forced (0 acts as 1,
    // values are clamped to 0..100); smoothing is the library's smoothing factor
    // (clamped to 0..100). Every other setting is the library's default.
    void Encode(const TIEBitmap& picture, int quality, int smoothing, std::vector<std::uint8_t>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One-shot form of TJpegEncoder::Encode.
std::vector<std::uint8_t> SaveToJpeg(const TIEBitmap& picture, int quality, int smoothing);

// Decodes a whole JPEG file held in memory into a 24-bit picture (gray JPEGs
// too), through TJpegDecoder and its limits.
void LoadFromJpeg(const std::uint8_t* data, std::size_t size, TIEBitmap& out);

// Decodes straight into 32-bit rows (bytes B, G, R, 255), the layout the
// screen's pictures use, with the same checks as LoadFromJpeg.
void LoadFromJpegBGRX(const std::uint8_t* data, std::size_t size, const TJpegRows& target);

} // namespace lumora::image
