#include "deaudio/FpuGuard.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <xmmintrin.h>

namespace lumora {

namespace {
std::atomic<bool> threadStarted{false}; // any thread; set once

// The kernel's thread count of this process (field 20 of /proc/self/stat),
// read into a stack buffer: nothing is allocated on the conversion path.
int ThreadCount()
{
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buffer[n] = '\0';
    // The command name may hold spaces: count fields after its closing bracket.
    const char* p = std::strrchr(buffer, ')');
    if (p == nullptr)
        return 0;
    for (int field = 2; field < 20 && p != nullptr; ++field)
        p = std::strchr(p + 1, ' ');
    return p != nullptr ? std::atoi(p + 1) : 0;
}
} // namespace

bool ProgramHasStartedThread()
{
    if (threadStarted.load(std::memory_order_relaxed))
        return true;
    if (ThreadCount() > 1)
        threadStarted.store(true, std::memory_order_relaxed);
    return threadStarted.load(std::memory_order_relaxed);
}

TFpuGuard::TFpuGuard(bool enabled)
{
    if (!enabled || ProgramHasStartedThread())
        return;
    active_ = true;
    savedMxcsr_ = _mm_getcsr();
    __asm__ volatile("fnstcw %0" : "=m"(savedX87_));
    _mm_setcsr(savedMxcsr_ | 0x1F80); // mask invalid, denormal, zero-divide, overflow, underflow, precision
    const std::uint16_t masked = savedX87_ | 0x3F;
    __asm__ volatile("fldcw %0" : : "m"(masked));
}

TFpuGuard::~TFpuGuard()
{
    if (!active_)
        return;
    _mm_setcsr(savedMxcsr_);
    __asm__ volatile("fldcw %0" : : "m"(savedX87_));
}

} // namespace lumora
