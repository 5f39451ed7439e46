#pragma once
// Real-time Cinepak ("cvid") encoder for AVI recording.
//
// Each frame is cut into horizontal strips; each strip owns a V1 codebook (one entry
// stretched over a 4x4 block) and a V4 codebook (one entry per 2x2 quarter), both of
// up to 256 YUV entries trained by k-means passes that start from the previous
// frame's codebook (one pass while the picture stays alike, a few on key frames and
// after a change of scene). Inter frames skip unchanged blocks and send only the
// codebook entries that moved. Strips are encoded in parallel on a fixed pool; every
// strip is a pure function of its own input and state, so the output does not depend
// on the threads. All buffers are allocated by the constructor.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace lumora::image {

struct TCinepakOptions {
    int KeyInterval = 20;   // a key frame every this many frames (1 = all key frames)
    int MaxStrips = 32;     // the most that decoders accept
    int Threads = 0;        // 0: chosen from the frame size and the machine
    // Rate-distortion trade-off: the summed squared error (luma units, chroma
    // weighted) that one bit must save to be spent. Smaller means larger frames
    // and better pictures.
    double Lambda = 12.0;
};

class TCinepakEncoder {
public:
    // width and height are the picture's; the coded area is rounded up to whole
    // 4x4 blocks by repeating the last column and row.
    TCinepakEncoder(int width, int height, const TCinepakOptions& options = {});
    ~TCinepakEncoder();
    TCinepakEncoder(const TCinepakEncoder&) = delete;
    TCinepakEncoder& operator=(const TCinepakEncoder&) = delete;

    // Encodes one 24-bit BGR picture (top row first) of the size given at creation.
    // The returned bytes stay valid until the next call. A picture identical to
    // the one before becomes a frame of skipped blocks (tens of bytes), and a key
    // frame that was due comes with the next new picture.
    std::span<const uint8_t> Encode(const uint8_t* bgr, int stride);
    bool LastWasKeyFrame() const { return lastKey_; }

    int Width() const { return width_; }
    int Height() const { return height_; }
    int StripCount() const { return static_cast<int>(strips_.size()); }

    struct Strip;   // per-strip state (CinepakEncoder.cpp)

private:
    void EncodeStrip(int index);
    void Worker(int id);
    void RunStrips();
    // True when the picture equals the previous one; otherwise it becomes the previous one.
    bool SameAsPrevious(const uint8_t* bgr, int stride);

    int width_, height_, codedWidth_, codedHeight_;
    TCinepakOptions options_;
    std::vector<std::unique_ptr<Strip>> strips_;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> previous_;   // the last picture, rows packed
    bool havePrevious_ = false;
    int frameInGop_ = 0;
    bool lastKey_ = false;

    // Input of the frame being encoded: written by the calling thread before the
    // workers are woken under poolMutex_, read-only while they run.
    const uint8_t* input_ = nullptr;
    int inputStride_ = 0;
    bool key_ = false;

    // The pool: workers wait for a new generation, each encodes the strips
    // i % threads == id, and the caller waits until all have reported.
    std::vector<std::thread> workers_;
    std::mutex poolMutex_;
    std::condition_variable wake_, done_;
    uint64_t generation_ = 0;   // poolMutex_
    int pending_ = 0;           // poolMutex_
    bool stop_ = false;         // poolMutex_
    int threadCount_ = 1;
};

} // namespace lumora::image
