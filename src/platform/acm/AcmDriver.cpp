/*
 * Parses and builds the wave format records the drivers use, and implements the logic that drivers
 * converting between 16-bit PCM and codec tags share. Format::Read checks a caller's record
 * without copying it. PcmRecord and BlockCodecRecord write new records through Written, which also
 * gives each record a FormatName display name. PcmCodecDriver builds its tag list, format list,
 * conversion checks and suggestions from its static tag and channel lists, StandardRates, and the
 * subclass's CodecRecord and ValidCodecFormat. BlockCodec::Convert handles only whole blocks, so
 * leftover source bytes stay for the next call.
 */
#include "platform/acm/AcmDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lumora::acm {

std::optional<Format> Format::Read(LPCWAVEFORMATEX p)
{
    if (p == nullptr)
        return std::nullopt;
    Format f;
    f.wfx = WAVEFORMATEX::Read(p);
    // The header and its extra bytes must fit MaxFormatRecord, so cbSize may be at most 512 minus
    // the header size. The subtraction is unsigned but cannot wrap because the header is smaller
    // than 512.
    if (f.wfx.cbSize > MaxFormatRecord - WAVEFORMATEX::WireSize)
        return std::nullopt;
    // Points into the caller's buffer rather than copying, so the Format is only usable while that
    // buffer lives.
    f.extra = p + WAVEFORMATEX::WireSize;
    return f;
}

bool Format::IsPcm() const
{
    // The block align must equal one frame; for example, stereo 16-bit needs nBlockAlign 4. Rates
    // outside MinRate to MaxRate are refused even when the layout is valid.
    return wfx.wFormatTag == WAVE_FORMAT_PCM && (wfx.nChannels == 1 || wfx.nChannels == 2)
        && (wfx.wBitsPerSample == 8 || wfx.wBitsPerSample == 16) && wfx.nSamplesPerSec >= MinRate
        && wfx.nSamplesPerSec <= MaxRate && wfx.nBlockAlign == wfx.nChannels * wfx.wBitsPerSample / 8;
}

namespace {

// The record with room for its extra bytes (left zero), named after its layout.
FormatRecord Written(const WAVEFORMATEX& w)
{
    FormatRecord r;
    // Resizing zero-fills the extra bytes, so callers only overwrite the parts they define.
    r.bytes.resize(WAVEFORMATEX::WireSize + w.cbSize);
    w.Write(r.bytes.data());
    r.name = FormatName(w.nSamplesPerSec, w.wBitsPerSample, w.nChannels);
    return r;
}

} // namespace

FormatRecord PcmRecord(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::uint16_t tag)
{
    return Written(WAVEFORMATEX::Pcm(rate, channels, bits, tag));
}

FormatRecord BlockCodecRecord(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels, std::uint16_t blockAlign,
                              std::uint16_t samplesPerBlock, std::uint16_t bits, std::size_t furtherExtra)
{
    WAVEFORMATEX w;
    w.wFormatTag = tag;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    // Uses 64-bit arithmetic so rate times blockAlign cannot overflow. For example, 22050 Hz with
    // blockAlign 512 and 1017 samples per block gives 11289600 / 1017 = 11100 bytes per second.
    // samplesPerBlock must be nonzero.
    w.nAvgBytesPerSec = static_cast<std::uint32_t>(std::uint64_t(rate) * blockAlign / samplesPerBlock);
    w.nBlockAlign = blockAlign;
    w.wBitsPerSample = bits;
    // cbSize counts the two-byte samples-per-block word plus furtherExtra. The further bytes are
    // left zero.
    w.cbSize = static_cast<std::uint16_t>(2 + furtherExtra);
    FormatRecord r = Written(w);
    // Stores the word little-endian at the start of the extra bytes, after Written has already
    // laid out the header.
    r.bytes[WAVEFORMATEX::WireSize] = static_cast<std::uint8_t>(samplesPerBlock);
    r.bytes[WAVEFORMATEX::WireSize + 1] = static_cast<std::uint8_t>(samplesPerBlock >> 8);
    return r;
}

std::string FormatName(std::uint32_t rate, std::uint16_t bits, std::uint16_t channels)
{
    char text[128];
    const char* layout = channels == 1 ? "モノラル" : channels == 2 ? "ステレオ" : nullptr;
    // Prints the rate as kHz with three decimals, so 22050 becomes "22.050 kHz". n accumulates the
    // written length for the following appends.
    int n = std::snprintf(text, sizeof text, "%u.%03u kHz", rate / 1000, rate % 1000);
    // A bit depth of 0 leaves the bit part out of the name.
    if (bits != 0)
        n += std::snprintf(text + n, sizeof text - n, ", %u ビット", bits);
    // Channel counts other than 1 or 2 are shown as a number instead of a layout word.
    if (layout != nullptr)
        std::snprintf(text + n, sizeof text - n, ", %s", layout);
    else
        std::snprintf(text + n, sizeof text - n, ", %u チャンネル", channels);
    return text;
}

