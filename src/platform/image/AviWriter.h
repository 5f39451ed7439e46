#pragma once
// AVI recording: Cinepak frames from our own encoder in FFmpeg's AVI container.
//
// The file is kept consistent while it is written: after every frame the header's
// sizes and frame counts are brought up to date and the "has index" flag is held
// back until the index is written at close, so a recording cut short by a crash
// plays up to its last complete frame. A write that fails (a full disk) ends the
// recording there: the file is cut back to its last whole frame and closed, and
// the error names the system's reason.
#include "common/Errors.h"
#include "platform/image/CinepakEncoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct SwsContext;

namespace lumora::image {

class EAviError : public lumora::ELumoraError {
public:
    using ELumoraError::ELumoraError;
};

class TAviWriter {
public:
    TAviWriter();
    ~TAviWriter();   // finishes an open file
    TAviWriter(const TAviWriter&) = delete;
    TAviWriter& operator=(const TAviWriter&) = delete;

    // Only "cvid" (Cinepak) is supported. Raises EAviError "unable to create AVI
    // file" when the file cannot be opened. An open file is finished first.
    // An existing file of that name is replaced only when the first frame comes:
    // a recording that never gets a frame leaves it as it was (and a file made
    // here for it is removed again at close).
    void CreateAVIFile(const std::string& fileName, int frameRate = 10, const std::string& compressor = "cvid");
    // The rate of the open file as a fraction (30000/1001 frames a second): the
    // header is written with the first frame, so this counts until then and is
    // ignored afterwards. Rates outside 1/3600 to 1000 a second are ignored.
    void SetFrameRate(int frames, int seconds = 1);
    // Appends one 24-bit BGR picture (top row first); nothing when no file is open
    // or the picture is not a valid one.
    // The first frame fixes the recording's size; a later frame of another size is
    // scaled to fit inside it with its aspect kept, centred on black.
    // With a time (microseconds on a steady clock: when the frame was captured),
    // the frame takes the place in the recording that its time gives at the file's
    // rate: the frame before is repeated up to then (an empty chunk that players
    // show as the frame before) and a frame whose place is taken is left out, so
    // the recording plays as long as it took. Without one, every frame is one
    // frame of the recording.
    // A failed write closes the file at its last whole frame and raises EAviError
    // "unable to write AVI file: <the system's reason>".
    void SaveToAVI(const uint8_t* bgr, int width, int height, int stride, std::optional<int64_t> timeUs = std::nullopt);
    // Writes the index and finishes the file; nothing when none is open.
    void CloseAVIFile();

    // The time since the last frame was not recording time (frames left out on
    // purpose, as while no motion is seen): the next timed frame follows the last
    // one directly, and the time counts on from there.
    void SkipTime() { anchored_ = false; }
    bool IsOpen() const { return fd_ >= 0; }
    // Frames of the recording, repeated ones included.
    int FrameCount() const { return frames_; }

    // Encoder settings for the next file (tests, benchmarks).
    TCinepakOptions& EncoderOptions() { return options_; }

private:
    void StartContainer(int width, int height);
    void LocateHeaderFields();
    void FollowNewRiff(int64_t from, int frame);
    void PatchHeader();
    void Patch32(int64_t at, uint32_t value);
    void Release();
    void Append(const uint8_t* bgr, int width, int height, int stride, int64_t index);
    void Abandon();   // closes the file at its last whole frame
    void ReplaceFileContent();
    static int WritePacket(void* opaque, uint8_t* buf, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    // All of this belongs to the thread that records (the UI thread).
    int fd_ = -1;
    std::string fileName_;
    bool createdFile_ = false; // the file did not exist before CreateAVIFile
    int64_t goodEnd_ = 0;      // the file's end after the last whole frame
    bool anchored_ = false;    // anchorTime_ and anchorFrame_ hold
    int64_t anchorTime_ = 0, anchorFrame_ = 0;
    int rateFrames_ = 10, rateSeconds_ = 1; // frames per seconds
    int frames_ = 0;
    int width_ = 0, height_ = 0;
    TCinepakOptions options_;
    std::unique_ptr<TCinepakEncoder> encoder_;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<uint8_t> scaled_;
    int scaledFromW_ = 0, scaledFromH_ = 0; // the size scaled_ was laid out for

    // Where the header fields live in the file, found after the header is written
    // (-1: not present).
    int64_t riffAt_ = 0, moviAt_ = -1, avihAt_ = -1, strhAt_ = -1, dmlhAt_ = -1;
    uint32_t avihFlags_ = 0;
    int firstRiffFrames_ = -1;   // frames in the first RIFF once a second one began
    bool patching_ = false;
};

} // namespace lumora::image
