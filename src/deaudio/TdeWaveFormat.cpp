/*
 * Keeps a fixed 512-byte sound format buffer: PCM defaults, byte-wise comparison, a bounded
 * extra-size field and raw stream transfer. Every field is read and written through little-endian
 * accessors at fixed offsets. SetPcm writes the whole 18-byte header in one pass, so its derived
 * fields always match.
 */
#include "deaudio/TdeWaveFormat.h"

#include "deaudio/AudioErrors.h"

namespace lumora {

TdeWaveFormat::TdeWaveFormat()
{
    SetDefaults();
}

void TdeWaveFormat::SetDefaults()
{
    // Going through SetPcm keeps the derived fields consistent: block align is 2*((8+7)/8)=2, and
    // the average rate is 11025*2=22050.
    SetPcm(11025, 2, 8);
}

bool TdeWaveFormat::Equals(const TdeWaveFormat& Other) const
{
    // std::array compares all 512 bytes, so two formats with equal headers but different bytes
    // past their extra data are unequal.
    return FormatBuffer == Other.FormatBuffer;
}

std::uint16_t TdeWaveFormat::ExtraSize() const
{
    const std::uint16_t size = U16(16);
    // ReadData stores whatever the stream holds, so the value is capped here; 18 header bytes plus
    // at most 494 stay within the 512.
    return size > MaxExtraSize ? MaxExtraSize : size;
}

void TdeWaveFormat::SetExtraSize(std::uint16_t Value)
{
    if (Value > MaxExtraSize)
        throw EACMError(AudioConsts::SFormatBufferTooSmall);
    SetU16(16, Value);
}

void TdeWaveFormat::ReadData(TStream& Stream)
{
    // Straight into the buffer: a short read leaves the rest as it was.
    Stream.Read(FormatBuffer.data(), BufferSize);
}

void TdeWaveFormat::WriteData(TStream& Stream) const
{
    Stream.WriteBuffer(FormatBuffer.data(), BufferSize);
}

void TdeWaveFormat::SetPcm(std::uint32_t samplesPerSec, std::uint16_t channels, std::uint16_t bitsPerSample)
{
    // Bytes per sample round up, so 12 bits takes 2 bytes; for 16-bit stereo the align is 2*2=4,
    // and at 48000 Hz that gives 192000 B/s.
    const auto blockAlign = static_cast<std::uint16_t>(channels * ((bitsPerSample + 7) / 8));
    SetFormatTag(WAVE_FORMAT_PCM);
    SetChannels(channels);
    SetSamplesPerSec(samplesPerSec);
    SetAvgBytesPerSec(samplesPerSec * blockAlign);
    SetBlockAlign(blockAlign);
    SetBitsPerSample(bitsPerSample);
    SetExtraSize(0);
}

} // namespace lumora
