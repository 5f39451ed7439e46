#pragma once
// Writes sound to a stream as a RIFF/WAVE file: the header goes in front of the
// first block, blocks are written as they come, and the two chunk sizes are
// kept current after every block, so a recording cut short by a crash reads
// with the length it had.
#include "common/Errors.h"
#include "common/Streams.h"
#include "deaudio/TdeWaveFormat.h"

#include <cstdint>
#include <memory>

namespace lumora {

// Byte count of the "fmt " chunk's body for a format: 16 for PCM, otherwise the
// whole 18-byte record and the codec's extra bytes (at most 494 of them).
std::uint32_t RiffFormatChunkSize(const TdeWaveFormat& Format);

// A block that cannot be written: the stream took fewer bytes (a full disk), or
// the file would pass the 4 GiB that its 32-bit sizes can describe. The file
// still holds a whole recording up to the block before.
class EWavWriteError : public ELumoraError {
public:
    using ELumoraError::ELumoraError;
};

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

    std::int64_t DataBytesWritten() const { return DataBytes; }

protected:
    virtual void UpdateHeader() {}
    virtual void AfterFirstWrite() {}
    virtual void WriteHeader() {}
    virtual void WriteData(const void* Data, std::int32_t Size) = 0;

    // The file's size limit: a block that would make the RIFF size pass it is
    // refused with EWavWriteError before any of it is written.
    virtual bool Fits(std::int64_t Size) const { return Size >= 0; }

    std::int64_t DataBytes = 0; // bytes passed to Write so far
    std::int64_t StartPos;      // the stream's position at creation: the header starts there
};

class TdeRIFFAudioWriter : public TdeAbstractAudioWriter {
public:
    using TdeAbstractAudioWriter::TdeAbstractAudioWriter;
    // The sizes are current after every block, so destruction writes nothing:
    // the stream stays at its end, and the caller frees it afterwards.

    // The stream position after the last whole block: what a failed write left
    // past it is no part of the file.
    std::int64_t EndOfData() const { return DataBytes > 0 ? DataPos + 8 + DataBytes : StartPos; }

    // The most data bytes a file can hold whose header is headerBytes long.
    static std::int64_t MaxDataBytes(std::int64_t headerBytes);

protected:
    void UpdateHeader() override;
    void WriteHeader() override;
    void WriteData(const void* Data, std::int32_t Size) override;
    bool Fits(std::int64_t Size) const override;

private:
    std::int64_t DataPos = 0; // stream position of the identifier "data"
};

} // namespace lumora
