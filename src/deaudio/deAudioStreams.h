#pragma once
// Writes sound to a stream as a RIFF/WAVE file: the header goes in front of the
// first block, blocks are written as they come, and the two chunk sizes are
// filled in when the writer is destroyed.
#include "common/Streams.h"
#include "deaudio/TdeWaveFormat.h"

#include <cstdint>
#include <memory>

namespace lumora {

// Byte count of the "fmt " chunk's body for a format: 16 for PCM, otherwise the
// whole 18-byte record and the codec's extra bytes (at most 494 of them).
std::uint32_t RiffFormatChunkSize(const TdeWaveFormat& Format);

class TdeAbstractAudioStream {
public:
    // The stream is not owned; it must outlive the object.
    explicit TdeAbstractAudioStream(TStream* Stream);
    virtual ~TdeAbstractAudioStream();
    TdeAbstractAudioStream(const TdeAbstractAudioStream&) = delete;
    TdeAbstractAudioStream& operator=(const TdeAbstractAudioStream&) = delete;

    virtual void SetFormat(const TdeWaveFormat& Value) { Format->Assign(Value); }
    virtual TdeWaveFormat& GetFormat() { return *Format; }

protected:
    std::unique_ptr<TdeWaveFormat> Format; // owned; the wave format's defaults at creation
    TStream* Stream;                       // not owned
};

class TdeAbstractAudioWriter : public TdeAbstractAudioStream {
public:
    explicit TdeAbstractAudioWriter(TStream* Stream);

    // Appends one block. A block of no bytes writes and counts nothing.
    void Write(const void* Data, std::int32_t Size);

    std::int32_t DataBytesWritten() const { return DataBytes; }

protected:
    virtual void UpdateHeader() {}
    virtual void AfterFirstWrite() {}
    virtual void WriteHeader() {}
    virtual void WriteData(const void* Data, std::int32_t Size) = 0;

    std::int32_t DataBytes = 0; // bytes passed to Write so far
    std::int32_t StartPos;      // the stream's position at creation: the header starts there
};

class TdeRIFFAudioWriter : public TdeAbstractAudioWriter {
public:
    using TdeAbstractAudioWriter::TdeAbstractAudioWriter;
    // Fills in the RIFF and data sizes when data was written, and leaves the
    // stream at its end; the caller frees the stream afterwards.
    ~TdeRIFFAudioWriter() override;

protected:
    void UpdateHeader() override;
    void WriteHeader() override;
    void WriteData(const void* Data, std::int32_t Size) override;

private:
    std::int32_t DataPos = 0; // stream position of the identifier "data"
};

} // namespace lumora
