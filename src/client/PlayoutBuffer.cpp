#include "client/PlayoutBuffer.h"

#include <algorithm>

namespace lumora {

namespace {
// Arrivals seen before the measured jitter replaces the start target.
constexpr std::size_t kSettleArrivals = 16;
// A delay this far above the target for this many arrivals in a row is trimmed
// by one chunk: the target came down, and the delay follows it slowly. Far
// above it (sound queued in a stall that stayed under the ceiling) a chunk goes
// at every arrival, so the delay is back within a few seconds.
constexpr std::int64_t kTrimSlackUs = 25000;
constexpr std::uint32_t kTrimArrivals = 2;
constexpr std::int64_t kFastTrimSlackUs = 100000;
} // namespace

TPlayoutBuffer::TPlayoutBuffer(const TConfig& config)
    : config_(config),
      capacity_(static_cast<std::size_t>(std::max(1, config.Rate / 1000 * config.CapacityMs))),
      ring_(capacity_)
{
    Reset();
}

void TPlayoutBuffer::Reset()
{
    head_ = 0;
    size_ = 0;
    playing_ = false;
    received_ = 0;
    smallestReply_ = 0;
    seen_ = false;
    transitCount_ = 0;
    transitNext_ = 0;
    transitMin_ = 0;
    rawMin_ = 0;
    beforeCount_ = 0;
    target_ = MsToUs(std::clamp(config_.StartTargetMs, config_.FloorMs, config_.TargetCeilingMs));
    delay_ = 0;
    above_ = 0;
    relearning_ = false;
    lateReply_ = false;
}

std::int64_t TPlayoutBuffer::FramesToUs(std::uint64_t frames) const
{
    return static_cast<std::int64_t>(frames * 1000000 / static_cast<std::uint64_t>(config_.Rate));
}

void TPlayoutBuffer::UpdateTarget()
{
    rawMin_ = *std::min_element(transits_.begin(), transits_.begin() + static_cast<std::ptrdiff_t>(transitCount_));
    transitMin_ = rawMin_;
    if (relearning_ && beforeCount_ > 0 && transitCount_ < kSettleArrivals) {
        // The most punctual of a few arrivals is later than the most punctual
        // of many: by as much as the arrivals before the stall say the first
        // of so many usually is. Without it the sound plays that much later
        // than it should until enough arrivals are seen again.
        transitMin_ -= before_[beforeCount_ / (transitCount_ + 1)];
    }
    // A reply later than the ceiling is a stall, which catch-up deals with, not
    // jitter the target could absorb. The latest of the others sets the
    // target: a reply later than the target leaves a hole.
    std::size_t n = 0;
    for (std::size_t i = 0; i < transitCount_; ++i)
        if (transits_[i] - transitMin_ <= MsToUs(config_.CeilingMs))
            sorted_[n++] = transits_[i];
    const std::size_t k = n - 1;
    std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(k),
                     sorted_.begin() + static_cast<std::ptrdiff_t>(n));
    std::int64_t target = sorted_[k] - transitMin_ + MsToUs(config_.MarginMs);
    if (n < kSettleArrivals)
        target = std::max(target, MsToUs(config_.StartTargetMs));
    target_ = std::clamp(target, MsToUs(config_.FloorMs), MsToUs(config_.TargetCeilingMs));
}

std::int64_t TPlayoutBuffer::SteeredDelay(std::int64_t nowUs, std::uint64_t heldFrames) const
{
    // When the newest sound received will be heard, against the sound's own
    // time, less the most punctual transit.
    return nowUs + FramesToUs(heldFrames) - FramesToUs(received_) - transitMin_;
}

