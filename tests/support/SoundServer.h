#pragma once
// For the device component tests: the private sound server that scripts/test
// starts, and a way to point the wave mapper elsewhere for one test.
#include "platform/wave/Wave.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace lumora::test {

inline bool HaveSoundServer()
{
    return std::getenv("PULSE_SERVER") != nullptr;
}

#define REQUIRE_SOUND_SERVER()                                                                                         \
    do {                                                                                                               \
        if (!lumora::test::HaveSoundServer())                                                                          \
            GTEST_SKIP() << "no sound server (run under scripts/test)";                                                \
    } while (0)

class MapperGuard {
public:
    MapperGuard(bool input, const std::string& name) : input_(input), old_(wave::MapperDevice(input))
    {
        wave::SetMapperDevice(input, name);
    }
    ~MapperGuard() { wave::SetMapperDevice(input_, old_); }
    MapperGuard(const MapperGuard&) = delete;
    MapperGuard& operator=(const MapperGuard&) = delete;

private:
    bool input_;
    std::string old_;
};

} // namespace lumora::test
