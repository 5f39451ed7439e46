#include "deaudio/FpuGuard.h"

#include <atomic>
#include <sys/stat.h>
#include <xmmintrin.h>

namespace lumora {

namespace {
std::atomic<bool> threadStarted{false}; // any thread; set once

// The kernel's thread count of this process: its task folder holds one entry
// per thread besides "." and "..". One stat call, nothing allocated.
int ThreadCount()
{
    struct stat info;
    if (::stat("/proc/self/task", &info) != 0 || info.st_nlink < 2)
        return 0;
    return static_cast<int>(info.st_nlink - 2);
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