void TPlayoutBuffer::Push(const std::int16_t* samples, std::size_t count, std::int64_t nowUs,
                          const TDeviceDelay& device, std::size_t skipped)
{
    if (count + skipped == 0)
        return;
    std::int64_t transit = nowUs - FramesToUs(received_);
    if (relearning_) {
        // Learning again after the sound's time jumped, from a reply that may
        // itself have come late: a reply that brings the server's queue at once
        // shows by its newest sound how punctual it is. Once one shows that the
        // reply learnt from was late, what was learnt goes: it was lateness,
        // not jitter the target should keep.
        const std::uint64_t usual = std::min<std::uint64_t>(smallestReply_, count + skipped);
        transit = std::min(transit, nowUs - FramesToUs(received_ + count + skipped) + FramesToUs(usual));
        if (transit < rawMin_ - MsToUs(config_.MarginMs)) {
            transitCount_ = 0;
            transitNext_ = 0;
        }
    }
    transits_[transitNext_] = transit;
    transitNext_ = (transitNext_ + 1) % kWindow;
    transitCount_ = std::min(transitCount_ + 1, kWindow);
    UpdateTarget();
    seen_ = true;
    received_ += count + skipped;
    smallestReply_ = smallestReply_ == 0 ? count + skipped : std::min<std::uint64_t>(smallestReply_, count + skipped);
    dropped_ += skipped;
    Append(samples, count);
    CatchUp(nowUs, device);
    if (delay_ > MsToUs(config_.CeilingMs)) {
        // Still late with nothing left to drop: even this reply's newest sound
        // is later than the ceiling. After a stall of the viewer that is the
        // reply the server gave before it: sound of seconds ago, which goes
        // whole, so that what plays first after the stall is in time; the
        // server's queued sound that follows shows the arrivals seen before
        // still hold. Or the server lost sound (its queue overflowed in a
        // stall) and its sound's time jumped: then the next reply is as late,
        // and the arrivals seen before say nothing about the sound from now on.
        if (!lateReply_) {
            lateReply_ = true;
            Drop(size_);
            delay_ = SteeredDelay(nowUs, playing_ ? device.Total : device.Queued);
            above_ = 0;
            return;
        }
        // This reply may bring seconds at once; its newest sound came as late
        // as one of the usual replies' first sound would.
        const std::uint64_t usual = std::min<std::uint64_t>(smallestReply_, count + skipped);
        // How the arrivals before it lay, above the most punctual one: the way
        // replies come has not changed, only the sound's time.
        if (!relearning_) {
            beforeCount_ = 0;
            for (std::size_t i = 0; i < transitCount_; ++i)
                if (transits_[i] - rawMin_ <= MsToUs(config_.CeilingMs))
                    before_[beforeCount_++] = transits_[i] - rawMin_;
            std::sort(before_.begin(), before_.begin() + static_cast<std::ptrdiff_t>(beforeCount_));
        }
        transits_[0] = nowUs - FramesToUs(received_) + FramesToUs(usual);
        transitCount_ = 1;
        relearning_ = true;
        transitNext_ = 1;
        UpdateTarget();
        CatchUp(nowUs, device);
    }
    lateReply_ = false;
    // The target came down: follow it, a chunk at a time, once the delay has
    // stayed well above it for a while, and a chunk at every arrival when far
    // above it.
    const bool farAbove = delay_ > target_ + kFastTrimSlackUs;
    if (transitCount_ >= kSettleArrivals)
        relearning_ = false;
    if (playing_ && relearning_ && delay_ > target_ + kTrimSlackUs) {
        // Learning again after a stall, from replies that may have been read
        // late: each more punctual one shows that the sound queued since plays
        // late, and the excess goes at once, not a chunk per arrival, or the
        // stall's sound would stay queued for the seconds that learning takes.
        DropTo(target_);
        above_ = 0;
    } else if (playing_ && delay_ > target_ + kTrimSlackUs && transitCount_ >= kSettleArrivals) {
        const std::uint32_t every = farAbove ? 1 : kTrimArrivals;
        if (++above_ >= every && size_ >= std::size_t(config_.ChunkFrames + config_.FadeFrames)) {
            Drop(std::size_t(config_.ChunkFrames));
            delay_ -= FramesToUs(std::uint64_t(config_.ChunkFrames));
            above_ = 0;
        }
    } else {
        above_ = 0;
    }
}

