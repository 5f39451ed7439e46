/*
 * Moves every byte through read or write, looping past short transfers and retrying after EINTR;
 * the count returned falls short of the size only at end of file or on an error.
 */
#include "common/FileIo.h"

#include <cerrno>
#include <unistd.h>

namespace lumora {

namespace {

template <typename Byte, typename Call>
std::size_t TransferAll(Byte* data, std::size_t size, Call call)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = call(data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero or a failure other than EINTR ends the loop, so a descriptor that takes or gives
        // nothing never spins.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

std::size_t WriteAll(int fd, const void* data, std::size_t size)
{
    return TransferAll(static_cast<const char*>(data), size, [fd](const char* p, std::size_t n) {
        const ssize_t written = ::write(fd, p, n);
        if (written == 0)
            errno = EIO; // took nothing without saying why
        return written;
    });
}

std::size_t ReadAll(int fd, void* data, std::size_t size)
{
    return TransferAll(static_cast<char*>(data), size, [fd](char* p, std::size_t n) { return ::read(fd, p, n); });
}

} // namespace lumora
