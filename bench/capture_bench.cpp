// The camera road per frame: a raw YUYV frame converted into the 24-bit picture
// that the new-frame handler takes over as it is, beside a plain copy of the raw bytes.
#include "platform/capture/FrameConverter.h"
#include "platform/image/IEBitmap.h"

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> YuyvFrame(int w, int h)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * h * 2);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i % 2 ? 128 : (i * 7) % 220 + 16);
    return data;
}

void BM_ConvertYuyvToBgr(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    capture::FrameConverter conv;
    conv.Setup(V4L2_PIX_FMT_YUYV, w, h, w * 2);
    const auto raw = YuyvFrame(w, h);
    image::TIEBitmap out;
    for (auto _ : state) {
        conv.Convert(raw.data(), raw.size(), out);
        benchmark::DoNotOptimize(out.Bits());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
}

void BM_CopyRawFrame(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto raw = YuyvFrame(w, h);
    std::vector<std::uint8_t> copy(raw.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), raw.data(), raw.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
}

} // namespace

BENCHMARK(BM_ConvertYuyvToBgr)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_CopyRawFrame)->Args({640, 480})->Args({1920, 1080});

BENCHMARK_MAIN();
