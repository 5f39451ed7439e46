/*
 * Implements SysIo on the kernel's own calls. Every call is passed through unchanged, except that
 * Open adds O_CLOEXEC and VideoNodes scans /dev. RealSysIo hands out one shared instance, and
 * XIoctl repeats an ioctl as long as it fails with EINTR.
 */
#include "platform/capture/SysIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumora::capture {
namespace {

class KernelIo final : public SysIo {
public:
    std::vector<std::string> VideoNodes() override
    {
        std::vector<std::pair<long, std::string>> found;
        if (DIR* dir = opendir("/dev")) {
            while (dirent* entry = readdir(dir)) {
                const char* name = entry->d_name;
                if (std::strncmp(name, "video", 5) != 0)
                    continue;
                char* end = nullptr;
                long number = std::strtol(name + 5, &end, 10);
                // Only "video" followed by digits and nothing more is kept: "video12" passes,
                // while "video" and "video1a" are skipped.
                if (end == name + 5 || *end != '\0')
                    continue;
                found.emplace_back(number, std::string("/dev/") + name);
            }
            closedir(dir);
        }
        // Pairs sort by number first, so "/dev/video10" follows "/dev/video2" rather than
        // preceding it as text order would.
        std::sort(found.begin(), found.end());
        std::vector<std::string> nodes;
        for (auto& f : found)
            nodes.push_back(std::move(f.second));
        return nodes;
    }
    // O_CLOEXEC keeps the descriptor out of any program started by exec.
    int Open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int Close(int fd) override { return ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    void* Mmap(std::size_t length, int prot, int flags, int fd, off_t offset) override
    {
        return ::mmap(nullptr, length, prot, flags, fd, offset);
    }
    int Munmap(void* addr, std::size_t length) override { return ::munmap(addr, length); }
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};

} // namespace

SysIo& RealSysIo()
{
    // A function-local static, built on the first call with thread-safe initialisation, and shared
    // by every caller afterwards.
    static KernelIo io;
    return io;
}

int XIoctl(SysIo& io, int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = io.Ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

} // namespace lumora::capture
