#pragma once
// The sound window's arithmetic: the input level meter with its gate, the size
// of a capture buffer and the viewers' queue limit. Plain functions, so the
// cases are tested without a window or a device.
#include <cstdint>

namespace lumora::sound {

struct TLevelMeter {
    float Level = 0;      // peak of the last block, percent of full scale
    float ShownLevel = 0; // what the meter shows: follows a rise at once, falls 5 points a block
    std::uint8_t SoundGate = 0; // converted sound is queued for the viewers only while non-zero
};

// Peak of a block in percent of full scale. Above 8 bits the samples are read as
// signed 16-bit little-endian values (−32768 counts 32768); at 8 bits as unsigned
// bytes around 128. Formats below 8 bits have no samples the meter can read.
float PeakLevel(const void* data, int size, int bitsPerSample);

// Meters one recorded block and sets the gate; returns the meter's SelStart.
// threshold is the silence threshold in percent.
int MeterBlock(TLevelMeter& meter, const void* data, int size, int bitsPerSample, int threshold);

// An eighth of a second of the capture format, and 4 bytes.
inline std::uint32_t CaptureBufferSize(std::uint32_t avgBytesPerSec) { return avgBytesPerSec / 8 + 4; }

// Three seconds of the codec's output: a viewer's queue is emptied above it.
inline std::int32_t SoundQueueLimit(std::uint32_t avgBytesPerSec) { return static_cast<std::int32_t>(3 * avgBytesPerSec); }

} // namespace lumora::sound
