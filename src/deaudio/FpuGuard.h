#pragma once
// The floating-point guard around a codec call. Codecs may raise floating-point
// exceptions that the program would otherwise trap; while the guard is on, all
// six exceptions are masked in the SSE control/status register (and the x87
// control word), and both are put back as they were on entry when it goes off.
// Like the program-wide default it stands for, the state is changed only while
// the program has no thread besides its main thread.
#include <cstdint>

namespace lumora {

// True once the program has run a second thread; sticky, never cleared.
bool ProgramHasStartedThread();

class TFpuGuard {
public:
    explicit TFpuGuard(bool enabled);
    ~TFpuGuard();
    TFpuGuard(const TFpuGuard&) = delete;
    TFpuGuard& operator=(const TFpuGuard&) = delete;

private:
    bool active_ = false;
    std::uint32_t savedMxcsr_ = 0;
    std::uint16_t savedX87_ = 0;
};

} // namespace lumora
