#include "deaudio/deAudioStreams.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>

namespace lumora {

namespace {

// Writes all of the bytes or raises with the system's reason (a file stream
// leaves it in errno).
void WriteWhole(TStream& s, const void* data, std::int64_t size)
{
    errno = 0;
    if (s.Write(data, size) != size) {
        const int e = errno;
        throw EWavWriteError(std::string("unable to write WAV file: ")
                             + (e != 0 ? std::strerror(e) : "the stream took fewer bytes"));
    }
}

void WriteU32(TStream& s, std::uint32_t v, bool whole)
{
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    if (whole)
        WriteWhole(s, b, 4);
    else
        s.Write(b, 4);
}

constexpr std::int64_t kMaxRiffSize = std::numeric_limits<std::uint32_t>::max();

} // namespace

std::uint32_t RiffFormatChunkSize(const TdeWaveFormat& Format)
{
    if (Format.FormatTag() == WAVE_FORMAT_PCM)
        return 16;
    return static_cast<std::uint32_t>(WAVEFORMATEX::WireSize) + Format.ExtraSize();
}

TdeAbstractAudioStream::TdeAbstractAudioStream(TStream* Stream)
    : Format(std::make_unique<TdeWaveFormat>()), Stream(Stream)
{
}

TdeAbstractAudioStream::~TdeAbstractAudioStream() = default;

TdeAbstractAudioWriter::TdeAbstractAudioWriter(TStream* Stream) : TdeAbstractAudioStream(Stream)
{
    assert(Stream != nullptr);
    StartPos = Stream->Position();
}

void TdeAbstractAudioWriter::Write(const void* Data, std::int32_t Size)
{
    // An empty block before any data would otherwise write a header and leave
    // the sizes unpatched; it carries no sound, so it is skipped.
    if (Size <= 0)
        return;
    if (!Fits(Size))
        throw EWavWriteError("unable to write WAV file: it has reached the 4 GB that the format can hold");
    const bool first = DataBytes == 0;
    if (first)
        WriteHeader();
    WriteData(Data, Size);
    DataBytes += Size;
    if (first)
        AfterFirstWrite();
    UpdateHeader();
}

std::int64_t TdeRIFFAudioWriter::MaxDataBytes(std::int64_t headerBytes)
{
    // The RIFF size counts everything after its own 8 bytes.
    return kMaxRiffSize - (headerBytes - 8);
}

bool TdeRIFFAudioWriter::Fits(std::int64_t Size) const
{
    const std::int64_t header = DataBytes > 0 ? DataPos + 8 - StartPos
                                              : 28 + std::int64_t(RiffFormatChunkSize(*Format));
    return DataBytes + Size <= MaxDataBytes(header);
}

void TdeRIFFAudioWriter::WriteHeader()
{
    WriteWhole(*Stream, "RIFF", 4);
    WriteU32(*Stream, 0, true);
    WriteWhole(*Stream, "WAVE", 4);
    TdeWaveFormat& format = GetFormat();
    assert(format.FormatTag() != 0);
    const std::uint32_t size = RiffFormatChunkSize(format);
    WriteWhole(*Stream, "fmt ", 4);
    WriteU32(*Stream, size, true);
    WriteWhole(*Stream, format.WaveFormat(), size);
    DataPos = Stream->Position();
    WriteWhole(*Stream, "data", 4);
    WriteU32(*Stream, 0, true);
}

void TdeRIFFAudioWriter::WriteData(const void* Data, std::int32_t Size)
{
    WriteWhole(*Stream, Data, Size);
}

void TdeRIFFAudioWriter::UpdateHeader()
{
    // Sizes past the format's 32 bits are never written: the stream's end can
    // pass them only by bytes that did not come through Write.
    const std::int64_t end = Stream->Position();
    if (end - StartPos - 8 > kMaxRiffSize || end < DataPos + 8)
        return;
    Stream->Seek(StartPos + 4, TSeekOrigin::Beginning);
    WriteU32(*Stream, static_cast<std::uint32_t>(end - StartPos - 8), false);
    Stream->Seek(DataPos + 4, TSeekOrigin::Beginning);
    WriteU32(*Stream, static_cast<std::uint32_t>(end - DataPos - 8), false);
    Stream->Seek(end, TSeekOrigin::Beginning);
}

} // namespace lumora
