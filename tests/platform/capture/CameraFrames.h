#pragma once
// Frames as cameras send them: Motion-JPEG (with or without its Huffman tables)
// and raw Bayer mosaics, each of one uniform colour.
#include "platform/image/Jpeg.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::capture::test {

// A JPEG of width x height in one colour, coded with the standard tables.
inline std::vector<std::uint8_t> JpegFrame(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    lumora::image::TIEBitmap picture(width, height, lumora::image::TIEPixelFormat::ie24RGB);
    picture.FillColor(b, g, r);
    return lumora::image::SaveToJpeg(picture, 90, 0);
}

// The frame with its Huffman table segments (DHT) cut out, as many cameras send it.
inline std::vector<std::uint8_t> WithoutHuffmanTables(const std::vector<std::uint8_t>& jpeg)
{
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2); // SOI
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker != 0xC4)
            out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
        at += 2 + length;
        if (marker == 0xDA) // the scan's data runs to the end
            break;
    }
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

// A Bayer mosaic of one colour. order names the top-left 2x2 cell row by row
// ("BGGR", "GBRG", "GRBG", "RGGB"); bytes is 1 or 2 (16-bit little-endian, full range).
inline std::vector<std::uint8_t> BayerFrame(const std::string& order, int width, int height, int bytes, std::uint8_t b,
                                            std::uint8_t g, std::uint8_t r)
{
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(width) * height * bytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const char c = order[std::size_t((y % 2) * 2 + x % 2)];
            const std::uint8_t v = c == 'B' ? b : c == 'G' ? g : r;
            if (bytes == 2)
                out.push_back(v); // v * 257: low byte, then high byte
            out.push_back(v);
        }
    return out;
}

} // namespace lumora::capture::test
