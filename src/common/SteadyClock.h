#pragma once
// Microseconds on the steady clock: the base of frame times from capture to the
// recording. On Linux it is CLOCK_MONOTONIC, the clock V4L2 stamps its buffers on.
#include <chrono>
#include <cstdint>

namespace lumora {

inline std::int64_t SteadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace lumora
