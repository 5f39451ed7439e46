// Wave devices in real time: how evenly recorded blocks arrive on the owner's
// thread, and what recording and playback cost in CPU time. Needs the sound
// server that scripts/bench starts.
#include "platform/wave/Wave.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

using namespace lumora;
using namespace lumora::wave;

namespace {

double ProcessCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

WAVEFORMATEX Pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.wBitsPerSample = bits;
    return f;
}

// Receives the notices on the benchmark's thread and puts each buffer straight back.
class Requeue : public QObject {
public:
    bool input = true;
    std::uintptr_t handle = 0;
    QElapsedTimer clock;
    std::vector<double> arrivals;  // ms since start

    bool event(QEvent* e) override
    {
        if (e->type() != WaveNotice::EventType())
            return QObject::event(e);
        auto* n = static_cast<WaveNotice*>(e);
        n->Acquire();
        auto* h = reinterpret_cast<WAVEHDR*>(n->LParam);
        if (h == nullptr || n->WParam != handle)
            return true;
        arrivals.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (input) {
            waveInUnprepareHeader(HWAVEIN(handle), h, sizeof(WAVEHDR));
            waveInPrepareHeader(HWAVEIN(handle), h, sizeof(WAVEHDR));
            waveInAddBuffer(HWAVEIN(handle), h, sizeof(WAVEHDR));
        } else {
            waveOutUnprepareHeader(HWAVEOUT(handle), h, sizeof(WAVEHDR));
            waveOutPrepareHeader(HWAVEOUT(handle), h, sizeof(WAVEHDR));
            waveOutWrite(HWAVEOUT(handle), h, sizeof(WAVEHDR));
        }
        return true;
    }
};

struct Block {
    std::vector<char> data;
    WAVEHDR header;
    explicit Block(std::size_t size) : data(size, 0)
    {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<std::uint32_t>(size);
    }
};

// Runs the event loop (sleeping between notices) for the given time.
void RunFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The server's setting: 16-bit mono at 22050 Hz in blocks of an eighth of a second
// (5516 bytes cut to whole frames), 20 buffers.
void BM_RecordTenSeconds(benchmark::State& state)
{
    if (std::getenv("PULSE_SERVER") == nullptr) {
        state.SkipWithError("no sound server (run through scripts/bench)");
        return;
    }
    const double seconds = 10;
    for (auto _ : state) {
        Requeue r;
        const WAVEFORMATEX f = Pcm(1, 22050, 16);
        HWAVEIN h {};
        if (waveInOpen(&h, WAVE_MAPPER, &f, &r, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
            state.SkipWithError("cannot open the capture device");
            return;
        }
        r.handle = static_cast<std::uintptr_t>(h);
        std::vector<std::unique_ptr<Block>> blocks;
        for (int i = 0; i < 20; ++i) {
            blocks.push_back(std::make_unique<Block>(5516));
            waveInPrepareHeader(h, &blocks.back()->header, sizeof(WAVEHDR));
            waveInAddBuffer(h, &blocks.back()->header, sizeof(WAVEHDR));
        }
        const double cpu0 = ProcessCpuSeconds();
        r.clock.start();
        waveInStart(h);
        RunFor(seconds);
        const double cpu = ProcessCpuSeconds() - cpu0;
        waveInReset(h);
        for (auto& b : blocks)
            waveInUnprepareHeader(h, &b->header, sizeof(WAVEHDR));
        waveInClose(h);

        std::vector<double> gaps;
        for (std::size_t i = 1; i < r.arrivals.size(); ++i)
            gaps.push_back(r.arrivals[i] - r.arrivals[i - 1]);
        if (std::getenv("WAVE_BENCH_GAPS")) { for (double g : gaps) fprintf(stderr, "%.1f ", g); fprintf(stderr, "\n"); }
        std::sort(gaps.begin(), gaps.end());
        const double blockMs = 5516.0 / 44100.0 * 1000.0;
        state.counters["blocks"] = double(r.arrivals.size());
        state.counters["block_ms"] = blockMs;
        state.counters["median_gap_ms"] = gaps.empty() ? 0 : gaps[gaps.size() / 2];
        state.counters["worst_gap_ms"] = gaps.empty() ? 0 : gaps.back();
        state.counters["worst_dev_ms"] =
            gaps.empty() ? 0 : std::max(gaps.back() - blockMs, blockMs - gaps.front());
        state.counters["cpu_ms_per_s"] = cpu * 1000 / seconds;
    }
}
BENCHMARK(BM_RecordTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

// The viewer's setting: 16-bit mono at 44100 Hz, blocks of an eighth of a second kept queued.
void BM_PlayTenSeconds(benchmark::State& state)
{
    if (std::getenv("PULSE_SERVER") == nullptr) {
        state.SkipWithError("no sound server (run through scripts/bench)");
        return;
    }
    const double seconds = 10;
    for (auto _ : state) {
        Requeue r;
        r.input = false;
        const WAVEFORMATEX f = Pcm(1, 44100, 16);
        HWAVEOUT h {};
        if (waveOutOpen(&h, WAVE_MAPPER, &f, &r, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
            state.SkipWithError("cannot open the playback device");
            return;
        }
        r.handle = static_cast<std::uintptr_t>(h);
        std::vector<std::unique_ptr<Block>> blocks;
        const double cpu0 = ProcessCpuSeconds();
        r.clock.start();
        for (int i = 0; i < 4; ++i) {
            blocks.push_back(std::make_unique<Block>(11024));
            waveOutPrepareHeader(h, &blocks.back()->header, sizeof(WAVEHDR));
            waveOutWrite(h, &blocks.back()->header, sizeof(WAVEHDR));
        }
        RunFor(seconds);
        const double cpu = ProcessCpuSeconds() - cpu0;
        waveOutReset(h);
        for (auto& b : blocks)
            waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR));
        waveOutClose(h);
        state.counters["blocks_played"] = double(r.arrivals.size());
        state.counters["cpu_ms_per_s"] = cpu * 1000 / seconds;
    }
}
BENCHMARK(BM_PlayTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
