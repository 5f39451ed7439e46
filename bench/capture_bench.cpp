// The camera road per frame: a raw YUYV frame converted to BGR (beside a plain
// copy of the same bytes), and the copy of the newest frame into the live picture
// that the new-frame handler makes.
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
    capture::TFrame out;
    for (auto _ : state) {
        conv.Convert(raw.data(), raw.size(), out);
        benchmark::DoNotOptimize(out.Bits.data());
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

void BM_FrameIntoLivePicture(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    capture::TFrame frame;
    frame.Width = w;
    frame.Height = h;
    frame.Bits.assign(static_cast<std::size_t>(w) * h * 3, 90);
    image::TIEBitmap live;
    for (auto _ : state) {
        live.Allocate(w, h, image::TIEPixelFormat::ie24RGB);
        const std::size_t row = static_cast<std::size_t>(w) * 3;
        for (int y = 0; y < h; ++y)
            std::memcpy(live.Scanline(y), frame.Bits.data() + row * static_cast<std::size_t>(y), row);
        benchmark::DoNotOptimize(live.Bits());
    }
}

} // namespace

BENCHMARK(BM_ConvertYuyvToBgr)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_CopyRawFrame)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_FrameIntoLivePicture)->Args({640, 480})->Args({1920, 1080});

BENCHMARK_MAIN();
