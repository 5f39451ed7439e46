// CCITT G.711 A-law (tag 6) and mu-law (tag 7): one byte per sample and channel.
#include "platform/acm/AcmDriver.h"

#include <algorithm>

namespace lumora::acm {

namespace {

std::uint8_t LinearToAlaw(int pcm)
{
    // The two masks differ only in bit 7, which becomes the sign bit; the remaining bits are
    // flipped with the same pattern.
    int mask = 0xD5; // sign bit set: positive
    if (pcm < 0) {
        mask = 0x55;
        // Using -pcm-1 maps -32768 to 32767, keeping the magnitude in range.
        pcm = -pcm - 1;
    }
    pcm >>= 3; // 13-bit magnitude
    int segment = 0;
    // The segment counts how many limits the magnitude exceeds. For example, input 1000 becomes
    // 125 after the shift, which is above 0x1F and 0x3F but not 0x7F, so segment 2. The mantissa
    // is (125 >> 2) & 15 = 15, and the byte is 0x2F ^ 0xD5 = 0xFA.
    for (int limit = 0x1F; segment < 8 && pcm > limit; limit = (limit << 1) | 1)
        ++segment;
    if (segment >= 8)
        return static_cast<std::uint8_t>(0x7F ^ mask);
    const int mantissa = segment < 2 ? (pcm >> 1) & 0x0F : (pcm >> segment) & 0x0F;
    return static_cast<std::uint8_t>(((segment << 4) | mantissa) ^ mask);
}

int AlawToLinear(std::uint8_t a)
{
    // Undoes the encoding mask and rebuilds the value at the middle of its step. Decoding 0xFA
    // gives segment 2 and (240 + 0x108) << 1 = 1008, compared with the original 1000.
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else if (segment == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (segment - 1);
    return (a & 0x80) ? t : -t;
}

std::uint8_t LinearToUlaw(int pcm)
{
    constexpr int Bias = 0x84;
    // The clip keeps the magnitude plus the bias below 32768. Negating -32768 gives 32768, which
    // is clipped as well.
    constexpr int Clip = 32635;
    int mask = 0xFF;
    if (pcm < 0) {
        pcm = -pcm;
        mask = 0x7F;
    }
    pcm = std::min(pcm, Clip) + Bias;
    int segment = 0;
    // The segment is the position of the highest set bit above bit 7 of the biased value. For
    // example, 1000 + 0x84 = 1132, and 1132 >> 7 = 8, which gives segment 3, mantissa (1132 >> 6)
    // & 15 = 1, and byte 0x31 ^ 0xFF = 0xCE.
    for (int v = pcm >> 7; v > 1 && segment < 7; v >>= 1)
        ++segment;
    const int mantissa = (pcm >> (segment + 3)) & 0x0F;
    return static_cast<std::uint8_t>(((segment << 4) | mantissa) ^ mask);
}

int UlawToLinear(std::uint8_t u)
{
    // Decoding 0xCE inverts it to 0x31, then computes ((1 << 3) + 0x84) << 3 = 1120. Bit 7 is
    // clear, so the result is 1120 - 0x84 = 988.
    u = static_cast<std::uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

class G711Codec : public BlockCodec {
public:
    // A block is one sample frame: 2 bytes per channel of PCM against 1 byte per channel coded.
    // For example, stereo encoding turns 4 source bytes into 2.
    G711Codec(bool encode, bool alaw, std::uint16_t channels)
        : BlockCodec(encode ? 2u * channels : channels, encode ? channels : 2u * channels), encode_(encode), alaw_(alaw),
          channels_(channels)
    {
    }
    void Convert(const std::uint8_t* src, std::uint32_t srcLen, std::uint32_t& srcUsed, std::uint8_t* dst,
        std::uint32_t dstLen, std::uint32_t& dstUsed) override
    {
        // Converts every frame in one loop, so ConvertBlock is never reached. n counts
        // single-channel samples across the whole frames that fit.
        const std::uint32_t blocks = std::min(srcLen / SrcBlock, dstLen / DstBlock);
        const std::uint32_t n = blocks * channels_;
        if (encode_) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const int s = Sample(src + 2 * i);
                dst[i] = alaw_ ? LinearToAlaw(s) : LinearToUlaw(s);
            }
        } else {
            for (std::uint32_t i = 0; i < n; ++i)
                PutSample(dst + 2 * i, alaw_ ? AlawToLinear(src[i]) : UlawToLinear(src[i]));
        }
        srcUsed = blocks * SrcBlock;
        dstUsed = blocks * DstBlock;
    }

protected:
    void ConvertBlock(const std::uint8_t*, std::uint8_t*) override {}

private:
    bool encode_;
    bool alaw_;
    std::uint16_t channels_;
};

// A-law is first, so it is what the driver suggests when the tag is not bound.
constexpr PcmCodecDriver::TagInfo G711Tags[] = {{WAVE_FORMAT_ALAW, "CCITT A-Law"}, {WAVE_FORMAT_MULAW, "CCITT u-Law"}};
constexpr std::uint16_t G711Channels[] = {1, 2};

class G711Driver : public PcmCodecDriver {
public:
    G711Driver() : PcmCodecDriver(G711Tags, G711Channels) {}
    MMRESULT Details(ACMDRIVERDETAILS& d) const override
    {
        // The three tags are PCM plus the two codec tags that FormatTags lists.
        return FillDetails(d, ACMDRIVERDETAILS_SUPPORTF_CODEC, 3, "CCITT G.711",
            "CCITT G.711 A-Law and u-Law CODEC", "Lumora project",
            "Compresses and decompresses CCITT G.711 A-Law and u-Law audio data.");
    }
    std::unique_ptr<Codec> OpenCodec(const Format& src, const Format& dst) const override
    {
        // CanConvert has already required that the non-PCM side is the coded one, so the direction
        // follows from the source alone.
        const bool encode = src.IsPcm16();
        const Format& coded = encode ? dst : src;
        return std::make_unique<G711Codec>(encode, coded.wfx.wFormatTag == WAVE_FORMAT_ALAW, coded.wfx.nChannels);
    }

protected:
    bool ValidCodecFormat(const Format& f) const override
    {
        const std::uint16_t ch = f.wfx.nChannels;
        // One byte per sample means the block align must equal the channel count.
        return (ch == 1 || ch == 2) && f.wfx.wBitsPerSample == 8 && f.wfx.nBlockAlign == ch
            && f.wfx.nSamplesPerSec >= MinRate && f.wfx.nSamplesPerSec <= MaxRate;
    }
    std::optional<FormatRecord> CodecRecord(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels) const override
    {
        // A G.711 record is the 8-bit PCM layout under the codec tag, so every rate and channel
        // pair yields a record.
        return PcmRecord(rate, channels, 8, tag);
    }
};

} // namespace

std::shared_ptr<Driver> MakeG711Driver()
{
    return std::make_shared<G711Driver>();
}

} // namespace lumora::acm
