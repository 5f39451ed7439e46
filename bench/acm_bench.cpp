// Sound conversion cost: 60 s of 22050 Hz 16-bit mono in 1/8 s blocks through
// TdeAudioConvertor, beside the bare codec doing the same work (libgsm for
// GSM 6.10, the driver's stream for IMA ADPCM, libswresample for 22050 → 44100).
// Allocations are counted per block once the convertor's buffers are fixed.
// The benchmark runs no second thread, so the floating-point guard really
// switches the control state around every conversion (the worst case).
#include "deaudio/TdeAudioConvertor.h"
#include "platform/acm/Acm.h"
#include "platform/acm/AcmDriver.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#include <gsm.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {
// Counts every call of the global operator new in the program. RunConvertor reads it before and
// after each timed pass. Relaxed ordering is enough because only the difference between two loads
// on the same thread is used.
std::atomic<long> allocations{0};
}

// Replacing the global allocator makes every C++ allocation bump the counter. Memory from malloc
// in C libraries such as libgsm or libswresample is not counted. A zero-size request is turned
// into one byte so that malloc returns a distinct pointer, and a failed allocation throws
// bad_alloc, as the standard operator does.
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// The array form forwards to the single-object form, so each array allocation is counted once.
void* operator new[](std::size_t size)
{
    return operator new(size);
}
// Every delete form releases with free, to match the malloc in operator new.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
// The sized forms ignore the size, because free needs none.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace lumora;

constexpr std::uint32_t Rate = 22050;
constexpr int Seconds = 60;
// 2756 samples of 2 bytes each is 5512 bytes, which is 22050 / 8 = 2756.25 samples rounded down.
constexpr std::int32_t BlockBytes = 2756 * 2; // 1/8 s
// 60 s at 8 blocks per second is 480 blocks. At 5512 bytes each, that is 2,645,760 bytes of input.
constexpr int Blocks = Seconds * 8;

