#pragma once
// The one JPEG decoder of both programs, for pictures from peers and files and
// for camera frames alike: one libjpeg set-up, one error handling and one work
// budget (the limits of PictureLimits.h). Whatever the bytes, a decode never
// crashes, and its memory and time stay bounded by the picture it declares and
// the bytes that carry it.
#include "platform/image/IEBitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumora::image {

// Hands out the rows for a picture of width x height: returns the first row
// and sets stride (bytes from one row to the next).
using TJpegRows = std::function<std::uint8_t*(int width, int height, std::size_t& stride)>;

// The bytes of each pixel in the rows handed out.
enum class TJpegLayout {
    BGR,  // blue, green, red: the working picture
    BGRX, // blue, green, red, 255: the screen's and the viewer's pictures
};

class TJpegDecoder {
public:
    enum class TSource {
        // A whole JPEG file: it begins with the start marker; what the library
        // makes of damaged data is decoded (the rest of a picture cut short is grey).
        Picture,
        // A Motion-JPEG frame as cameras send it. Bytes before the start marker,
        // a missing end marker and missing Huffman tables (the standard ones are
        // taken) are accepted, and damage between restart markers loses only
        // that segment. A frame whose data is missing for the rest of the picture
        // (cut short, damaged in a scan without restart markers) is refused,
        // never shown half grey.
        CameraFrame,
    };

    explicit TJpegDecoder(TSource source);
    ~TJpegDecoder();
    TJpegDecoder(const TJpegDecoder&) = delete;
    TJpegDecoder& operator=(const TJpegDecoder&) = delete;

    // Decodes into the rows that target hands out. Given a width and a height,
    // a picture of another size is refused before anything is decoded. False
    // when the bytes are refused (Error() says why); the rows are then undefined.
    // Each decode starts afresh: no table of one file carries over to the next.
    [[nodiscard]] bool Decode(const std::uint8_t* data, std::size_t size, TJpegLayout layout,
                              const TJpegRows& target, int width = 0, int height = 0);
    // Into a 24-bit picture, reallocated only when its size or format differs.
    [[nodiscard]] bool Decode(const std::uint8_t* data, std::size_t size, TIEBitmap& out, int width = 0,
                              int height = 0);

    // Why the last decode was refused ("JPEG: ..."); empty after a success.
    const char* Error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace lumora::image
