// GSM 6.10 in the WAV49 framing: each 65-byte block holds two frames of 160
// samples, 320 samples in all; mono only.
#include "platform/acm/AcmDriver.h"

#include <gsm.h>

#include <cstring>

namespace lumora::acm {

namespace {

// Bytes in one WAV49 block: the two GSM frames packed into 65 bytes.
constexpr std::uint16_t GsmBlockAlign = 65;
// Two frames of 160 samples each, so the PCM side of a block is 320 × 2 = 640 bytes.
constexpr std::uint16_t GsmSamplesPerBlock = 320;

// Owns one libgsm handle; copying is deleted so each handle is destroyed exactly once.
class GsmState {
public:
    GsmState() { Recreate(); }
    ~GsmState() { gsm_destroy(handle_); }
    GsmState(const GsmState&) = delete;
    GsmState& operator=(const GsmState&) = delete;
    // A new state starts the WAV49 frame pairing afresh.
    void Recreate()
    {
        // Recreate also runs on a live handle through Reset, so the old handle is destroyed first.
        if (handle_ != nullptr)
            gsm_destroy(handle_);
        handle_ = gsm_create();
        if (handle_ == nullptr)
            throw std::bad_alloc();
        int one = 1;
        // In WAV49 mode successive calls alternate between the two halves of a block, so the
        // second frame starts at byte 32 when encoding and byte 33 when decoding, as the
        // ConvertBlock offsets show.
        gsm_option(handle_, GSM_OPT_WAV49, &one);
    }
    gsm Handle() const { return handle_; }

private:
    gsm handle_ = nullptr;
};

class GsmEncoder : public BlockCodec {
public:
    // Each block turns 640 bytes of 16-bit mono PCM into one 65-byte GSM block.
    GsmEncoder() : BlockCodec(GsmSamplesPerBlock * 2, GsmBlockAlign) {}
    void Reset() override { state_.Recreate(); }

protected:
    void ConvertBlock(const std::uint8_t* src, std::uint8_t* dst) override
    {
        gsm_signal samples[GsmSamplesPerBlock];
        // Copied into a gsm_signal array so libgsm gets aligned 16-bit samples whatever the
        // alignment of src.
        std::memcpy(samples, src, sizeof samples);
        gsm_encode(state_.Handle(), samples, dst);
        gsm_encode(state_.Handle(), samples + 160, dst + 32);
    }

private:
    GsmState state_;
};

class GsmDecoder : public BlockCodec {
public:
    GsmDecoder() : BlockCodec(GsmBlockAlign, GsmSamplesPerBlock * 2) {}
    void Reset() override { state_.Recreate(); }

protected:
    void ConvertBlock(const std::uint8_t* src, std::uint8_t* dst) override
    {
        gsm_signal samples[GsmSamplesPerBlock];
        // libgsm reads but does not change the frames.
        auto* in = const_cast<gsm_byte*>(src);
        gsm_decode(state_.Handle(), in, samples);
        // Exactly two calls per block, first half then second, keep the handle's alternation lined
        // up with block boundaries.
        gsm_decode(state_.Handle(), in + 33, samples + 160);
        std::memcpy(dst, samples, sizeof samples);
    }

private:
    GsmState state_;
};

constexpr PcmCodecDriver::TagInfo GsmTags[] = {{WAVE_FORMAT_GSM610, "GSM 6.10"}};
constexpr std::uint16_t GsmChannels[] = {1};

class GsmDriver : public PcmCodecDriver {
public:
    GsmDriver() : PcmCodecDriver(GsmTags, GsmChannels) {}
    MMRESULT Details(ACMDRIVERDETAILS& d) const override
    {
        return FillDetails(d, ACMDRIVERDETAILS_SUPPORTF_CODEC, 2, "GSM 6.10",
            "GSM 6.10 Audio CODEC", "Lumora project; frames by libgsm",
            "Compresses and decompresses audio data conforming to GSM 6.10.");
    }
    std::unique_ptr<Codec> OpenCodec(const Format& src, const Format&) const override
    {
        // 16-bit PCM input means compressing; any other source is decoded as GSM.
        if (src.IsPcm16())
            return std::make_unique<GsmEncoder>();
        return std::make_unique<GsmDecoder>();
    }

protected:
    bool ValidCodecFormat(const Format& f) const override
    {
        if (f.wfx.nChannels != 1 || f.wfx.nBlockAlign != GsmBlockAlign || f.wfx.nSamplesPerSec < MinRate
            || f.wfx.nSamplesPerSec > MaxRate)
            return false;
        // A cbSize under 2 has no samples-per-block word to check; otherwise that word must be
        // 320.
        return f.wfx.cbSize < 2 || f.ExtraU16(0) == GsmSamplesPerBlock;
    }
    std::optional<FormatRecord> CodecRecord(std::uint16_t, std::uint32_t rate, std::uint16_t channels) const override
    {
        if (channels != 1)
            return std::nullopt;
        // One mono format per rate with 65-byte blocks of 320 samples; other channel counts get no
        // record.
        return BlockCodecRecord(WAVE_FORMAT_GSM610, rate, 1, GsmBlockAlign, GsmSamplesPerBlock, 0);
    }
};

} // namespace

std::shared_ptr<Driver> MakeGsmDriver()
{
    return std::make_shared<GsmDriver>();
}

} // namespace lumora::acm
