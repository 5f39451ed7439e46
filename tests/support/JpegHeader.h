#pragma once
// Makes a JPEG claim another picture size than the one its data holds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::test {

// Rewrites the size in the first frame header (baseline SOF0 or progressive SOF2):
// height, then width, two bytes each, big-endian, after the marker, the segment
// length and the sample precision.
inline void DeclareJpegSize(std::vector<std::uint8_t>& jpeg, int width, int height)
{
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
            jpeg[i + 5] = std::uint8_t(height >> 8);
            jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8);
            jpeg[i + 8] = std::uint8_t(width);
            return;
        }
    ADD_FAILURE() << "no frame header";
}

} // namespace lumora::test
