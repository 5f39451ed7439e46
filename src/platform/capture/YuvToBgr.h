#pragma once
// Packed 4:2:2 (YUYV, UYVY) and NV12 frames to 24-bit BGR pictures, several times
// faster than libswscale's general path and with exactly its output: its 16-bit
// vector arithmetic for every row but the last two, and its table arithmetic for
// those (libswscale's vector code would read past the end of its row buffers
// there). NV12 chroma is taken as libswscale's bilinear filter takes it: odd rows
// use their own chroma row, even rows below the first the mean of theirs and the
// one above.
#include "platform/image/IEBitmap.h"

#include <cstddef>
#include <cstdint>

namespace lumora::capture {

class YuvToBgr {
public:
    enum class Layout { Yuyv, Uyvy, Nv12 };

    // libswscale's coefficients for one matrix (SWS_CS_*) and range.
    struct Coefficients {
        // The vector arithmetic, in 16-bit fixed point.
        std::int16_t Y, YOffset, VToR, UToB, UToG, VToG;
        // The table arithmetic: chroma offsets in luma steps, luma steps to levels.
        std::int64_t TableY, TableVToR, TableUToB, TableUToG, TableVToG, TableBase;
        int TableOffset;
    };
    static Coefficients CoefficientsFor(int swsColorspace, bool fullRange);

    // width must be even, and for NV12 the height too and at least 8 (libswscale
    // filters the chroma of other heights in other ways); bytesPerLine is that of the luma plane (and of NV12's
    // chroma plane). portable: never the vector code (tests compare both).
    YuvToBgr(Layout layout, int width, int height, int bytesPerLine, const Coefficients& c, bool portable = false);

    // Converts a whole frame (FrameSize bytes are read, no more) into out, which
    // must be a 24-bit picture of the frame's size.
    void Convert(const std::uint8_t* frame, lumora::image::TIEBitmap& out) const;

    // Whether this machine has the vector code's instructions.
    static bool Vectorised();

private:
    Layout layout_;
    int width_, height_, bytesPerLine_;
    Coefficients c_;
    bool vector_;
};

} // namespace lumora::capture
