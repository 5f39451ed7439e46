#pragma once
// Frames as cameras send them: Motion-JPEG (with or without its Huffman tables)
// and raw Bayer mosaics, each of one uniform colour.
#include "platform/image/Jpeg.h"
#include "support/JpegHeader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace lumora::capture::test {

// A JPEG of width x height in one colour, coded with the standard tables.
inline std::vector<std::uint8_t> JpegFrame(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    lumora::image::TIEBitmap picture(width, height, lumora::image::TIEPixelFormat::ie24RGB);
    picture.FillColor(b, g, r);
    return lumora::image::SaveToJpeg(picture, 90, 0);
}

// A 4:2:0 JPEG of width x height in one colour with a restart marker after every
// row of 16-pixel blocks (a segment each), coded with the standard tables.
inline std::vector<std::uint8_t> JpegFrameWithRestarts(int width, int height, std::uint8_t b, std::uint8_t g,
                                                       std::uint8_t r)
{
    std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = b;
        bgr[i + 1] = g;
        bgr[i + 2] = r;
    }
    return lumora::test::CompressJpeg(
        width, height, 3, [&](int y) { return &bgr[std::size_t(y) * width * 3]; },
        [](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, 90, TRUE);
            c.restart_in_rows = 1;
        });
}

// Where each restart marker (0xFF 0xD0..0xD7) of a frame begins.
inline std::vector<std::size_t> RestartMarkers(const std::vector<std::uint8_t>& jpeg)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7)
            at.push_back(i);
    return at;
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
