#include "deaudio/FpuGuard.h"

#include <atomic>
#include <sys/single_threaded.h>
#include <xmmintrin.h>

namespace lumora {

namespace {
std::atomic<bool> threadStarted{false}; // any thread; set once

} // namespace

bool ProgramHasStartedThread()
{
    if (threadStarted.load(std::memory_order_relaxed))
        return true;
    // The C library clears this when the process first creates a thread.
    if (!__libc_single_threaded)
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
