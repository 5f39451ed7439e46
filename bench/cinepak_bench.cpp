// Cinepak encode time per frame: our encoder beside FFmpeg's own, on the same
// camera-like and desktop frames. Counters: bytes per frame and the PSNR (dB, all
// three channels, worst frame) of what FFmpeg's decoder makes of the frames.
#include "platform/image/CinepakEncoder.h"

#include "../tests/platform/image/SyntheticFrames.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <map>
#include <tuple>

namespace {

using lumora::test::Psnr;
using TPicture = std::vector<uint8_t>;
constexpr int kFrames = 10;

// The frames are cached per width, height and scene kind, so each scene is built once and shared
// by BM_Ours and BM_FFmpeg. The returned reference stays valid because std::map nodes do not move
// when other keys are added.
const std::vector<TPicture>& Frames(int width, int height, bool camera)
{
    static std::map<std::tuple<int, int, bool>, std::vector<TPicture>> cache;
    auto& frames = cache[{width, height, camera}];
    if (frames.empty()) {
        if (camera) {
            lumora::test::TCameraScene scene(width, height);
            for (int t = 0; t < kFrames; ++t)
                frames.push_back(scene.Frame(t));
        } else {
            lumora::test::TDesktopScene scene(width, height);
            for (int t = 0; t < kFrames; ++t)
                frames.push_back(scene.Frame(t));
        }
    }
    return frames;
}

// Decodes our packets with FFmpeg's decoder; returns the worst frame's PSNR.
double WorstPsnr(const std::vector<TPicture>& frames, const std::vector<std::vector<uint8_t>>& packets, int width,
                 int height)
{
    // One decoder decodes the packets in order, so inter-coded packets are read against the frames
    // before them.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_CINEPAK);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    double worst = 99;
    TPicture pic(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        av_new_packet(pkt, int(packets[i].size()));
        std::memcpy(pkt->data, packets[i].data(), packets[i].size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        // Each packet must yield a frame at once. Otherwise the function returns 0, so a PSNR of 0
        // marks a failed decode, not poor quality.
        if (avcodec_receive_frame(ctx, frame) != 0)
            return 0;
        // The context is rebuilt only if the decoder's output format changes. It converts to BGR24
        // at the same size with point sampling, so no filtering changes the compared pixels.
        sws = sws_getCachedContext(sws, width, height, AVPixelFormat(frame->format), width, height, AV_PIX_FMT_BGR24,
                                   SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {pic.data()};
        const int stride[4] = {width * 3};
        sws_scale(sws, frame->data, frame->linesize, 0, height, dst, stride);
        // Packet i is compared with frame i % 10 because packets may run over the frames more than
        // once. In BM_Ours, packet 13 is compared with frame 3. worst starts at 99, so the first
        // frame always sets it.
        worst = std::min(worst, Psnr(frames[i % frames.size()].data(), pic.data(), width, height));
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return worst;
}

void BM_Ours(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const bool camera = state.range(2) != 0;
    const auto& frames = Frames(width, height, camera);

    // quality first, from a separate encoder so the timed one starts fresh
    {
        lumora::image::TCinepakEncoder enc(width, height);
        std::vector<std::vector<uint8_t>> packets;
        // Twenty packets are made from the ten frames, so each frame is encoded twice in order.
        for (int i = 0; i < 2 * kFrames; ++i) {
            // width * 3 is the row stride of a packed 24-bit frame.
            auto bytes = enc.Encode(frames[i % kFrames].data(), width * 3);
            packets.emplace_back(bytes.begin(), bytes.end());
        }
        state.counters["psnr_dB"] = WorstPsnr(frames, packets, width, height);
    }

    lumora::image::TCinepakEncoder enc(width, height);
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        // Cycling through the ten frames means consecutive timed encodes never get the same
        // picture.
        auto out = enc.Encode(frames[i++ % kFrames].data(), width * 3);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
}

void BM_FFmpeg(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const bool camera = state.range(2) != 0;
    const auto& frames = Frames(width, height, camera);

    const AVCodec* codec = avcodec_find_encoder_by_name("cinepak");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 10};
    ctx->gop_size = 20;
    // its fastest settings: one strip, no extra codebook passes
    av_opt_set_int(ctx->priv_data, "max_extra_cb_iterations", 0, 0);
    av_opt_set_int(ctx->priv_data, "skip_empty_cb", 1, 0);
    av_opt_set_int(ctx->priv_data, "max_strips", 1, 0);
    av_opt_set_int(ctx->priv_data, "min_strips", 1, 0);
    // If the library has no Cinepak encoder, or rejects these options, the run is skipped rather
    // than timed.
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("FFmpeg's Cinepak encoder does not open");
        return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    std::vector<std::vector<uint8_t>> packets;
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        // Making the frame writable and swapping bytes 0 and 2 (the cached frames are BGR, the
        // encoder takes RGB24) stay outside the timed part.
        state.PauseTiming();
        av_frame_make_writable(frame);
        const TPicture& src = frames[i % kFrames];
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* d = frame->data[0] + y * frame->linesize[0] + x * 3;
                const uint8_t* s = &src[(std::size_t(y) * width + x) * 3];
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        // The pts counts frames in the 1/10 s time base.
        frame->pts = i++;
        state.ResumeTiming();
        avcodec_send_frame(ctx, frame);
        // This drains every packet the encoder has ready after each frame. The kept packets feed
        // the PSNR after the loop.
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            bytes += std::size_t(pkt->size);
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
    state.counters["psnr_dB"] = WorstPsnr(frames, packets, width, height);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// Three sizes, each with the camera scene and then the desktop scene, make six runs per benchmark.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"w", "h", "camera"});
    for (auto [w, h] : {std::pair{320, 240}, {640, 480}, {1920, 1080}})
        for (int camera : {1, 0})
            b->Args({w, h, camera});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

// With UseRealTime the iteration count is chosen by wall time. MeasureProcessCPUTime reports the
// CPU time of every thread in the process, not only the benchmark thread.
BENCHMARK(BM_Ours)->Apply(Sizes)->UseRealTime()->MeasureProcessCPUTime();
// A fixed three iterations means three frames are encoded per run, so FFmpeg's PSNR and bytes per
// frame cover only frames 0 to 2.
BENCHMARK(BM_FFmpeg)->Apply(Sizes)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
