// PCM to PCM: any rate, 8 or 16 bits, mono or stereo, through libswresample.
#include "platform/acm/AcmDriver.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace lumora::acm {

namespace {

// Frames the resampler may hold back and release later, on top of the
// proportional share: its filter length with room to spare.
constexpr std::uint64_t HeldFrames = 64;

// Converts between two PCM formats, copying straight through when rate, channels and bits all
// match and otherwise running a libswresample context built in the constructor.
class PcmCodec : public Codec {
public:
    PcmCodec(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) : src_(src), dst_(dst)
    {
        // When true, swr_ stays null and every method takes the copy path.
        identical_ = src.nSamplesPerSec == dst.nSamplesPerSec && src.nChannels == dst.nChannels
            && src.wBitsPerSample == dst.wBitsPerSample;
        if (identical_)
            return;
        AVChannelLayout in, out;
        av_channel_layout_default(&in, src.nChannels);
        av_channel_layout_default(&out, dst.nChannels);
        const int rc = swr_alloc_set_opts2(&swr_, &out, SampleFormat(dst), static_cast<int>(dst.nSamplesPerSec), &in,
            SampleFormat(src), static_cast<int>(src.nSamplesPerSec), 0, nullptr);
        // Mono to stereo copies the sample into both channels and stereo to mono
        // averages them, as the sound settings of other converters do; the
        // library's default would mix 3 dB down.
        static constexpr double monoToStereo[] = {1.0, 1.0};
        static constexpr double stereoToMono[] = {0.5, 0.5};
        int matrixRc = 0;
        // swr_set_matrix weights input i into output o at matrix[i + stride × o]: with stride 1
        // both outputs take the mono input at 1.0; with stride 2 the mono output is 0.5 × L + 0.5
        // × R.
        if (rc >= 0 && src.nChannels == 1 && dst.nChannels == 2)
            matrixRc = swr_set_matrix(swr_, monoToStereo, 1);
        else if (rc >= 0 && src.nChannels == 2 && dst.nChannels == 1)
            matrixRc = swr_set_matrix(swr_, stereoToMono, 2);
        // The matrix must be set before swr_init; any failure frees the context and throws, so a
        // constructed codec has a working swr_ unless identical_.
        if (rc < 0 || matrixRc < 0 || swr_init(swr_) < 0) {
            swr_free(&swr_);
            throw std::bad_alloc();
        }
    }
    ~PcmCodec() override { swr_free(&swr_); }
    PcmCodec(const PcmCodec&) = delete;
    PcmCodec& operator=(const PcmCodec&) = delete;

    // Counts whole source frames and leaves room for held-back ones: 44100 to 22050 Hz, 16-bit
    // stereo, 4000 bytes is 1000 frames, (1000 + 64) × 22050 / 44100 + 1 = 533 frames, 2132 bytes.
    std::uint32_t DestSize(std::uint32_t srcBytes) const override
    {
        const std::uint64_t frames = srcBytes / src_.nBlockAlign;
        if (frames == 0)
            return 0;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(OutFrames(frames) * dst_.nBlockAlign, UINT32_MAX));
    }
    // Kept on the low side by subtracting the held frames and one more: 2132 bytes at those rates
    // is 533 frames, 1066 input frames, minus 65 gives 1001 frames, 4004 bytes.
    std::uint32_t SourceSize(std::uint32_t dstBytes) const override
    {
        const std::uint64_t out = dstBytes / dst_.nBlockAlign;
        if (identical_)
            return static_cast<std::uint32_t>(out * src_.nBlockAlign);
        const std::uint64_t in = out * src_.nSamplesPerSec / dst_.nSamplesPerSec;
        return in > HeldFrames + 1 ? static_cast<std::uint32_t>((in - HeldFrames - 1) * src_.nBlockAlign) : 0;
    }
    void Convert(const std::uint8_t* src, std::uint32_t srcLen, std::uint32_t& srcUsed, std::uint8_t* dst,
        std::uint32_t dstLen, std::uint32_t& dstUsed) override
    {
        // A trailing partial frame is neither converted nor counted in srcUsed.
        std::uint64_t frames = srcLen / src_.nBlockAlign;
        const std::uint64_t room = dstLen / dst_.nBlockAlign;
        // Take only as many frames as surely fit, so nothing piles up in the resampler.
        while (frames > 0 && OutFrames(frames) > room)
            frames = std::min<std::uint64_t>(frames - 1, SourceSize(dstLen) / src_.nBlockAlign);
        srcUsed = static_cast<std::uint32_t>(frames * src_.nBlockAlign);
        if (identical_) {
            // memmove, so source and destination may overlap.
            std::memmove(dst, src, srcUsed);
            dstUsed = srcUsed;
            return;
        }
        const std::uint8_t* in[1] = {src};
        std::uint8_t* out[1] = {dst};
        // Interleaved U8 and S16 need one data pointer per side; output is capped at room frames.
        const int got = swr_convert(swr_, out, static_cast<int>(room), in, static_cast<int>(frames));
        // swr_convert returns frames written or a negative error; an error reports no output.
        dstUsed = got > 0 ? static_cast<std::uint32_t>(got) * dst_.nBlockAlign : 0;
    }
    void Reset() override
    {
        if (swr_ != nullptr)
            swr_init(swr_); // drops the samples it held
    }

private:
    static AVSampleFormat SampleFormat(const WAVEFORMATEX& f)
    {
        // 8-bit PCM is unsigned; every other width is treated as signed 16-bit.
        return f.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    }
    std::uint64_t OutFrames(std::uint64_t frames) const
    {
        if (identical_)
            return frames;
        // Upper bound: the input plus frames the resampler may release, scaled by the rate ratio,
        // plus one for the truncated division.
        return (frames + HeldFrames) * dst_.nSamplesPerSec / src_.nSamplesPerSec + 1;
    }

