#pragma once
// The bounds on pictures and on the work of decoding them, for every place that
// takes a size or a picture from outside (a device, a peer, a file). Each says
// what it bounds; a side, a pixel count and a byte count are separate limits.
#include <cstddef>
#include <cstdint>

namespace lumora::image {

// A working picture's side: far beyond any camera or screen, and a thin
// picture's row stays well within an int.
inline constexpr int MaxPictureSide = 32768;
// A working picture's pixel bytes: what a bad size could make us allocate at most.
inline constexpr std::size_t MaxPictureBytes = std::size_t(1) << 30;

// A side a capture device may report: the 24-bit picture of a frame this size
// (768 MiB) still fits MaxPictureBytes.
inline constexpr int MaxCameraSide = 16384;

// Pixels of a decoded picture (JPEG, PNG, BMP, GIF, camera frames): 64
// megapixels, 256 MiB as the viewer's 32-bit picture.
inline constexpr std::int64_t MaxDecodePixels = std::int64_t(1) << 26;

// The most pixels one byte of PNG, BMP or GIF data can stand for: a deflated or
// LZW coded run of one colour reaches some thousands. A header declaring more
// would make the decoder allocate and fill a picture its data cannot hold.
inline constexpr std::int64_t MaxPixelsPerByte = 4096;

// JPEG: every 8x8 block of every component costs at least one bit of coded
// data (its DC code), so a file holds at least one block per bit.
inline constexpr std::int64_t MaxJpegBlocksPerByte = 8;
// JPEG: a progressive file may carry thousands of scans that add nothing.
inline constexpr int MaxJpegScans = 500;
// JPEG: how often a file's scans may together walk its blocks. The common
// progressive scripts walk them 4 to 6 times, a baseline picture once; a scan
// of nothing but end-of-block runs walks them all for a few bytes.
inline constexpr std::int64_t MaxJpegBlockPasses = 16;
// JPEG: the library's own buffers (a progressive picture of MaxDecodePixels
// keeps 384 MiB of coefficients).
inline constexpr long MaxJpegMemory = 512L * 1024 * 1024;

} // namespace lumora::image
