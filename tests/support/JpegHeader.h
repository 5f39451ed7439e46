#pragma once
// Makes a JPEG claim another picture size than the one its data holds, and
// builds JPEGs whose scans cost far more to decode than their bytes suggest.
// For the tests and the benchmarks: a file without what it is looked for in raises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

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
    throw std::invalid_argument("no frame header");
}

// Compresses a width x height picture of components (1: gray, 3: BGR) channels
// whose row(y) gives each row, with setup(c) changing what differs from the
// library's defaults.
template <typename Row, typename Setup>
std::vector<std::uint8_t> CompressJpeg(int width, int height, int components, Row row, Setup setup)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    setup(c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row(int(c.next_scanline));
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// A camera-like BGR picture: gradients, edges and noise.
inline std::vector<std::uint8_t> CameraScene(int width, int height)
{
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * width + x) * 3];
            const bool edge = ((x / 97) + (y / 61)) % 3 == 0;
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp((edge ? 200 : y * 255 / height) + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(((x + y) % 256) / 2 + 64 + noise, 0, 255));
        }
    return bgr;
}

// A progressive 4:2:0 JPEG of CameraScene in the given number of scans (4 to
// 190): one DC scan of all components, then each component's AC coefficients
// in bands, as many bands as the scans leave (luma first). Every scan is valid
// and carries data; with 0 scans, the library's own script (10 scans).
inline std::vector<std::uint8_t> ProgressiveSceneJpeg(int width, int height, int scans = 0)
{
    if (scans != 0 && (scans < 4 || scans > 1 + 3 * 63))
        throw std::invalid_argument("scans");
    std::vector<jpeg_scan_info> script;
    if (scans != 0) {
        script.push_back({3, {0, 1, 2}, 0, 0, 0, 0});
        for (int c = 0; c < 3; ++c) {
            const int bands = (scans - 1) / 3 + (c < (scans - 1) % 3 ? 1 : 0);
            for (int b = 0; b < bands; ++b)
                script.push_back({1, {c}, 1 + 63 * b / bands, 63 * (b + 1) / bands, 0, 0});
        }
    }
    const std::vector<std::uint8_t> bgr = CameraScene(width, height);
    return CompressJpeg(
        width, height, 3, [&](int y) { return const_cast<JSAMPROW>(&bgr[std::size_t(y) * width * 3]); },
        [&](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, 85, TRUE);
            jpeg_simple_progression(&c);
            if (!script.empty()) {
                c.scan_info = script.data();
                c.num_scans = int(script.size());
            }
        });
}

// A progressive gray JPEG of width x height from pixel(x, y): by the given scan
// script, or by the library's own when there is none.
template <typename Pixel>
std::vector<std::uint8_t> ProgressiveGrayJpeg(int width, int height, Pixel pixel, jpeg_scan_info* script = nullptr,
                                              int scans = 0)
{
    std::vector<JSAMPLE> row(std::size_t(width), 0);
    return CompressJpeg(
        width, height, 1,
        [&](int y) {
            for (int x = 0; x < width; ++x)
                row[std::size_t(x)] = JSAMPLE(pixel(x, y));
            return row.data();
        },
        [&](jpeg_compress_struct& c) {
            jpeg_simple_progression(&c);
            if (script != nullptr) {
                c.scan_info = script;
                c.num_scans = scans;
            }
        });
}

// A progressive gray JPEG of a blank width x height picture: one DC scan, then
// its one AC scan, nothing but end-of-block runs, acScans times over. The
// decoder walks every block in every copy. When afterStart is given, that byte
// follows the start-of-image marker (a file other readers may take for theirs).
inline std::vector<std::uint8_t> ScanBombJpeg(int width, int height, int acScans, int afterStart = -1)
{
    static jpeg_scan_info script[2] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
    const std::vector<std::uint8_t> plain = ProgressiveGrayJpeg(width, height, [](int, int) { return 128; }, script, 2);

    // The second start-of-scan marker up to the end-of-image marker is the AC scan.
    std::size_t ac = 0;
    for (std::size_t i = 0, seen = 0; i + 1 < plain.size() && ac == 0; ++i)
        if (plain[i] == 0xff && plain[i + 1] == 0xda && ++seen == 2)
            ac = i;
    if (ac == 0)
        throw std::invalid_argument("no second scan");
    std::vector<std::uint8_t> out(plain.begin(), plain.begin() + std::ptrdiff_t(ac));
    if (afterStart >= 0)
        out.insert(out.begin() + 2, std::uint8_t(afterStart));
    for (int n = 0; n < acScans; ++n)
        out.insert(out.end(), plain.begin() + std::ptrdiff_t(ac), plain.end() - 2);
    out.push_back(0xff);
    out.push_back(0xd9);
    return out;
}

// The headers of a JPEG up to and with its first scan header, none of its coded
// data, then the end marker, declaring width x height: a few hundred bytes that
// declare a whole picture.
inline std::vector<std::uint8_t> BareJpegHeader(const std::vector<std::uint8_t>& jpeg, int width, int height)
{
    std::vector<std::uint8_t> out = jpeg;
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == 0xff && out[i + 1] == 0xda && i + 3 < out.size()) {
            out.resize(i + 2 + (std::size_t(out[i + 2]) << 8 | out[i + 3]));
            break;
        }
    DeclareJpegSize(out, width, height);
    out.push_back(0xff);
    out.push_back(0xd9);
    return out;
}

} // namespace lumora::test
