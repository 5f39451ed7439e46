#pragma once
// Converts one V4L2 frame to a 24-bit picture: YUYV, UYVY and NV12 of an even
// width by our own converter, the other YUV, RGB and Bayer layouts through
// libswscale, Motion-JPEG through libjpeg-turbo.
#include "platform/capture/MjpegDecoder.h"
#include "platform/capture/YuvToBgr.h"
#include "platform/image/IEBitmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct SwsContext;

namespace lumora::capture {

// How the device codes its Y'CbCr values: the colorspace, ycbcr_enc and
// quantization fields of its V4L2 format (0 leaves each to the driver's default).
struct ColourCoding {
    std::uint32_t Colorspace = 0;
    std::uint32_t YcbcrEnc = 0;
    std::uint32_t Quantization = 0;
};

// The conversion those fields call for: a libswscale SWS_CS_* matrix and the range.
struct YuvMatrix {
    int SwsColorspace;
    bool FullRange;
};
YuvMatrix ResolveColourCoding(const ColourCoding& coding);

class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // True when the layer can convert frames of this V4L2 pixel format.
    static bool Supports(std::uint32_t pixelFormat);

    // Prepares for frames of this layout; false for an unsupported format or size.
    bool Setup(std::uint32_t pixelFormat, int width, int height, int bytesPerLine, const ColourCoding& coding = {});
    // The bytes a whole frame needs; shorter frames are rejected (0 for JPEG).
    std::size_t FrameSize() const { return frameSize_; }

    // Fills out (reallocated only when its size or format differs). False when the
    // data is too short, or a JPEG frame is damaged or of another size. Reads no
    // byte at or past data + size.
    bool Convert(const std::uint8_t* data, std::size_t size, lumora::image::TIEBitmap& out);

private:
    void ScaleTail(const std::uint8_t* data, std::uint8_t* const dst[4], const int dstStride[4]);

    SwsContext* sws_ = nullptr;
    std::optional<YuvToBgr> fast_; // the most common camera layouts, in place of sws_
    MjpegDecoder jpeg_;
    int planes_ = 1; // of the set-up format: 1 packed, 2 semi-planar, 3 planar, 0 JPEG
    bool mosaic_ = false;
    int width_ = 0;
    int height_ = 0;
    int bytesPerLine_ = 0;
    int chromaLine_ = 0; // bytes per row of each chroma plane
    std::size_t frameSize_ = 0;
    // The last rows of a frame, copied with room after them: libswscale's vector
    // code reads a few bytes past the end of its input, and a driver's buffer
    // may end right where the frame does.
    std::vector<std::uint8_t> tail_;
};

} // namespace lumora::capture
