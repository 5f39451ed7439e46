#pragma once
// The one representation of a sound format: a fixed 512-byte buffer that begins
// with the wave format record and has room for a codec's extra bytes behind it.
// All 512 bytes take part in copying, comparing, storing and sending.
#include "common/MMSystem.h"
#include "common/Streams.h"

#include <array>
#include <cstdint>
#include <string>


namespace lumora {

class TdeWaveFormat {
public:
    static constexpr std::size_t BufferSize = 512;
    static constexpr std::uint16_t MaxExtraSize = BufferSize - WAVEFORMATEX::WireSize; // 494

    TdeWaveFormat();
    TdeWaveFormat(const TdeWaveFormat& Other) = default;
    TdeWaveFormat& operator=(const TdeWaveFormat& Other) = default;
    virtual ~TdeWaveFormat() = default;

    // PCM, 2 channels, 11025 Hz, 22050 B/s, align 2, 8 bits, no extra bytes;
    // bytes 18..511 are left as they are.
    virtual void SetDefaults();
    // All 512 bytes equal, tail included.
    virtual bool Equals(const TdeWaveFormat& Other) const;
    void Assign(const TdeWaveFormat& Source) { FormatBuffer = Source.FormatBuffer; }
    void AssignTo(TdeWaveFormat& Dest) const { Dest.FormatBuffer = FormatBuffer; }

    std::uint16_t FormatTag() const { return U16(0); }
    void SetFormatTag(std::uint16_t Value) { SetU16(0, Value); }
    std::uint16_t Channels() const { return U16(2); }
    void SetChannels(std::uint16_t Value) { SetU16(2, Value); }
    std::uint32_t SamplesPerSec() const { return U32(4); }
    void SetSamplesPerSec(std::uint32_t Value) { SetU32(4, Value); }
    std::uint32_t AvgBytesPerSec() const { return U32(8); }
    void SetAvgBytesPerSec(std::uint32_t Value) { SetU32(8, Value); }
    std::uint16_t BlockAlign() const { return U16(12); }
    void SetBlockAlign(std::uint16_t Value) { SetU16(12, Value); }
    std::uint16_t BitsPerSample() const { return U16(14); }
    void SetBitsPerSample(std::uint16_t Value) { SetU16(14, Value); }
    // The extra byte count, but never more than fits the buffer (494).
    std::uint16_t ExtraSize() const;
    // Raises EACMError "The wave format buffer is too small." above 494.
    void SetExtraSize(std::uint16_t Value);
    // Plain PCM of that rate, channel count and sample size, with no extra bytes.
    void SetPcm(std::uint32_t samplesPerSec, std::uint16_t channels, std::uint16_t bitsPerSample);

    // The buffer's first byte, handed to the compression manager and devices.
    std::uint8_t* WaveFormat() { return FormatBuffer.data(); }
    const std::uint8_t* WaveFormat() const { return FormatBuffer.data(); }
    WAVEFORMATEX Header() const { return WAVEFORMATEX::Read(FormatBuffer.data()); }

    // Persistent form: exactly the 512 bytes. ReadData takes up to 512 bytes
    // from the stream's position; a shorter remainder fills only the front.
    void ReadData(TStream& Stream);
    void WriteData(TStream& Stream) const;

    // Shows the format chooser starting from this format: true and the choice
    // stored, false and nothing changed when cancelled; a failing chooser raises
    // EACMConversionError "Error selecting format." with the code's text.
    bool SelectFormat(const std::string& Title);
    // Becomes the PCM format into which the compression manager decodes Source;
    // raises EACMConversionError (and stays unchanged) when it cannot.
    void SuggestPcmFor(const TdeWaveFormat& Source);

private:
    std::uint16_t U16(int o) const { return static_cast<std::uint16_t>(FormatBuffer[o] | (FormatBuffer[o + 1] << 8)); }
    std::uint32_t U32(int o) const
    {
        return std::uint32_t(FormatBuffer[o]) | (std::uint32_t(FormatBuffer[o + 1]) << 8)
            | (std::uint32_t(FormatBuffer[o + 2]) << 16) | (std::uint32_t(FormatBuffer[o + 3]) << 24);
    }
    void SetU16(int o, std::uint16_t v)
    {
        FormatBuffer[o] = std::uint8_t(v);
        FormatBuffer[o + 1] = std::uint8_t(v >> 8);
    }
    void SetU32(int o, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            FormatBuffer[o + i] = std::uint8_t(v >> (8 * i));
    }

    std::array<std::uint8_t, BufferSize> FormatBuffer{};
};

// True when the compression manager can open a stream from Src to Dst (a
// query: no stream is created). RealTime false also admits slower converters.
bool ConversionPossible(const TdeWaveFormat& Src, const TdeWaveFormat& Dst, bool RealTime);

// The format chooser's three outcomes as modal results.
enum TFormatChooserResult : int { fcChosen = 1, fcCancelled = 2, fcFailed = 3 };

} // namespace lumora
