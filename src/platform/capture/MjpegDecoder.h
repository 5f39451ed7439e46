#pragma once
// Decodes Motion-JPEG camera frames straight into the 24-bit picture.
//
// Cameras leave out the Huffman tables when they are the standard ones, some
// leave out the end marker or send bytes before the start marker, and USB
// transfers cut or damage frames now and then. What the library can decode is
// shown (damage between restart markers loses only that segment); a frame cut
// short, damaged beyond resynchronising or of another size than the stream's
// is refused (the caller drops it and the stream goes on). Each frame is decoded on its own, so tables of one
// frame never carry over into the next.
#include "platform/image/IEBitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumora::capture {

class MjpegDecoder {
public:
    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // Decodes a frame of width x height into out (reallocated only when its size
    // or format differs). False when the frame is refused; out's pixels are then
    // undefined.
    bool Decode(const std::uint8_t* data, std::size_t size, int width, int height, lumora::image::TIEBitmap& out);

    // Frames larger than this are never decoded (the stream's size is checked
    // against it before any frame).
    static constexpr std::int64_t MaxPixels = std::int64_t(1) << 26;

private:
    // Decodes from the start marker on.
    bool DecodeFrom(const std::uint8_t* data, std::size_t size, int width, int height, lumora::image::TIEBitmap& out);

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace lumora::capture
