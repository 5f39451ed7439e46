#pragma once
// Converts one V4L2 frame to a 24-bit picture: YUV, RGB and Bayer layouts
// through libswscale, Motion-JPEG through libjpeg-turbo.
#include "platform/capture/MjpegDecoder.h"
#include "platform/image/IEBitmap.h"

#include <cstddef>
#include <cstdint>

struct SwsContext;

namespace lumora::capture {

class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // True when the layer can convert frames of this V4L2 pixel format.
    static bool Supports(std::uint32_t pixelFormat);

    // Prepares for frames of this layout; false for an unsupported format or size.
    bool Setup(std::uint32_t pixelFormat, int width, int height, int bytesPerLine);
    // The bytes a whole frame needs; shorter frames are rejected (0 for JPEG).
    std::size_t FrameSize() const { return frameSize_; }

    // Fills out (reallocated only when its size or format differs). False when the
    // data is too short, or a JPEG frame is damaged or of another size.
    bool Convert(const std::uint8_t* data, std::size_t size, lumora::image::TIEBitmap& out);

private:
    SwsContext* sws_ = nullptr;
    MjpegDecoder jpeg_;
    int planes_ = 1; // of the set-up format: 1 packed, 2 semi-planar, 3 planar, 0 JPEG
    int width_ = 0;
    int height_ = 0;
    int bytesPerLine_ = 0;
    std::size_t frameSize_ = 0;
};

} // namespace lumora::capture
