// The camera road per frame: a raw YUYV, UYVY or NV12 frame converted into the
// 24-bit picture that the new-frame handler takes over as it is, beside the same
// conversion through libswscale's general path and a plain copy of the raw bytes; a Motion-JPEG frame decoded into that picture, beside libjpeg-turbo's own
// decompression of the same frame into a plain BGR buffer; and what a frame of
// many progressive scans costs the camera road.
#include "platform/capture/FrameConverter.h"
#include "platform/image/IEBitmap.h"
#include "support/JpegHeader.h"

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

std::vector<std::uint8_t> YuyvFrame(int w, int h)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * h * 2);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i % 2 ? 128 : (i * 7) % 220 + 16);
    return data;
}

// The raw layouts of the benchmarks below, by index.
struct RawLayout {
    std::uint32_t v4l2;
    AVPixelFormat av;
    int bytesPer2Pixels; // of the whole frame, per two pixels
};
constexpr RawLayout kRaw[] = {{V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, 4},
                              {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422, 4},
                              {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, 3}};

// A camera-like raw frame: luma gradients with noise, slowly changing chroma.
std::vector<std::uint8_t> RawFrame(int w, int h, int layout)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * h * kRaw[layout].bytesPer2Pixels / 2 + 64);
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < data.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = static_cast<std::uint8_t>((i / 7) % 200 + 20 + (seed >> 29));
    }
    return data;
}

// The picture from a raw frame through the capture layer's converter.
void BM_ConvertRawToBgr(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const RawLayout& layout = kRaw[state.range(2)];
    lumora::capture::FrameConverter conv;
    conv.Setup(layout.v4l2, w, h, 0);
    const auto raw = RawFrame(w, h, static_cast<int>(state.range(2)));
    lumora::image::TIEBitmap out;
    for (auto _ : state) {
        if (!conv.Convert(raw.data(), conv.FrameSize(), out))
            state.SkipWithError("frame refused");
        benchmark::DoNotOptimize(out.Bits());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(conv.FrameSize()));
}

// The same conversion through libswscale's general path, as the layer made it
// before it had a converter of its own: the yardstick.
void BM_LibswscaleRawToBgr(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const RawLayout& layout = kRaw[state.range(2)];
    SwsContext* sws = sws_getContext(w, h, layout.av, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const auto raw = RawFrame(w, h, static_cast<int>(state.range(2)));
    const int line = layout.av == AV_PIX_FMT_NV12 ? w : 2 * w;
    const std::uint8_t* src[4] = {raw.data(), raw.data() + static_cast<std::size_t>(line) * h, nullptr, nullptr};
    int srcStride[4] = {line, line, 0, 0};
    lumora::image::TIEBitmap out(w, h, lumora::image::TIEPixelFormat::ie24RGB);
    std::uint8_t* dst[4] = {out.Bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.RowLen(), 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
        benchmark::DoNotOptimize(out.Bits());
    }
    sws_freeContext(sws);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size() - 64));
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

// A camera-like frame (gradients, edges and noise) as a camera codes it: 4:2:2,
// quality 85, standard Huffman tables.
std::vector<std::uint8_t> MjpegFrame(int w, int h)
{
    const std::vector<std::uint8_t> bgr = lumora::test::CameraScene(w, h);
    return lumora::test::CompressJpeg(
        w, h, 3, [&](int y) { return const_cast<JSAMPROW>(&bgr[static_cast<std::size_t>(y) * w * 3]); },
        [](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, 85, TRUE);
            c.comp_info[0].h_samp_factor = 2;
            c.comp_info[0].v_samp_factor = 1;
        });
}

void BM_DecodeMjpegIntoPicture(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    lumora::capture::FrameConverter conv;
    conv.Setup(V4L2_PIX_FMT_MJPEG, w, h, 0);
    const auto frame = MjpegFrame(w, h);
    lumora::image::TIEBitmap out;
    for (auto _ : state) {
        if (!conv.Convert(frame.data(), frame.size(), out))
            state.SkipWithError("frame refused");
        benchmark::DoNotOptimize(out.Bits());
    }
    state.SetItemsProcessed(state.iterations());
}

// libjpeg-turbo on its own: one decompressor for all frames, all rows of a plain
// BGR buffer handed over at once.
void BM_LibjpegDecompressToBgr(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto frame = MjpegFrame(w, h);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[y] = &bgr[static_cast<std::size_t>(y) * w * 3];
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    for (auto _ : state) {
        jpeg_mem_src(&d, frame.data(), static_cast<unsigned long>(frame.size()));
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height)
            jpeg_read_scanlines(&d, &rows[d.output_scanline], d.output_height - d.output_scanline);
        jpeg_finish_decompress(&d);
        benchmark::DoNotOptimize(bgr.data());
    }
    jpeg_destroy_decompress(&d);
    state.SetItemsProcessed(state.iterations());
}

// A 1920x1080 frame in 99 progressive scans, each with data in it: 0 through
// the camera road, which refuses it within the work budget every JPEG has; 1
// libjpeg-turbo decoding it whole, as the camera road once did.
void BM_MjpegFrameOfManyScans(benchmark::State& state)
{
    const auto frame = lumora::test::ProgressiveSceneJpeg(1920, 1080, 99);
    lumora::capture::FrameConverter conv;
    conv.Setup(V4L2_PIX_FMT_MJPEG, 1920, 1080, 0);
    lumora::image::TIEBitmap out;
    std::vector<std::uint8_t> bgr(std::size_t(1920) * 1080 * 3);
    bool decoded = false;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            decoded = conv.Convert(frame.data(), frame.size(), out);
        } else {
            jpeg_decompress_struct d{};
            jpeg_error_mgr err{};
            d.err = jpeg_std_error(&err);
            jpeg_create_decompress(&d);
            jpeg_mem_src(&d, frame.data(), static_cast<unsigned long>(frame.size()));
            jpeg_read_header(&d, TRUE);
            d.out_color_space = JCS_EXT_BGR;
            jpeg_start_decompress(&d);
            while (d.output_scanline < d.output_height) {
                JSAMPROW row = &bgr[std::size_t(d.output_scanline) * 1920 * 3];
                jpeg_read_scanlines(&d, &row, 1);
            }
            jpeg_finish_decompress(&d);
            jpeg_destroy_decompress(&d);
            decoded = true;
        }
        benchmark::DoNotOptimize(out.Bits());
        benchmark::DoNotOptimize(bgr.data());
    }
    state.counters["decoded"] = decoded;
    state.counters["frame_kb"] = double(frame.size()) / 1024;
}

} // namespace

BENCHMARK(BM_DecodeMjpegIntoPicture)->Args({1280, 720})->Args({1920, 1080});
BENCHMARK(BM_LibjpegDecompressToBgr)->Args({1280, 720})->Args({1920, 1080});
BENCHMARK(BM_MjpegFrameOfManyScans)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Layouts: 0 YUYV, 1 UYVY, 2 NV12.
BENCHMARK(BM_ConvertRawToBgr)->ArgsProduct({{640}, {480}, {0}})->ArgsProduct({{1920}, {1080}, {0, 1, 2}});
BENCHMARK(BM_LibswscaleRawToBgr)->ArgsProduct({{1920}, {1080}, {0, 1, 2}});
BENCHMARK(BM_CopyRawFrame)->Args({640, 480})->Args({1920, 1080});

BENCHMARK_MAIN();