    WAVEFORMATEX src_;
    WAVEFORMATEX dst_;
    bool identical_ = false;
    SwrContext* swr_ = nullptr;
};

class PcmConverter : public Driver {
public:
    MMRESULT Details(ACMDRIVERDETAILS& d) const override
    {
        return FillDetails(d, ACMDRIVERDETAILS_SUPPORTF_CONVERTER, 1, "PCM Converter",
            "PCM Converter", "Lumora project",
            "Converts PCM audio between rates, sample sizes and channel counts.");
    }
    std::vector<ACMFORMATTAGDETAILS> FormatTags() const override
    {
        ACMFORMATTAGDETAILS pcm;
        pcm.dwFormatTag = WAVE_FORMAT_PCM;
        pcm.cbFormatSize = 16;
        pcm.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CONVERTER;
        // Four per rate, matching the 8/16-bit by mono/stereo loops in Formats.
        pcm.cStandardFormats = static_cast<std::uint32_t>(std::size(StandardRates) * 4);
        CopyName(pcm.szFormatTag, sizeof pcm.szFormatTag, "PCM");
        return {pcm};
    }
    MMRESULT Formats(std::vector<FormatRecord>& out) const override
    {
        out.clear();
        for (std::uint32_t rate : StandardRates)
            for (std::uint16_t bits : {8, 16})
                for (std::uint16_t ch : {1, 2})
                    out.push_back(PcmRecord(rate, ch, bits));
        return MMSYSERR_NOERROR;
    }
    bool CanConvert(const Format& src, const Format& dst) const override { return src.IsPcm() && dst.IsPcm(); }
    std::unique_ptr<Codec> OpenCodec(const Format& src, const Format& dst) const override
    {
        return std::make_unique<PcmCodec>(src.wfx, dst.wfx);
    }
    MMRESULT Suggest(
        const Format& src, LPWAVEFORMATEX pwfxDst, std::uint32_t cbwfxDst, std::uint32_t fdwSuggest) const override
    {
        const WAVEFORMATEX want = WAVEFORMATEX::Read(pwfxDst);
        if (!src.IsPcm() || ((fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) && want.wFormatTag != WAVE_FORMAT_PCM))
            return ACMERR_NOTPOSSIBLE;
        // Each field comes from the request only when its flag is set, else from the source: with
        // only the rate flag and 22050 asked, 44100 Hz 16-bit stereo becomes 22050 Hz 16-bit
        // stereo.
        const std::uint16_t ch = (fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) ? want.nChannels : src.wfx.nChannels;
        const std::uint32_t rate
            = (fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? want.nSamplesPerSec : src.wfx.nSamplesPerSec;
        const std::uint16_t bits
            = (fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? want.wBitsPerSample : src.wfx.wBitsPerSample;
        FormatRecord r = PcmRecord(rate, ch, bits);
        // The built record goes through the same IsPcm test as other formats, so a requested width
        // or channel count it refuses fails here.
        if (!Format::Read(r.bytes.data())->IsPcm())
            return ACMERR_NOTPOSSIBLE;
        // Nothing is written when the caller's buffer is smaller than the record.
        if (cbwfxDst < r.bytes.size())
            return MMSYSERR_INVALPARAM;
        std::memcpy(pwfxDst, r.bytes.data(), r.bytes.size());
        return MMSYSERR_NOERROR;
    }
};

} // namespace

std::shared_ptr<Driver> MakePcmConverter()
{
    return std::make_shared<PcmConverter>();
}

} // namespace lumora::acm
