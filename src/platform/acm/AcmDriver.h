#pragma once
// What a compression manager driver is: its details, its format tags and
// formats in order, which conversions it can run, what it suggests, and the
// per-stream codec that runs one conversion.
#include "platform/acm/Acm.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumora::acm {

// A checked view of a format record: the record, its extra bytes, and nothing
// read beyond cbSize (which is refused above 494).
struct Format {
    WAVEFORMATEX wfx;
    const std::uint8_t* extra = nullptr;

    static std::optional<Format> Read(LPCWAVEFORMATEX p);
    std::uint16_t ExtraU16(int offset) const
    {
        return static_cast<std::uint16_t>(extra[offset] | (extra[offset + 1] << 8));
    }
    bool IsPcm() const;
    bool IsPcm16() const { return IsPcm() && wfx.wBitsPerSample == 16; }
};

// A format written out with its extra bytes.
struct FormatRecord {
    std::vector<std::uint8_t> bytes; // record + extra
    std::string name; // display name
    std::uint16_t Tag() const { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }
};

// The PCM format record for the given layout (no extra bytes); G.711 records
// are these under their own tag.
FormatRecord PcmRecord(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
    std::uint16_t tag = WAVE_FORMAT_PCM);
// A block codec's record: bytes per second from the block size, then the
// samples-per-block word and any further extra bytes (cbSize counts both).
FormatRecord BlockCodecRecord(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels, std::uint16_t blockAlign,
                              std::uint16_t samplesPerBlock, std::uint16_t bits, std::size_t furtherExtra = 0);
// "22.050 kHz, 16 ビット, モノラル" style display name.
std::string FormatName(std::uint32_t rate, std::uint16_t bits, std::uint16_t channels);

