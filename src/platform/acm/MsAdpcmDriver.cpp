// Microsoft ADPCM (tag 0x2): per channel a predictor number, a step (delta) and
// two starting samples, then 4-bit codes (high nibble first, channels in turn);
// the format's extra bytes carry samples per block and the coefficient pairs.
#include "platform/acm/AcmDriver.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace lumora::acm {

namespace {

constexpr int AdaptTable[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
constexpr int StandardCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
constexpr std::uint16_t ExtraBytes = 32; // samples per block, count, 7 pairs
constexpr int MaxCoefs = 64;

std::uint32_t SamplesPerBlock(std::uint16_t align, std::uint16_t channels)
{
    return (align - 7u * channels) * 8u / (4u * channels) + 2u;
}

struct Channel {
    int coef1 = 256, coef2 = 0, delta = 16, s1 = 0, s2 = 0;

    // In 64 bits: a format may carry any 16-bit coefficients, and two products
    // of -32768 overflow an int.
    int Predicted() const
    {
        return static_cast<int>((std::int64_t(s1) * coef1 + std::int64_t(s2) * coef2) / 256);
    }
    int Decode(int code)
    {
        const int signedCode = code >= 8 ? code - 16 : code;
        const int predicted = Predicted();
        const int sample = std::clamp(predicted + signedCode * delta, -32768, 32767);
        s2 = s1;
        s1 = sample;
        // Bounded so that hostile blocks cannot overflow the arithmetic.
        delta = std::clamp((AdaptTable[code] * delta) / 256, 16, INT_MAX / 768);
        return sample;
    }
    int Encode(int sample)
    {
        const int error = sample - Predicted();
        // Round to the nearest step, within -8..7.
        int code = error >= 0 ? (error + delta / 2) / delta : -((-error + delta / 2) / delta);
        code = std::clamp(code, -8, 7);
        Decode(code & 0x0f);
        return code & 0x0f;
    }
};

class MsEncoder : public BlockCodec {
public:
    MsEncoder(std::uint16_t align, std::uint16_t channels)
        : BlockCodec(SamplesPerBlock(align, channels) * 2 * channels, align), channels_(channels),
          samples_(SamplesPerBlock(align, channels)), trial_(samples_), codes_{trial_, trial_}
    {
    }

protected:
    // Codes channel c of the block with one predictor into codes[2..] and gives
    // the squared error.
    std::int64_t Trial(const std::uint8_t* src, int c, int predictor, int delta, std::uint8_t* codes) const
    {
        Channel ch = Start(src, c, predictor, delta);
        std::int64_t sum = 0;
        for (std::uint32_t n = 2; n < samples_; ++n) {
            const int want = Sample(src + 2 * (n * channels_ + c));
            codes[n] = static_cast<std::uint8_t>(ch.Encode(want));
            const std::int64_t e = want - ch.s1;
            sum += e * e;
        }
        return sum;
    }
    Channel Start(const std::uint8_t* src, int c, int predictor, int delta) const
    {
        Channel ch;
        ch.coef1 = StandardCoef[predictor][0];
        ch.coef2 = StandardCoef[predictor][1];
        ch.delta = delta;
        ch.s2 = Sample(src + 2 * c);
        ch.s1 = Sample(src + 2 * (channels_ + c));
        return ch;
    }
    void ConvertBlock(const std::uint8_t* src, std::uint8_t* dst) override
    {
        const int chs = channels_;
        for (int c = 0; c < chs; ++c) {
            // A starting step from the size of the first differences.
            const int d = std::abs(Sample(src + 2 * (2 * chs + c)) - Sample(src + 2 * (chs + c)));
            const int delta = std::clamp(d / 4, 16, 32767);
            int best = 0;
            std::int64_t bestError = LLONG_MAX;
            for (int p = 0; p < 7; ++p)
                if (const std::int64_t e = Trial(src, c, p, delta, trial_.data()); e < bestError) {
                    bestError = e;
                    best = p;
                    trial_.swap(codes_[c]); // the best trial's codes are the block's
                }
            const Channel start = Start(src, c, best, delta);
            dst[c] = static_cast<std::uint8_t>(best);
            PutSample(dst + chs + 2 * c, delta);
            PutSample(dst + 3 * chs + 2 * c, start.s1);
            PutSample(dst + 5 * chs + 2 * c, start.s2);
        }
        std::uint8_t* out = dst + 7 * chs;
        // Codes in sample order, channels in turn, high nibble first.
        bool high = true;
        for (std::uint32_t n = 2; n < samples_; ++n)
            for (int c = 0; c < chs; ++c) {
                const std::uint8_t code = codes_[c][n];
                if (high)
                    *out = static_cast<std::uint8_t>(code << 4);
                else
                    *out++ |= code;
                high = !high;
            }
    }

private:
    int channels_;
    std::uint32_t samples_;
    // Scratch for the predictor trials, sized once: the trial being coded and
    // each channel's best so far (indexed by sample; 0 and 1 unused).
    std::vector<std::uint8_t> trial_;
    std::vector<std::uint8_t> codes_[2];
};

class MsDecoder : public BlockCodec {
public:
    MsDecoder(const Format& f)
        : BlockCodec(f.wfx.nBlockAlign, SamplesPerBlock(f.wfx.nBlockAlign, f.wfx.nChannels) * 2 * f.wfx.nChannels),
          channels_(f.wfx.nChannels), samples_(SamplesPerBlock(f.wfx.nBlockAlign, f.wfx.nChannels))
    {
        coefCount_ = std::min<int>(f.ExtraU16(2), MaxCoefs);
        for (int i = 0; i < coefCount_; ++i) {
            coef_[i][0] = static_cast<std::int16_t>(f.ExtraU16(4 + 4 * i));
            coef_[i][1] = static_cast<std::int16_t>(f.ExtraU16(6 + 4 * i));
        }
    }

protected:
    void ConvertBlock(const std::uint8_t* src, std::uint8_t* dst) override
    {
        const int chs = channels_;
        Channel state[2];
        for (int c = 0; c < chs; ++c) {
            const int predictor = std::min<int>(src[c], coefCount_ - 1); // outside bytes stay in the table
            state[c].coef1 = coef_[predictor][0];
            state[c].coef2 = coef_[predictor][1];
            state[c].delta = Sample(src + chs + 2 * c);
            state[c].s1 = Sample(src + 3 * chs + 2 * c);
            state[c].s2 = Sample(src + 5 * chs + 2 * c);
            PutSample(dst + 2 * c, state[c].s2);
            PutSample(dst + 2 * (chs + c), state[c].s1);
        }
        const std::uint8_t* in = src + 7 * chs;
        bool high = true;
        for (std::uint32_t n = 2; n < samples_; ++n)
            for (int c = 0; c < chs; ++c) {
                const int code = high ? *in >> 4 : *in++ & 0x0f;
                high = !high;
                PutSample(dst + 2 * (n * chs + c), state[c].Decode(code));
            }
    }

private:
    int channels_;
    std::uint32_t samples_;
    int coefCount_ = 0;
    int coef_[MaxCoefs][2] = {};
};

constexpr PcmCodecDriver::TagInfo MsAdpcmTags[] = {{WAVE_FORMAT_ADPCM, "Microsoft ADPCM"}};
constexpr std::uint16_t MsAdpcmChannels[] = {1, 2};

class MsAdpcmDriver : public PcmCodecDriver {
public:
    MsAdpcmDriver() : PcmCodecDriver(MsAdpcmTags, MsAdpcmChannels) {}
    MMRESULT Details(ACMDRIVERDETAILS& d) const override
    {
        return FillDetails(d, ACMDRIVERDETAILS_SUPPORTF_CODEC, 2, "MS-ADPCM",
            "MS-ADPCM CODEC", "Lumora project",
            "Compresses and decompresses Microsoft ADPCM audio data.");
    }
    std::unique_ptr<Codec> OpenCodec(const Format& src, const Format& dst) const override
    {
        if (src.IsPcm16())
            return std::make_unique<MsEncoder>(dst.wfx.nBlockAlign, dst.wfx.nChannels);
        return std::make_unique<MsDecoder>(src);
    }

protected:
    bool ValidCodecFormat(const Format& f) const override
    {
        const std::uint16_t ch = f.wfx.nChannels;
        if ((ch != 1 && ch != 2) || f.wfx.wBitsPerSample != 4 || f.wfx.nSamplesPerSec < MinRate
            || f.wfx.nSamplesPerSec > MaxRate || f.wfx.cbSize < 4)
            return false;
        const std::uint16_t align = f.wfx.nBlockAlign;
        if (align <= 7 * ch || align > 8192 || f.ExtraU16(0) != SamplesPerBlock(align, ch))
            return false;
        // The coefficient table must be there in full.
        const int count = f.ExtraU16(2);
        return count >= 1 && count <= MaxCoefs && f.wfx.cbSize >= 4 + 4 * count;
    }
    // The encoder writes blocks for the standard table only.
    bool CanEncode(const Format& f) const override
    {
        if (f.ExtraU16(2) != 7)
            return false;
        for (int i = 0; i < 7; ++i)
            if (static_cast<std::int16_t>(f.ExtraU16(4 + 4 * i)) != StandardCoef[i][0]
                || static_cast<std::int16_t>(f.ExtraU16(6 + 4 * i)) != StandardCoef[i][1])
                return false;
        return true;
    }
    std::optional<FormatRecord> CodecRecord(std::uint16_t, std::uint32_t rate, std::uint16_t channels) const override
    {
        const std::uint16_t align = AdpcmStandardAlign(rate, channels);
        const std::uint32_t spb = SamplesPerBlock(align, channels);
        // The samples-per-block word, then the coefficient table.
        FormatRecord r = BlockCodecRecord(WAVE_FORMAT_ADPCM, rate, channels, align, static_cast<std::uint16_t>(spb), 4,
                                          ExtraBytes - 2);
        std::uint8_t* x = r.bytes.data() + WAVEFORMATEX::WireSize;
        PutSample(x + 2, 7);
        for (int i = 0; i < 7; ++i) {
            PutSample(x + 4 + 4 * i, StandardCoef[i][0]);
            PutSample(x + 6 + 4 * i, StandardCoef[i][1]);
        }
        return r;
    }
};

} // namespace

std::shared_ptr<Driver> MakeMsAdpcmDriver()
{
    return std::make_shared<MsAdpcmDriver>();
}

} // namespace lumora::acm