void CopyName(char* dst, std::size_t size, const std::string& text)
{
    // Zero-fills the whole field and copies at most size-1 bytes, so the result is always
    // terminated and longer text is cut off.
    std::memset(dst, 0, size);
    std::memcpy(dst, text.data(), std::min(size - 1, text.size()));
}

// Sets only the type, support flags, tag count and the text fields, and leaves the other fields as
// the caller had them. The licensing text is always empty, and the result is always no error.
MMRESULT FillDetails(ACMDRIVERDETAILS& d, std::uint32_t support, std::uint32_t formatTags, const char* shortName,
    const char* longName, const char* copyright, const char* features)
{
    d.fccType = 0x63647561; // 'audc'
    d.fdwSupport = support;
    d.cFormatTags = formatTags;
    CopyName(d.szShortName, sizeof d.szShortName, shortName);
    CopyName(d.szLongName, sizeof d.szLongName, longName);
    CopyName(d.szCopyright, sizeof d.szCopyright, copyright);
    CopyName(d.szLicensing, sizeof d.szLicensing, "");
    CopyName(d.szFeatures, sizeof d.szFeatures, features);
    return MMSYSERR_NOERROR;
}

void BlockCodec::Convert(const std::uint8_t* src, std::uint32_t srcLen, std::uint32_t& srcUsed, std::uint8_t* dst,
    std::uint32_t dstLen, std::uint32_t& dstUsed)
{
    // The block count is bounded by both buffers. For example, SrcBlock 4 and DstBlock 2 with
    // srcLen 10 and dstLen 3 give min(2, 1) = 1 block, so 4 bytes are used and 2 produced.
    const std::uint32_t blocks = std::min(srcLen / SrcBlock, dstLen / DstBlock);
    for (std::uint32_t i = 0; i < blocks; ++i)
        ConvertBlock(src + i * SrcBlock, dst + i * DstBlock);
    srcUsed = blocks * SrcBlock;
    dstUsed = blocks * DstBlock;
}

MMRESULT Driver::MaxFormatSize(std::uint32_t& size) const
{
    // Lists every format and keeps the largest record. The result is at least the header size when
    // there are none, and an error from Formats is passed on.
    std::vector<FormatRecord> formats;
    if (MMRESULT r = Formats(formats); r != MMSYSERR_NOERROR)
        return r;
    size = WAVEFORMATEX::WireSize;
    for (const auto& f : formats)
        size = std::max<std::uint32_t>(size, static_cast<std::uint32_t>(f.bytes.size()));
    return MMSYSERR_NOERROR;
}

// ---- PcmCodecDriver ----

bool PcmCodecDriver::HasTag(std::uint16_t tag) const
{
    // The PCM tag is never in CodecTags, so it does not count here.
    for (const auto& t : CodecTags)
        if (t.tag == tag)
            return true;
    return false;
}

std::vector<ACMFORMATTAGDETAILS> PcmCodecDriver::FormatTags() const
{
    std::vector<ACMFORMATTAGDETAILS> tags;
    // PCM always comes first, at index 0. Its size of 16 is the header without cbSize, and its
    // count is rates times channel counts (4 × 2 = 8 for two channel counts), matching the 16-bit
    // PCM records Formats lists.
    ACMFORMATTAGDETAILS pcm;
    pcm.dwFormatTag = WAVE_FORMAT_PCM;
    pcm.cbFormatSize = 16;
    pcm.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
    pcm.cStandardFormats = static_cast<std::uint32_t>(std::size(StandardRates) * ChannelCounts.size());
    CopyName(pcm.szFormatTag, sizeof pcm.szFormatTag, "PCM");
    tags.push_back(pcm);
    for (const auto& t : CodecTags) {
        ACMFORMATTAGDETAILS d;
        d.dwFormatTag = t.tag;
        d.fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
        d.cStandardFormats = 0;
        // Counts only the rate and channel pairs for which CodecRecord yields a record, and sizes
        // the tag by its largest record.
        for (std::uint32_t rate : StandardRates)
            for (std::uint16_t ch : ChannelCounts)
                if (auto r = CodecRecord(t.tag, rate, ch)) {
                    ++d.cStandardFormats;
                    d.cbFormatSize = std::max<std::uint32_t>(d.cbFormatSize, static_cast<std::uint32_t>(r->bytes.size()));
                }
        CopyName(d.szFormatTag, sizeof d.szFormatTag, t.name);
        tags.push_back(d);
    }
    // Indices are assigned after building, so they follow the listing order.
    for (std::uint32_t i = 0; i < tags.size(); ++i)
        tags[i].dwFormatTagIndex = i;
    return tags;
}

