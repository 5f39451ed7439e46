#pragma once
// The main of a benchmark program that needs the application object: offscreen
// without a display, and errors that the handler guard would show in a box go to
// stderr instead of waiting for a click.
#include "widgets/HandlerGuard.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace lumora::bench {

inline int RunBenchmarks(int argc, char** argv, const std::function<void()>& afterRun = {})
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TLumoraApplication app(argc, argv);
    SetErrorSinkForTesting([](const QString& message) { std::fprintf(stderr, "error: %s\n", qPrintable(message)); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (afterRun)
        afterRun();
    return 0;
}

} // namespace lumora::bench
