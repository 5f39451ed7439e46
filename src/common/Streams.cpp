/*
 * Implements the byte streams: TStream builds whole-buffer reads and writes and its size on the
 * virtual Read, Write and Seek, the file stream runs them on a POSIX descriptor, and the memory
 * stream runs them on a growable vector with its own position. Read and Write return short counts;
 * only ReadBuffer and WriteBuffer turn a short count into an exception.
 */
#include "common/Streams.h"

#include "common/Errors.h"
#include "common/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lumora {

std::int64_t TStream::Size()
{
    // Finds the length by seeking to the end, then puts the position back where the caller had it.
    const std::int64_t here = Seek(0, TSeekOrigin::Current);
    const std::int64_t end = Seek(0, TSeekOrigin::End);
    Seek(here, TSeekOrigin::Beginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    // A zero count never calls Read, so an empty buffer passes even at the end of the stream.
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

TFileStream::TFileStream(const std::string& fileName, Mode mode) : fileName_(fileName)
{
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::OpenRead: flags |= O_RDONLY; break;
    case Mode::OpenReadWrite: flags |= O_RDWR; break;
    }
    do
        fd_ = ::open(fileName.c_str(), flags, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        // errno is taken before the message strings are built, since building them could change
        // it.
        const std::string reason = std::strerror(errno);
        if (mode == Mode::Create)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    return count > 0 ? static_cast<std::int64_t>(ReadAll(fd_, buffer, static_cast<std::size_t>(count))) : 0;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    return count > 0 ? static_cast<std::int64_t>(WriteAll(fd_, buffer, static_cast<std::size_t>(count))) : 0;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::Beginning ? SEEK_SET : origin == TSeekOrigin::Current ? SEEK_CUR : SEEK_END;
    return ::lseek(fd_, static_cast<off_t>(offset), whence);
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    const std::int64_t size = static_cast<std::int64_t>(bytes_.size());
    // Copies what lies between the position and the end, capped at count. With size 10, position
    // 12 and count 4, n = clamp(-2, 0, 4) = 0.
    const std::int64_t n = std::clamp<std::int64_t>(size - position_, 0, std::max<std::int64_t>(count, 0));
    if (n > 0)
        std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    // A gap left by seeking past the end is filled with zeros when the vector grows.
    if (position_ + count > static_cast<std::int64_t>(bytes_.size()))
        bytes_.resize(static_cast<size_t>(position_ + count));
    std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const std::int64_t base = origin == TSeekOrigin::Beginning ? 0
        : origin == TSeekOrigin::Current                       ? position_
                                                                : static_cast<std::int64_t>(bytes_.size());
    // A target before the start is refused and the position stays; a target past the end is
    // allowed, and reads there give 0.
    if (base + offset < 0)
        return -1;
    position_ = base + offset;
    return position_;
}

} // namespace lumora
