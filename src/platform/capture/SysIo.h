#pragma once
// The V4L2 backend reaches the kernel only through this interface, so tests can
// script a driver's answers (formats, sizes, inputs, controls, EINTR, EAGAIN, a
// device that disappears). Each call follows its system call's contract: -1 (or
// MAP_FAILED) with errno set on failure.
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace lumora::capture {

class SysIo {
public:
    virtual ~SysIo() = default;

    // The device nodes that may be cameras ("/dev/video0", ...), in number order.
    virtual std::vector<std::string> VideoNodes() = 0;

    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* Mmap(std::size_t length, int prot, int flags, int fd, off_t offset) = 0;
    virtual int Munmap(void* addr, std::size_t length) = 0;
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// The kernel itself.
SysIo& RealSysIo();

// Ioctl retried while it is interrupted by a signal.
int XIoctl(SysIo& io, int fd, unsigned long request, void* arg);

} // namespace lumora::capture