// A 16-bit little-endian sample, as PCM buffers and ADPCM block headers hold it.
inline std::int16_t Sample(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}
inline void PutSample(std::uint8_t* p, int v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The block align the ADPCM drivers list for a rate: 256 bytes per channel up
// to 11025 Hz, doubling with the rate, as the usual ADPCM files have it.
inline std::uint16_t AdpcmStandardAlign(std::uint32_t rate, std::uint16_t channels)
{
    const std::uint16_t perChannel = rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024;
    return static_cast<std::uint16_t>(perChannel * channels);
}

// One running conversion. Sizes are in whole source blocks.
class Codec {
public:
    virtual ~Codec() = default;
    // Destination bytes that converting srcBytes (whole blocks) can produce at most; 0 below one block.
    virtual std::uint32_t DestSize(std::uint32_t srcBytes) const = 0;
    // Source bytes whose conversion fits into dstBytes.
    virtual std::uint32_t SourceSize(std::uint32_t dstBytes) const = 0;
    // Converts whole source blocks while they and their result fit.
    virtual void Convert(const std::uint8_t* src, std::uint32_t srcLen, std::uint32_t& srcUsed, std::uint8_t* dst,
        std::uint32_t dstLen, std::uint32_t& dstUsed)
        = 0;
    // Forgets the state carried from one conversion to the next.
    virtual void Reset() {}
};

// A codec of fixed-size blocks: SrcBlock source bytes always give DstBlock bytes.
class BlockCodec : public Codec {
public:
    BlockCodec(std::uint32_t srcBlock, std::uint32_t dstBlock) : SrcBlock(srcBlock), DstBlock(dstBlock) {}
    std::uint32_t DestSize(std::uint32_t srcBytes) const override { return srcBytes / SrcBlock * DstBlock; }
    std::uint32_t SourceSize(std::uint32_t dstBytes) const override { return dstBytes / DstBlock * SrcBlock; }
    void Convert(const std::uint8_t* src, std::uint32_t srcLen, std::uint32_t& srcUsed, std::uint8_t* dst,
        std::uint32_t dstLen, std::uint32_t& dstUsed) override;

protected:
    virtual void ConvertBlock(const std::uint8_t* src, std::uint8_t* dst) = 0;
    const std::uint32_t SrcBlock;
    const std::uint32_t DstBlock;
};

class Driver {
public:
    virtual ~Driver() = default;
    virtual MMRESULT Details(ACMDRIVERDETAILS& details) const = 0;
    virtual MMRESULT MaxFormatSize(std::uint32_t& size) const;
    // Opening and closing a driver instance (for the catalogue's queries).
    virtual MMRESULT Open() { return MMSYSERR_NOERROR; }
    virtual MMRESULT Close() { return MMSYSERR_NOERROR; }
    // Tags and formats in the driver's order.
    virtual std::vector<ACMFORMATTAGDETAILS> FormatTags() const = 0;
    virtual MMRESULT Formats(std::vector<FormatRecord>& out) const = 0;
    virtual bool CanConvert(const Format& src, const Format& dst) const = 0;
    virtual std::unique_ptr<Codec> OpenCodec(const Format& src, const Format& dst) const = 0;
    // Fills pwfxDst (room cbwfxDst) with the format this driver suggests for src;
    // the flags say which fields already in pwfxDst bind the suggestion.
    virtual MMRESULT Suggest(
        const Format& src, LPWAVEFORMATEX pwfxDst, std::uint32_t cbwfxDst, std::uint32_t fdwSuggest) const = 0;
};

// The built-in drivers, in priority order.
std::shared_ptr<Driver> MakeImaAdpcmDriver();
std::shared_ptr<Driver> MakeG711Driver();
std::shared_ptr<Driver> MakeGsmDriver();
std::shared_ptr<Driver> MakeMsAdpcmDriver();
std::shared_ptr<Driver> MakePcmConverter();

// Shared by the drivers that convert between 16-bit PCM and one or more codec
// tags at the same rate and channel count.
class PcmCodecDriver : public Driver {
public:
    struct TagInfo {
        std::uint16_t tag;
        const char* name;
    };
    std::vector<ACMFORMATTAGDETAILS> FormatTags() const override;
    MMRESULT Formats(std::vector<FormatRecord>& out) const override;
    bool CanConvert(const Format& src, const Format& dst) const override;
    MMRESULT Suggest(
        const Format& src, LPWAVEFORMATEX pwfxDst, std::uint32_t cbwfxDst, std::uint32_t fdwSuggest) const override;
    MMRESULT MaxFormatSize(std::uint32_t& size) const override;

protected:
    // The driver's codec tags (the first is the one it suggests) and channel
    // counts, as static lists: every open, suggestion and listing reads them.
    PcmCodecDriver(std::span<const TagInfo> tags, std::span<const std::uint16_t> channelCounts)
        : CodecTags(tags), ChannelCounts(channelCounts)
    {
    }
    // Whether a codec format is one this driver decodes; and whether it can
    // also encode it (a decoder may accept more than its encoder writes).
    virtual bool ValidCodecFormat(const Format& f) const = 0;
    virtual bool CanEncode(const Format&) const { return true; }
    // The driver's format for this tag, rate and channel count (empty when none).
    virtual std::optional<FormatRecord> CodecRecord(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels) const = 0;
    bool HasTag(std::uint16_t tag) const;

    const std::span<const TagInfo> CodecTags;
    const std::span<const std::uint16_t> ChannelCounts;
};

// Rates the drivers list in their format enumeration.
inline constexpr std::uint32_t StandardRates[] = {8000, 11025, 22050, 44100};
// Rates any driver accepts for conversion.
inline constexpr std::uint32_t MinRate = 1000;
inline constexpr std::uint32_t MaxRate = 192000;

void CopyName(char* dst, std::size_t size, const std::string& text);
MMRESULT FillDetails(ACMDRIVERDETAILS& d, std::uint32_t support, std::uint32_t formatTags, const char* shortName,
    const char* longName, const char* copyright, const char* features);

} // namespace lumora::acm
