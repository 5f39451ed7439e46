#pragma once
// Decodes Motion-JPEG camera frames straight into the 24-bit picture, through
// the one JPEG decoder in its camera mode: bytes before the start marker, a
// missing end marker or missing Huffman tables are taken, damage between
// restart markers loses only that segment; a frame cut short, damaged beyond
// resynchronising, past the decoder's work budget or of another size than the
// stream's is refused (the caller drops it and the stream goes on).
#include "platform/image/IEBitmap.h"
#include "platform/image/JpegDecoder.h"

#include <cstddef>
#include <cstdint>

namespace lumora::capture {

class MjpegDecoder {
public:
    // Decodes a frame of width x height into out (reallocated only when its size
    // or format differs). False when the frame is refused; out's pixels are then
    // undefined.
    bool Decode(const std::uint8_t* data, std::size_t size, int width, int height, lumora::image::TIEBitmap& out)
    {
        return width > 0 && height > 0 && jpeg_.Decode(data, size, out, width, height);
    }

private:
    lumora::image::TJpegDecoder jpeg_{lumora::image::TJpegDecoder::TSource::CameraFrame};
};

} // namespace lumora::capture
