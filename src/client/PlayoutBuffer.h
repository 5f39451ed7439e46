#pragma once
// The viewer's playout buffer: the sound of each reply waits here until the wave
// output needs it, so a late reply is not a hole, and the delay stays bounded
// after any stall. Plain code: the caller passes the time and what the device
// holds, so tests drive it with a scripted clock.
//
// Replies come when the poll loop gets them, not when their sound was made. The
// buffer keeps the arrival time of each reply's first sample against the sound
// received before it (its relative transit). The spread of recent transits is
// the jitter to absorb; the target is that spread plus a margin, between a floor
// that absorbs the server's 1/8 s blocks and a ceiling. The delay it steers is
// the sound queued here plus what the device still holds, taken at the low point
// of the arrival cycle (just before the most punctual arrival), so the sound a
// large reply brings at once is not mistaken for delay.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

// What the wave output holds, in frames.
struct TDeviceDelay {
    std::uint32_t Queued = 0;  // sound handed to it and not yet played
    std::uint32_t Total = 0;   // until a frame handed now is heard, silence played ahead counted
};

class TPlayoutBuffer {
public:
    struct TConfig {
        int Rate = 44100;             // 16-bit mono frames per second
        int ChunkFrames = 882;        // 20 ms: what the device takes at once, and what catch-up drops
        // The device holds at most 300 ms (15 of the output's 20 buffers): the poll
        // loop blocks this thread while it waits for a reply, and only what the
        // device holds plays on meanwhile. Sound held here can still be dropped.
        int DeviceLeadFrames = 13230;
        int FloorMs = 220;
        int TargetCeilingMs = 400;
        int CeilingMs = 500;          // past it the oldest sound is dropped back to the target
        int MarginMs = 50;
        int StartTargetMs = 250;      // until enough arrivals have been seen
        int CapacityMs = 1500;
        int FadeFrames = 132;         // 3 ms crossfade where sound is cut out
    };

    explicit TPlayoutBuffer(const TConfig& config);
    TPlayoutBuffer() : TPlayoutBuffer(TConfig {}) {}

    const TConfig& Config() const { return config_; }

    // A new connection: nothing queued, no jitter seen, pre-buffering.
    void Reset();

    // The newest frames of a reply that can still play in time; older ones are
    // not worth converting.
    std::size_t UsefulFrames() const { return capacity_; }

    // One reply's sound arrived at nowUs. skipped: frames of it that were left
    // out before it was converted (the oldest); they count as received and dropped.
    void Push(const std::int16_t* samples, std::size_t count, std::int64_t nowUs, const TDeviceDelay& device,
              std::size_t skipped = 0);

    // The next piece the device should take now, or an empty one. Valid until
    // the next call on the buffer. Ask again (with the device's new delay) until empty.
    std::span<const std::int16_t> Take(std::int64_t nowUs, const TDeviceDelay& device);

    bool Playing() const { return playing_; }
    std::size_t QueuedFrames() const { return size_; }
    int TargetMs() const { return static_cast<int>(target_ / 1000); }
    // The steered delay at the last push or take, in ms.
    int DelayMs() const { return static_cast<int>(delay_ / 1000); }
    std::uint64_t DroppedFrames() const { return dropped_; }
    std::uint32_t Underruns() const { return underruns_; }

private:
    static constexpr std::size_t kWindow = 128;  // arrivals the jitter is measured over (about 16 s)

    std::int64_t FramesToUs(std::uint64_t frames) const;
    std::int64_t MsToUs(int ms) const { return std::int64_t(ms) * 1000; }
    void UpdateTarget();
    // The delay as it would be just before the most punctual recent arrival.
    std::int64_t SteeredDelay(std::int64_t nowUs, std::uint64_t heldFrames) const;
    void CatchUp(std::int64_t nowUs, const TDeviceDelay& device);
    // Drops the oldest sound in whole chunks until the delay is at most delayUs.
    void DropTo(std::int64_t delayUs);
    void Drop(std::size_t frames);
    void Append(const std::int16_t* samples, std::size_t count);
    std::int16_t& At(std::size_t i) { return ring_[(head_ + i) % capacity_]; }

    TConfig config_;
    std::size_t capacity_;
    std::vector<std::int16_t> ring_;      // fixed at construction
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    bool playing_ = false;
    std::uint64_t received_ = 0;          // frames received since the reset (media time)
    std::uint64_t smallestReply_ = 0;     // frames of the smallest reply since the reset: one server block
    bool seen_ = false;                   // an arrival since the reset
    std::array<std::int64_t, kWindow> transits_ {};
    std::array<std::int64_t, kWindow> sorted_ {};  // scratch for the target
    std::size_t transitCount_ = 0;
    std::size_t transitNext_ = 0;
    std::int64_t transitMin_ = 0;         // the most punctual transit, as far as can be told
    std::int64_t rawMin_ = 0;             // the most punctual transit seen
    std::array<std::int64_t, kWindow> before_ {};  // sorted, above their least: the arrivals before a relearn
    std::size_t beforeCount_ = 0;
    std::int64_t target_ = 0;             // us
    std::int64_t delay_ = 0;              // us
    std::uint64_t dropped_ = 0;
    std::uint32_t underruns_ = 0;
    std::uint32_t above_ = 0;             // arrivals in a row with the delay well above the target
    bool relearning_ = false;             // learning the jitter again after the server's sound time jumped
    bool lateReply_ = false;              // the last reply was late past the ceiling and dropped whole
};

} // namespace lumora
