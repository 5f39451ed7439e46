// The camera road per frame: a raw YUYV frame converted into the 24-bit picture
// that the new-frame handler takes over as it is, beside a plain copy of the raw
// bytes; a Motion-JPEG frame decoded into that picture, beside libjpeg-turbo's own
// decompression of the same frame into a plain BGR buffer.
#include "platform/capture/FrameConverter.h"
#include "platform/image/IEBitmap.h"

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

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
    lumora::capture::FrameConverter conv;
    conv.Setup(V4L2_PIX_FMT_YUYV, w, h, w * 2);
    const auto raw = YuyvFrame(w, h);
    lumora::image::TIEBitmap out;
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

// A camera-like frame (gradients, edges and noise) as a camera codes it: 4:2:2,
// quality 85, standard Huffman tables.
std::vector<std::uint8_t> MjpegFrame(int w, int h)
{
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * w + x) * 3];
            const bool edge = ((x / 97) + (y / 61)) % 3 == 0;
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / w + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp((edge ? 200 : y * 255 / h) + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(((x + y) % 256) / 2 + 64 + noise, 0, 255));
        }
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &bgr[static_cast<std::size_t>(c.next_scanline) * w * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> jpeg(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return jpeg;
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

} // namespace

BENCHMARK(BM_DecodeMjpegIntoPicture)->Args({1280, 720})->Args({1920, 1080});
BENCHMARK(BM_LibjpegDecompressToBgr)->Args({1280, 720})->Args({1920, 1080});
BENCHMARK(BM_ConvertYuyvToBgr)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_CopyRawFrame)->Args({640, 480})->Args({1920, 1080});

BENCHMARK_MAIN();