void TPlayoutBuffer::Append(const std::int16_t* samples, std::size_t count)
{
    if (size_ + count > capacity_) {
        // More than fits: the head of the queue fades into the newest sound that
        // fits, and everything between goes.
        const std::size_t keep = std::min(size_, std::size_t(config_.FadeFrames));
        const std::size_t fits = std::min(count, capacity_ - keep);
        const std::int16_t* newest = samples + (count - fits);
        dropped_ += (size_ - keep) + (count - fits);
        size_ = keep;
        const std::size_t fade = std::min(keep, fits);
        for (std::size_t i = 0; i < fade; ++i) {
            const std::int32_t w = std::int32_t((i + 1) * 256 / (fade + 1));
            At(i) = static_cast<std::int16_t>((At(i) * (256 - w) + newest[i] * w) / 256);
        }
        dropped_ += fade;  // two runs of sound became one
        samples = newest + fade;
        count = fits - fade;
    }
    for (std::size_t i = 0; i < count; ++i)
        ring_[(head_ + size_ + i) % capacity_] = samples[i];
    size_ += count;
}

void TPlayoutBuffer::CatchUp(std::int64_t nowUs, const TDeviceDelay& device)
{
    if (!seen_)
        return;
    // Pre-buffering, the device holds no sound of ours but maybe silence: that does not count.
    delay_ = SteeredDelay(nowUs, size_ + (playing_ ? device.Total : device.Queued));
    if (delay_ <= MsToUs(config_.CeilingMs))
        return;
    DropTo(target_);
}

void TPlayoutBuffer::DropTo(std::int64_t delayUs)
{
    if (delay_ <= delayUs)
        return;
    // Whole chunks, so the delay lands at the given one or less than a chunk above it.
    const std::uint64_t chunk = std::uint64_t(config_.ChunkFrames);
    const std::uint64_t excess = static_cast<std::uint64_t>(delay_ - delayUs) * std::uint64_t(config_.Rate) / 1000000;
    // What plays next keeps a fade's length to cut from.
    const std::size_t room = size_ - std::min(size_, std::size_t(config_.FadeFrames));
    const std::size_t frames = std::min<std::size_t>(room, excess / chunk * chunk);
    Drop(frames);
    delay_ -= FramesToUs(frames);
}

void TPlayoutBuffer::Drop(std::size_t frames)
{
    frames = std::min(frames, size_);
    if (frames == 0)
        return;
    // The sound kept before the cut fades into the sound kept after it.
    const std::size_t fade = std::min(std::size_t(config_.FadeFrames), size_ - frames);
    for (std::size_t i = 0; i < fade; ++i) {
        const std::int32_t w = std::int32_t((i + 1) * 256 / (fade + 1));
        std::int16_t& after = At(i + frames);
        after = static_cast<std::int16_t>((At(i) * (256 - w) + after * w) / 256);
    }
    head_ = (head_ + frames) % capacity_;
    size_ -= frames;
    dropped_ += frames;
}

std::span<const std::int16_t> TPlayoutBuffer::Take(std::int64_t nowUs, const TDeviceDelay& device)
{
    if (!playing_) {
        CatchUp(nowUs, device);
        if (size_ == 0 || delay_ < target_)
            return {};
        playing_ = true;
        // Sound starts out of silence: fade it in so it does not click.
        const std::size_t fade = std::min(std::size_t(config_.FadeFrames), size_);
        for (std::size_t i = 0; i < fade; ++i)
            At(i) = static_cast<std::int16_t>(At(i) * std::int32_t((i + 1) * 256 / (fade + 1)) / 256);
    }
    if (size_ == 0) {
        // The device has played all our sound and now plays silence: that is
        // no sound, so playing starts again after a pre-buffer.
        if (device.Queued == 0) {
            playing_ = false;
            ++underruns_;
        }
        return {};
    }
    CatchUp(nowUs, device);
    const std::size_t chunk = std::size_t(config_.ChunkFrames);
    if (device.Queued >= std::uint32_t(config_.DeviceLeadFrames) || size_ == 0)
        return {};
    // Less than a chunk waits for more while the device still has sound.
    if (size_ < chunk && device.Queued >= chunk)
        return {};
    const std::size_t n = std::min({chunk, size_, capacity_ - head_});
    const std::span<const std::int16_t> piece(ring_.data() + head_, n);
    head_ = (head_ + n) % capacity_;
    size_ -= n;
    return piece;
}

} // namespace lumora
