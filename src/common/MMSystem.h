#pragma once
// Wave formats and result codes shared by the audio layers. The numbers are the
// ones the wire format and the stored files carry, so they keep their values.
#include <cstdint>
#include <cstring>

namespace lumora {

using MMRESULT = std::uint32_t;

// General results.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
inline constexpr MMRESULT MMSYSERR_INVALIDALIAS = 13;
inline constexpr MMRESULT MMSYSERR_BADDB = 14;
inline constexpr MMRESULT MMSYSERR_KEYNOTFOUND = 15;
inline constexpr MMRESULT MMSYSERR_READERROR = 16;
inline constexpr MMRESULT MMSYSERR_WRITEERROR = 17;
inline constexpr MMRESULT MMSYSERR_DELETEERROR = 18;
inline constexpr MMRESULT MMSYSERR_VALNOTFOUND = 19;
inline constexpr MMRESULT MMSYSERR_NODRIVERCB = 20;
inline constexpr MMRESULT MMSYSERR_MOREDATA = 21;
// Wave devices.
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;
inline constexpr MMRESULT WAVERR_SYNC = 35;
// Compression manager.
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
inline constexpr MMRESULT ACMERR_BUSY = 513;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514;
inline constexpr MMRESULT ACMERR_CANCELED = 515;

// Format tags.
inline constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr std::uint16_t WAVE_FORMAT_ADPCM = 0x0002;
inline constexpr std::uint16_t WAVE_FORMAT_ALAW = 0x0006;
inline constexpr std::uint16_t WAVE_FORMAT_MULAW = 0x0007;
inline constexpr std::uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr std::uint16_t WAVE_FORMAT_GSM610 = 0x0031;

// The wave format record, as laid out (little-endian, no padding) at the start
// of every format buffer, WAV "fmt " chunk and format reply.
struct WAVEFORMATEX {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;

    static constexpr std::size_t WireSize = 18;

    // A format of plain samples, one block per sample frame. G.711 is PCM too,
    // only companded, so its A-law and mu-law records come from here under their tags.
    static WAVEFORMATEX Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
        std::uint16_t tag = WAVE_FORMAT_PCM)
    {
        WAVEFORMATEX f;
        f.wFormatTag = tag;
        f.nChannels = channels;
        f.nSamplesPerSec = rate;
        f.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
        f.nAvgBytesPerSec = rate * f.nBlockAlign;
        f.wBitsPerSample = bits;
        return f;
    }

    static WAVEFORMATEX Read(const std::uint8_t* in)
    {
        auto u16 = [in](int o) { return static_cast<std::uint16_t>(in[o] | (in[o + 1] << 8)); };
        auto u32 = [in](int o) {
            return static_cast<std::uint32_t>(in[o]) | (static_cast<std::uint32_t>(in[o + 1]) << 8)
                | (static_cast<std::uint32_t>(in[o + 2]) << 16) | (static_cast<std::uint32_t>(in[o + 3]) << 24);
        };
        WAVEFORMATEX f;
        f.wFormatTag = u16(0);
        f.nChannels = u16(2);
        f.nSamplesPerSec = u32(4);
        f.nAvgBytesPerSec = u32(8);
        f.nBlockAlign = u16(12);
        f.wBitsPerSample = u16(14);
        f.cbSize = u16(16);
        return f;
    }
    void Write(std::uint8_t* out) const
    {
        auto u16 = [out](int o, std::uint16_t v) { out[o] = std::uint8_t(v); out[o + 1] = std::uint8_t(v >> 8); };
        auto u32 = [out](int o, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out[o + i] = std::uint8_t(v >> (8 * i));
        };
        u16(0, wFormatTag);
        u16(2, nChannels);
        u32(4, nSamplesPerSec);
        u32(8, nAvgBytesPerSec);
        u16(12, nBlockAlign);
        u16(14, wBitsPerSample);
        u16(16, cbSize);
    }
};

} // namespace lumora
