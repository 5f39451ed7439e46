// Wave devices in real time, through the components the programs use: how
// evenly recorded blocks reach the input's event, and what recording and
// playback cost in CPU time (every thread of the process, the sound server's
// client library included). Needs the sound server that scripts/bench starts.
#include "BenchMain.h"
#include "deaudio/deAudioControlSource.h"
#include "deaudio/deAudioIn.h"
#include "deaudio/deAudioOut.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace lumora;

namespace {

constexpr double kSeconds = 10;

double ProcessCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the event loop, sleeping between notices, for the given time; returns
// the process's CPU seconds spent meanwhile.
double RunFor(double seconds)
{
    const double cpu0 = ProcessCpuSeconds();
    QEventLoop loop;
    // A coarse timer of this length may fire 5 % early.
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return ProcessCpuSeconds() - cpu0;
}

bool HaveSoundServer(benchmark::State& state)
{
    if (std::getenv("PULSE_SERVER") != nullptr)
        return true;
    state.SkipWithError("no sound server (run through scripts/bench)");
    return false;
}

// The server's setting: 16-bit mono at 22050 Hz, 20 buffers of an eighth of a
// second (5516 bytes).
void BM_RecordTenSeconds(benchmark::State& state)
{
    if (!HaveSoundServer(state))
        return;
    for (auto _ : state) {
        TdeAudioIn in;
        in.SetAutoOpen(false);
        in.Format()->SetPcm(22050, 1, 16);
        in.SetBufferCount(20);
        in.SetBufferSize(44100 / 8 + 4);
        QElapsedTimer clock;
        std::vector<double> arrivals;  // ms
        arrivals.reserve(200);
        in.OnAudioRecorded = [&](QObject*, const void*, std::int32_t) {
            arrivals.push_back(double(clock.nsecsElapsed()) / 1e6);
        };
        clock.start();
        in.Open();
        const double cpu = RunFor(kSeconds);
        in.Close();

        std::vector<double> gaps;
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            gaps.push_back(arrivals[i] - arrivals[i - 1]);
        if (std::getenv("WAVE_BENCH_GAPS") != nullptr) {
            for (double g : gaps)
                std::fprintf(stderr, "%.1f ", g);
            std::fprintf(stderr, "\n");
        }
        std::sort(gaps.begin(), gaps.end());
        const double blockMs = 5516.0 / 44100.0 * 1000.0;
        state.counters["blocks"] = double(arrivals.size());
        state.counters["block_ms"] = blockMs;
        state.counters["median_gap_ms"] = gaps.empty() ? 0 : gaps[gaps.size() / 2];
        state.counters["min_gap_ms"] = gaps.empty() ? 0 : gaps.front();
        state.counters["worst_gap_ms"] = gaps.empty() ? 0 : gaps.back();
        state.counters["cpu_ms_per_s"] = cpu * 1000 / kSeconds;
    }
}
BENCHMARK(BM_RecordTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

// The viewer's setting: 16-bit mono at 44100 Hz, at most 20 buffers; four blocks
// of an eighth of a second stay queued, each played block bringing the next.
void BM_PlayTenSeconds(benchmark::State& state)
{
    if (!HaveSoundServer(state))
        return;
    for (auto _ : state) {
        TdeAudioOut out;
        out.SetAutoOpen(false);
        out.Format()->SetPcm(44100, 1, 16);
        out.SetMaximumBuffers(20);
        std::vector<char> block(11024, 0);
        int played = 0;
        out.OnAudioPlayed = [&](QObject*, const void*, std::int32_t) {
            ++played;
            out.PlayData(block.data(), std::int32_t(block.size()));
        };
        out.Open();
        for (int i = 0; i < 4; ++i)
            out.PlayData(block.data(), std::int32_t(block.size()));
        const double cpu = RunFor(kSeconds);
        const std::size_t allocations = out.AllocationCount();
        out.Close();
        state.counters["blocks_played"] = played;
        state.counters["pool_allocations"] = double(allocations);
        state.counters["cpu_ms_per_s"] = cpu * 1000 / kSeconds;
    }
}
BENCHMARK(BM_PlayTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

// The waveform display's source on the server's blocks (16-bit mono at 22050 Hz,
// an eighth of a second): each block is converted to the display format anew.
void BM_DisplaySourceBlock(benchmark::State& state)
{
    TdeAudioIn in;  // only its subject and format; never opened
    in.SetAutoOpen(false);
    in.Format()->SetPcm(22050, 1, 16);
    TdeAudioControlSource display;
    display.SetAudioSource(&in);
    std::vector<std::int16_t> block(2758);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::int16_t>((i * 997) % 20000 - 10000);
    for (auto _ : state) {
        in.Subject()->Notify(in.Subject(), block.data(), std::int32_t(block.size() * 2));
        benchmark::DoNotOptimize(display.LeftSamples());
    }
    state.counters["samples"] = display.SampleCount();
}
BENCHMARK(BM_DisplaySourceBlock)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return lumora::bench::RunBenchmarks(argc, argv);
}
