// IMA ADPCM (tag 0x11) in the wave file block layout: per channel a 4-byte
// header (first sample, step index, 0), then 4-bit codes in groups of eight
// samples, four bytes per channel in turn.
#include "platform/acm/AcmDriver.h"

#include <algorithm>

namespace lumora::acm {

namespace {

// Quantiser step for each of the 89 index values; every place that sets the index clamps it to
// 0..88 so it always names an entry.
constexpr int StepTable[89] = {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55,
    60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544,
    598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660,
    4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500,
    20350, 22385, 24623, 27086, 29794, 32767};
// Index change by code: magnitudes 0-3 move the step down one place, 4-7 move it up 2, 4, 6 or 8;
// the sign bit (8) makes no difference.
constexpr int IndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

std::uint32_t SamplesPerBlock(std::uint16_t align, std::uint16_t channels)
{
    // Header bytes come off, each remaining byte holds two samples, and the header sample adds
    // one: mono 256-byte blocks give (256 - 4) × 8 / 4 + 1 = 505.
    return (align - 4u * channels) * 8u / (4u * channels) + 1u;
}

struct ChannelState {
    int predictor = 0;
    int index = 0;

    // diff is step/8 plus step, step/2 and step/4 for bits 4, 2 and 1; e.g. step 7 and code 5 give
    // 0 + 7 + 1 = 8, and the index rises by 4.
    int Decode(int code)
    {
        const int step = StepTable[index];
        int diff = step >> 3;
        if (code & 4)
            diff += step;
        if (code & 2)
            diff += step >> 1;
        if (code & 1)
            diff += step >> 2;
        predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
        index = std::clamp(index + IndexTable[code], 0, 88);
        return predictor;
    }
    // Successive approximation: with predictor 0, step 7 and sample 20, delta 20 passes 7 (13
    // left), 3 (10 left) and 1, giving code 7; Decode then moves the predictor to 11 and the index
    // to 8.
    int Encode(int sample)
    {
        const int step = StepTable[index];
        int delta = sample - predictor;
        int code = 0;
        if (delta < 0) {
            code = 8;
            delta = -delta;
        }
        int s = step;
        for (int bit = 4; bit > 0; bit >>= 1) {
            if (delta >= s) {
                code |= bit;
                delta -= s;
            }
            s >>= 1;
        }
        Decode(code); // keeps encoder and decoder in step
        return code;
    }
};


class ImaEncoder : public BlockCodec {
public:
    // The PCM side is samples_ interleaved 16-bit frames; the ADPCM side is one align-byte block.
    ImaEncoder(std::uint16_t align, std::uint16_t channels)
        : BlockCodec(SamplesPerBlock(align, channels) * 2 * channels, align), channels_(channels),
          samples_(SamplesPerBlock(align, channels))
    {
    }
    // Restarts every channel at predictor 0, index 0; only the index carries across blocks, since
    // each block reloads the predictor.
    void Reset() override { std::fill(std::begin(state_), std::end(state_), ChannelState()); }

protected:
    void ConvertBlock(const std::uint8_t* src, std::uint8_t* dst) override
    {
        const int ch = channels_;
        for (int c = 0; c < ch; ++c) {
            // The header carries the first sample exactly; the step index goes on from the last block.
            state_[c].predictor = Sample(src + 2 * c);
            PutSample(dst + 4 * c, state_[c].predictor);
            // The decoder starts the block from this index, so it must be the encoder's index
            // before any of the block's codes.
            dst[4 * c + 2] = static_cast<std::uint8_t>(state_[c].index);
            dst[4 * c + 3] = 0;
        }
        std::uint8_t* out = dst + 4 * ch;
        // Each group is 8 samples per channel, written as 4 bytes for one channel before the next;
        // mono 505-sample blocks have 63 groups.
        for (std::uint32_t group = 0; group < (samples_ - 1) / 8; ++group) {
            for (int c = 0; c < ch; ++c) {
                for (int k = 0; k < 4; ++k) {
                    // Sample 0 went into the header, so codes start at n = 1; input is
                    // interleaved, putting sample n of channel c at byte 2 × (n × ch + c), with
                    // the earlier sample in the low nibble.
                    const std::uint32_t n = 1 + group * 8 + 2 * k;
                    const int lo = state_[c].Encode(Sample(src + 2 * (n * ch + c)));
                    const int hi = state_[c].Encode(Sample(src + 2 * ((n + 1) * ch + c)));
                    *out++ = static_cast<std::uint8_t>(lo | (hi << 4));
                }
            }
        }
    }

private:
    int channels_;
    std::uint32_t samples_;
    ChannelState state_[2];
};

class ImaDecoder : public BlockCodec {
public:
    ImaDecoder(std::uint16_t align, std::uint16_t channels)
        : BlockCodec(align, SamplesPerBlock(align, channels) * 2 * channels), channels_(channels),
          samples_(SamplesPerBlock(align, channels))
    {
    }

protected:
    void ConvertBlock(const std::uint8_t* src, std::uint8_t* dst) override
    {
        const int ch = channels_;
        // Made fresh for each block, since the headers supply all the decoding state.
        ChannelState state[2];
        for (int c = 0; c < ch; ++c) {
            state[c].predictor = Sample(src + 4 * c);
            state[c].index = std::clamp<int>(src[4 * c + 2], 0, 88); // outside bytes: keep the table index valid
            PutSample(dst + 2 * c, state[c].predictor);
        }
        const std::uint8_t* in = src + 4 * ch;
        for (std::uint32_t group = 0; group < (samples_ - 1) / 8; ++group) {
            for (int c = 0; c < ch; ++c) {
                for (int k = 0; k < 4; ++k) {
                    const std::uint32_t n = 1 + group * 8 + 2 * k;
                    const std::uint8_t b = *in++;
                    // Low nibble first, matching the encoder's packing.
                    PutSample(dst + 2 * (n * ch + c), state[c].Decode(b & 0x0f));
                    PutSample(dst + 2 * ((n + 1) * ch + c), state[c].Decode(b >> 4));
                }
            }
        }
    }

private:
    int channels_;
    std::uint32_t samples_;
};

constexpr PcmCodecDriver::TagInfo ImaAdpcmTags[] = {{WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM"}};
constexpr std::uint16_t ImaAdpcmChannels[] = {1, 2};

class ImaAdpcmDriver : public PcmCodecDriver {
public:
    ImaAdpcmDriver() : PcmCodecDriver(ImaAdpcmTags, ImaAdpcmChannels) {}
    MMRESULT Details(ACMDRIVERDETAILS& d) const override
    {
        return FillDetails(d, ACMDRIVERDETAILS_SUPPORTF_CODEC, 2, "IMA ADPCM",
            "IMA ADPCM CODEC", "Lumora project",
            "Compresses and decompresses IMA ADPCM audio data.");
    }
    std::unique_ptr<Codec> OpenCodec(const Format& src, const Format& dst) const override
    {
        if (src.IsPcm16())
            return std::make_unique<ImaEncoder>(dst.wfx.nBlockAlign, dst.wfx.nChannels);
        return std::make_unique<ImaDecoder>(src.wfx.nBlockAlign, src.wfx.nChannels);
    }

protected:
    bool ValidCodecFormat(const Format& f) const override
    {
        const std::uint16_t ch = f.wfx.nChannels;
        if ((ch != 1 && ch != 2) || f.wfx.wBitsPerSample != 4 || f.wfx.nSamplesPerSec < MinRate
            || f.wfx.nSamplesPerSec > MaxRate)
            return false;
        // Whole groups of eight samples behind the headers, and a bounded block.
        const std::uint16_t align = f.wfx.nBlockAlign;
        // At least one 4-byte group per channel is needed: mono 8 bytes gives (8 - 4) × 8 / 4 + 1
        // = 9 samples, while 10 bytes fails the remainder test.
        if (align <= 4 * ch || align > 8192 || align % (4 * ch) != 0)
            return false;
        return f.wfx.cbSize < 2 || f.ExtraU16(0) == SamplesPerBlock(align, ch);
    }
    std::optional<FormatRecord> CodecRecord(std::uint16_t, std::uint32_t rate, std::uint16_t channels) const override
    {
        const std::uint16_t align = AdpcmStandardAlign(rate, channels);
        // The samples-per-block word follows from the standard block size for this rate and
        // channel count.
        const std::uint32_t spb = SamplesPerBlock(align, channels);
        return BlockCodecRecord(WAVE_FORMAT_IMA_ADPCM, rate, channels, align, static_cast<std::uint16_t>(spb), 4);
    }
};

} // namespace

std::shared_ptr<Driver> MakeImaAdpcmDriver()
{
    return std::make_shared<ImaAdpcmDriver>();
}

} // namespace lumora::acm