const std::vector<std::uint8_t>& Input()
{
    // The signal is built once, on the first call, and every benchmark reads the same buffer. The
    // two sines peak at 12000 + 3000 = 15000, so the sum fits in int16 without wrapping.
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(std::size_t(BlockBytes) * Blocks);
        for (std::size_t i = 0; i < d.size() / 2; ++i) {
            const auto v = static_cast<std::int16_t>(
                12000 * std::sin(2 * M_PI * 440 * double(i) / Rate) + 3000 * std::sin(2 * M_PI * 1234 * double(i) / Rate));
            // The low byte is stored first, the little-endian order of 16-bit PCM wave data.
            d[2 * i] = static_cast<std::uint8_t>(v);
            d[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        return d;
    }();
    return data;
}

// This thread's processor time in seconds: the machine is shared, so wall time
// would mostly measure the neighbours.
double CpuNow()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The fastest pass over the 60 s of sound, by benchmark name, for the ratios at
// the end: the least disturbed by other work on the machine.
std::map<std::string, double>& Timings()
{
    static std::map<std::string, double> t;
    return t;
}

void Keep(const std::string& name, double seconds)
{
    // emplace stores the first time given for a name. For a name already present it leaves the
    // entry alone, so the min below keeps the fastest pass over all repetitions.
    auto [it, added] = Timings().emplace(name, seconds);
    if (!added)
        it->second = std::min(it->second, seconds);
}

TdeWaveFormat Format(const acm::FormatRecord& r)
{
    TdeWaveFormat f;
    // The record's bytes are copied over the format's own wave-format storage, so the record must
    // be no larger than that storage.
    std::memcpy(f.WaveFormat(), r.bytes.data(), r.bytes.size());
    return f;
}

TdeWaveFormat Suggested(std::uint16_t tag)
{
    TdeWaveFormat out;
    // The tag is set first because the ACM_FORMATSUGGESTF_WFORMATTAG flag makes the suggestion
    // keep the destination's tag and fill in the rest from the 22050 Hz mono PCM source. 512 is
    // the destination size in bytes passed to the call.
    out.SetFormatTag(tag);
    const auto pcm = acm::PcmRecord(Rate, 1, 16);
    acm::acmFormatSuggest(nullptr, pcm.bytes.data(), out.WaveFormat(), 512, acm::ACM_FORMATSUGGESTF_WFORMATTAG);
    return out;
}

void RunConvertor(benchmark::State& state, const TdeWaveFormat& out, const char* name)
{
    TdeAudioConvertor conv;
    conv.SetFormatIn(Format(acm::PcmRecord(Rate, 1, 16)));
    conv.SetFormatOut(out);
    conv.Open();
    long outBytes = 0;
    // The callback only sums the sizes, so little beyond the convertor's own work lands in the
    // timing.
    conv.OnAudioConverted = [&](QObject*, const void*, std::int32_t size, bool&) { outBytes += size; };
    const auto& in = Input();
    // Without this untimed call, the first pass's buffer allocations would be counted and raise
    // allocs_per_block.
    conv.Convert(in.data(), BlockBytes); // fixes the buffers
    long allocs = 0;
    // best starts at 1e9 s, so the first pass always replaces it.
    double total = 0, best = 1e9;
    for (auto _ : state) {
        const long before = allocations.load();
        const auto t0 = CpuNow();
        for (int b = 0; b < Blocks; ++b)
            conv.Convert(in.data() + std::size_t(b) * BlockBytes, BlockBytes);
        const double dt = CpuNow() - t0;
        total += dt;
        best = std::min(best, dt);
        allocs += allocations.load() - before;
    }
    benchmark::DoNotOptimize(outBytes);
    // For example, 2 passes with 960 allocations give 960 / (2 × 480) = 1.0 per block.
    state.counters["allocs_per_block"] = double(allocs) / (double(state.iterations()) * Blocks);
    // 60 s of sound divided by the mean CPU time of a pass. For example, 0.06 s per pass gives
    // 1000.
    state.counters["x_realtime"] = Seconds / (total / double(state.iterations()));
    Keep(name, best);
}

void BM_Convertor_Gsm(benchmark::State& state)
{
    RunConvertor(state, Suggested(WAVE_FORMAT_GSM610), "gsm component");
}

void BM_Bare_LibGsm(benchmark::State& state)
{
    gsm g = gsm_create();
    int one = 1;
    // In WAV49 mode two 160-sample frames are packed into a 65-byte block: the first encode writes
    // at offset 0, the second at offset 32.
    gsm_option(g, GSM_OPT_WAV49, &one);
    const auto& in = Input();
    std::vector<std::uint8_t> out(65);
    std::vector<gsm_signal> samples(320);
    double total = 0, best = 1e9;
    for (auto _ : state) {
        const auto t0 = CpuNow();
        // Each step takes 640 bytes, which is 320 samples or two frames. 2,645,760 / 640 = 4134
        // exactly, so no tail of the input is left over.
        for (std::size_t pos = 0; pos + 640 <= in.size(); pos += 640) {
            std::memcpy(samples.data(), in.data() + pos, 640);
            gsm_encode(g, samples.data(), out.data());
            gsm_encode(g, samples.data() + 160, out.data() + 32);
            benchmark::DoNotOptimize(out.data());
        }
        const double dt = CpuNow() - t0;
        total += dt;
        best = std::min(best, dt);
    }
    gsm_destroy(g);
    state.counters["x_realtime"] = Seconds / (total / double(state.iterations()));
    Keep("gsm bare", best);
}

void BM_Convertor_ImaAdpcm(benchmark::State& state)
{
    RunConvertor(state, Suggested(WAVE_FORMAT_IMA_ADPCM), "ima component");
}

// The IMA encoder itself: the whole 60 s in one stream call.
void BM_Bare_ImaAdpcm(benchmark::State& state)
{
    const auto pcm = acm::PcmRecord(Rate, 1, 16);
    const TdeWaveFormat ima = Suggested(WAVE_FORMAT_IMA_ADPCM);
    acm::HACMSTREAM has = nullptr;
    acm::acmStreamOpen(&has, nullptr, pcm.bytes.data(), ima.WaveFormat(), nullptr, 0, 0, 0);
    auto in = Input();
    std::uint32_t size = 0;
    // The ACM_STREAMSIZEF_SOURCE flag asks how many destination bytes the whole source can need,
    // so out is sized for all 60 s in one conversion.
    acm::acmStreamSize(has, static_cast<std::uint32_t>(in.size()), &size, acm::ACM_STREAMSIZEF_SOURCE);
    std::vector<std::uint8_t> out(size);
    acm::ACMSTREAMHEADER h;
    h.pbSrc = in.data();
    h.cbSrcLength = static_cast<std::uint32_t>(in.size());
    h.pbDst = out.data();
    h.cbDstLength = size;
    // The header is prepared once, before the loop, and unprepared after it, so each pass times
    // only the conversion.
    acm::acmStreamPrepareHeader(has, &h, 0);
    double total = 0, best = 1e9;
    for (auto _ : state) {
        const auto t0 = CpuNow();
        acm::acmStreamConvert(has, &h, acm::ACM_STREAMCONVERTF_BLOCKALIGN);
        benchmark::DoNotOptimize(out.data());
        const double dt = CpuNow() - t0;
        total += dt;
        best = std::min(best, dt);
    }
    acm::acmStreamUnprepareHeader(has, &h, 0);
    acm::acmStreamClose(has, 0);
    state.counters["x_realtime"] = Seconds / (total / double(state.iterations()));
    Keep("ima bare", best);
}

void BM_Convertor_Pcm44100(benchmark::State& state)
{
    RunConvertor(state, Format(acm::PcmRecord(44100, 1, 16)), "pcm44100 component");
}

void BM_Bare_Swresample(benchmark::State& state)
{
    SwrContext* swr = nullptr;
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 44100, &mono, AV_SAMPLE_FMT_S16, Rate, 0, nullptr);
    swr_init(swr);
    const auto& in = Input();
    // 3 × 5512 bytes is 8268 output samples, which is the capacity passed to swr_convert. That
    // covers the 5512 samples that doubling 2756 input samples gives, plus anything the resampler
    // held back.
    std::vector<std::uint8_t> out(BlockBytes * 3);
    double total = 0, best = 1e9;
    for (auto _ : state) {
        const auto t0 = CpuNow();
        for (int b = 0; b < Blocks; ++b) {
            const std::uint8_t* src[1] = {in.data() + std::size_t(b) * BlockBytes};
            std::uint8_t* dst[1] = {out.data()};
            benchmark::DoNotOptimize(swr_convert(swr, dst, BlockBytes * 3 / 2, src, BlockBytes / 2));
        }
        const double dt = CpuNow() - t0;
        total += dt;
        best = std::min(best, dt);
    }
    swr_free(&swr);
    state.counters["x_realtime"] = Seconds / (total / double(state.iterations()));
    Keep("pcm44100 bare", best);
}

BENCHMARK(BM_Convertor_Gsm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_LibGsm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convertor_ImaAdpcm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_ImaAdpcm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convertor_Pcm44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_Swresample)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Prints the component-to-bare ratio of best times only for codecs whose two benchmarks both
    // ran. A filter that skips either one leaves that codec out. For example, 0.33 s against 0.30
    // s prints 1.100.
    for (const char* codec : {"gsm", "ima", "pcm44100"}) {
        auto& t = Timings();
        const auto c = t.find(std::string(codec) + " component"), b = t.find(std::string(codec) + " bare");
        if (c != t.end() && b != t.end())
            std::printf("%-9s component / bare codec: %.3f (goal <= 1.10)\n", codec, c->second / b->second);
    }
    return 0;
}
