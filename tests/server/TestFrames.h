#pragma once
// Small synthetic frames for the frame road's tests.
#include "platform/image/IEBitmap.h"

#include <cstdint>

namespace lumora::test {

inline constexpr int FrameW = 40, FrameH = 25; // 1000 pixels

// A black frame whose first `changed` pixels are gray at `gray`.
inline lumora::image::TIEBitmap Frame(int changed, std::uint8_t gray)
{
    lumora::image::TIEBitmap f(FrameW, FrameH, lumora::image::TIEPixelFormat::ie24RGB);
    for (int i = 0; i < changed; ++i) {
        std::uint8_t* p = f.Scanline(i / FrameW) + 3 * (i % FrameW);
        p[0] = p[1] = p[2] = gray;
    }
    return f;
}

} // namespace lumora::test