MMRESULT PcmCodecDriver::Formats(std::vector<FormatRecord>& out) const
{
    // Lists all 16-bit PCM formats first, then the codec formats by tag, rate and channel count,
    // in the same order FormatTags uses.
    out.clear();
    for (std::uint32_t rate : StandardRates)
        for (std::uint16_t ch : ChannelCounts)
            out.push_back(PcmRecord(rate, ch, 16));
    for (const auto& t : CodecTags)
        for (std::uint32_t rate : StandardRates)
            for (std::uint16_t ch : ChannelCounts)
                if (auto r = CodecRecord(t.tag, rate, ch))
                    out.push_back(std::move(*r));
    return MMSYSERR_NOERROR;
}

MMRESULT PcmCodecDriver::MaxFormatSize(std::uint32_t& size) const
{
    // Samples one record per tag, at the first standard rate and channel count, instead of listing
    // every format. PCM records add nothing beyond the header size.
    size = WAVEFORMATEX::WireSize;
    for (const auto& t : CodecTags)
        if (auto r = CodecRecord(t.tag, StandardRates[0], ChannelCounts.front()))
            size = std::max<std::uint32_t>(size, static_cast<std::uint32_t>(r->bytes.size()));
    return MMSYSERR_NOERROR;
}

bool PcmCodecDriver::CanConvert(const Format& src, const Format& dst) const
{
    // One side must be valid 16-bit PCM and the other a listed tag this driver decodes, with equal
    // rates and channel counts.
    auto fits = [this](const Format& pcm, const Format& coded) {
        if (!pcm.IsPcm16() || !HasTag(coded.wfx.wFormatTag) || !ValidCodecFormat(coded))
            return false;
        return pcm.wfx.nSamplesPerSec == coded.wfx.nSamplesPerSec && pcm.wfx.nChannels == coded.wfx.nChannels;
    };
    // Encoding (PCM to codec) also needs CanEncode. Otherwise the opposite direction, codec to
    // PCM, is tried.
    return fits(src, dst) ? CanEncode(dst) : fits(dst, src);
}

MMRESULT PcmCodecDriver::Suggest(
    const Format& src, LPWAVEFORMATEX pwfxDst, std::uint32_t cbwfxDst, std::uint32_t fdwSuggest) const
{
    // Reads the header already in pwfxDst whatever the flags are, so the buffer must hold at least
    // a header.
    const WAVEFORMATEX want = WAVEFORMATEX::Read(pwfxDst);
    std::optional<FormatRecord> result;
    // A codec source is checked first, so only the PCM tag can satisfy a binding tag flag here.
    if (HasTag(src.wfx.wFormatTag) && ValidCodecFormat(src)) {
        // Decoding: 16-bit PCM of the same rate and channels.
        if ((fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) && want.wFormatTag != WAVE_FORMAT_PCM)
            return ACMERR_NOTPOSSIBLE;
        result = PcmRecord(src.wfx.nSamplesPerSec, src.wfx.nChannels, 16);
    } else if (src.IsPcm16()) {
        // Encoding: the driver's format of the same rate and channels.
        std::uint16_t tag = CodecTags.front().tag;
        if (fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) {
            if (!HasTag(want.wFormatTag))
                return ACMERR_NOTPOSSIBLE;
            tag = want.wFormatTag;
        }
        result = CodecRecord(tag, src.wfx.nSamplesPerSec, src.wfx.nChannels);
    }
    // Covers a source that is neither a valid codec format nor 16-bit PCM, and a CodecRecord with
    // no record.
    if (!result)
        return ACMERR_NOTPOSSIBLE;
    const WAVEFORMATEX got = WAVEFORMATEX::Read(result->bytes.data());
    // The other binding fields are compared with the record produced. For example, requiring 2
    // channels for a mono source fails, because the suggestion keeps the source's channel count.
    if (((fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) && want.nChannels != got.nChannels)
        || ((fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && want.nSamplesPerSec != got.nSamplesPerSec)
        || ((fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && want.wBitsPerSample != got.wBitsPerSample))
        return ACMERR_NOTPOSSIBLE;
    // The size is checked only after a suggestion is found, and pwfxDst is written only on
    // success.
    if (cbwfxDst < result->bytes.size())
        return MMSYSERR_INVALPARAM;
    std::memcpy(pwfxDst, result->bytes.data(), result->bytes.size());
    return MMSYSERR_NOERROR;
}

} // namespace lumora::acm
