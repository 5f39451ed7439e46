#pragma once
// Byte streams: a position, reads and writes that report how much they moved,
// and seeks. The audio formats read and write themselves through these, and the
// WAV recording writes into a file stream.
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

enum class TSeekOrigin { Beginning, Current, End };

class TStream {
public:
    virtual ~TStream() = default;

    // Each returns the number of bytes moved; a short count is no error here.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Returns the new position, or -1 when the stream cannot move there.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::Current); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::Beginning); }
    std::int64_t Size();

    // Whole reads and writes: EReadError / EWriteError when not every byte moves.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
};

// A file on disk. Create makes the file anew (an existing one is emptied);
// OpenRead opens an existing file for reading. Failure raises EFCreateError or
// EFOpenError with the file name and the system's reason.
class TFileStream : public TStream {
public:
    enum class Mode { Create, OpenRead, OpenReadWrite };

    TFileStream(const std::string& fileName, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    const std::string& FileName() const { return fileName_; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
    std::string fileName_;
    int fd_ = -1;
};

// Bytes in memory; writing past the end grows it.
class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::uint8_t* Memory() { return bytes_.data(); }
    void Clear() { bytes_.clear(); position_ = 0; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
};

} // namespace lumora
