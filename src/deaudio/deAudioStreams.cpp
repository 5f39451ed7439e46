#include "deaudio/deAudioStreams.h"

#include <cassert>

namespace lumora {

namespace {

void WriteU32(TStream& s, std::uint32_t v)
{
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    s.Write(b, 4);
}

std::int32_t Position32(TStream& s)
{
    return static_cast<std::int32_t>(s.Position());
}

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
    StartPos = Position32(*Stream);
}

void TdeAbstractAudioWriter::Write(const void* Data, std::int32_t Size)
{
    // An empty block before any data would otherwise write a header and leave
    // the sizes unpatched; it carries no sound, so it is skipped.
    if (Size <= 0)
        return;
    const bool first = DataBytes == 0;
    if (first)
        WriteHeader();
    WriteData(Data, Size);
    DataBytes += Size;
    if (first)
        AfterFirstWrite();
}

TdeRIFFAudioWriter::~TdeRIFFAudioWriter()
{
    if (DataBytes > 0)
        UpdateHeader();
}

void TdeRIFFAudioWriter::WriteHeader()
{
    Stream->Write("RIFF", 4);
    WriteU32(*Stream, 0);
    Stream->Write("WAVE", 4);
    TdeWaveFormat& format = GetFormat();
    assert(format.FormatTag() != 0);
    const std::uint32_t size = RiffFormatChunkSize(format);
    Stream->Write("fmt ", 4);
    WriteU32(*Stream, size);
    Stream->Write(format.WaveFormat(), size);
    DataPos = Position32(*Stream);
    Stream->Write("data", 4);
    WriteU32(*Stream, 0);
}

void TdeRIFFAudioWriter::WriteData(const void* Data, std::int32_t Size)
{
    // What did not reach the stream shows in the sizes, which come from its end.
    Stream->Write(Data, Size);
}

void TdeRIFFAudioWriter::UpdateHeader()
{
    const std::int32_t end = Position32(*Stream);
    Stream->Seek(static_cast<std::uint32_t>(StartPos) + 4u, TSeekOrigin::Beginning);
    WriteU32(*Stream, static_cast<std::uint32_t>(end - StartPos - 8));
    Stream->Seek(static_cast<std::uint32_t>(DataPos) + 4u, TSeekOrigin::Beginning);
    WriteU32(*Stream, static_cast<std::uint32_t>(end - DataPos - 8));
    Stream->Seek(static_cast<std::uint32_t>(end), TSeekOrigin::Beginning);
}

} // namespace lumora
