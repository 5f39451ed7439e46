// The picture road at camera (640x480) and full-HD (1920x1080) sizes: the
// similarity measure beside a plain copy of the same bytes, our JPEG path beside
// the library alone, stamping, screen capture and a whole sent frame, with the
// memory blocks it takes.
#include "BenchMain.h"
#include "common/DateTimeText.h"
#include "platform/image/IEBitmap.h"
#include "platform/image/ImageSimilarity.h"
#include "platform/image/Jpeg.h"
#include "platform/screen/ScreenCapture.h"
#include "server/CommonU.h"
#include "server/FrameLogic.h"
#include "server/FramePipeline.h"
#include "server/LumoServerMainUnit.h"
#include "widgets/TRadioGroup.h"
#include "widgets/TTrackBar.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <time.h>
#include <vector>

// Every block of memory taken with new, so that a benchmark can say how many a
// step takes.
std::atomic<long> Allocations{0};

void* operator new(std::size_t size)
{
    Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// A camera-like picture: smooth shapes with a little sensor noise.
lumora::image::TIEBitmap Scene(int w, int h, int shift)
{
    lumora::image::TIEBitmap pic(w, h, lumora::image::TIEPixelFormat::ie24RGB);
    std::mt19937 rng(unsigned(shift) + 7);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = pic.Scanline(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const double v = 0.5 + 0.25 * std::sin((x + shift) * 0.02) + 0.2 * std::cos(y * 0.015);
            const int n = int(rng() % 7) - 3;
            p[0] = std::uint8_t(std::clamp(int(v * 200) + n, 0, 255));
            p[1] = std::uint8_t(std::clamp(int(v * 180 + x * 40 / w) + n, 0, 255));
            p[2] = std::uint8_t(std::clamp(int(v * 160 + y * 60 / h) + n, 0, 255));
        }
    }
    return pic;
}

// Under a loaded machine separate runs drift apart; timing two things in
// alternation gives a ratio that holds. Returns the medians' ratio a / b.
template <typename A, typename B>
double InterleavedRatio(A&& a, B&& b, int rounds)
{
    return InterleavedRatio([] {}, a, b, rounds);
}

// The same with an untimed step before each round.
template <typename P, typename A, typename B>
double InterleavedRatio(P&& prepare, A&& a, B&& b, int rounds)
{
    std::vector<double> ta, tb;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        auto t0 = std::chrono::steady_clock::now();
        a();
        auto t1 = std::chrono::steady_clock::now();
        b();
        auto t2 = std::chrono::steady_clock::now();
        ta.push_back(std::chrono::duration<double>(t1 - t0).count());
        tb.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    std::nth_element(ta.begin(), ta.begin() + rounds / 2, ta.end());
    std::nth_element(tb.begin(), tb.begin() + rounds / 2, tb.end());
    return ta[std::size_t(rounds / 2)] / tb[std::size_t(rounds / 2)];
}

// Medians' ratios a / b by three clocks: the wall, the calling thread's
// processor time (what a loaded machine disturbs least) and the whole
// process's processor time (work handed to other threads included).
struct TRatios {
    double Wall, Thread, Process;
};

double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename P, typename A, typename B>
TRatios InterleavedRatios(P&& prepare, A&& a, B&& b, int rounds)
{
    const clockid_t clocks[3] = {CLOCK_MONOTONIC, CLOCK_THREAD_CPUTIME_ID, CLOCK_PROCESS_CPUTIME_ID};
    std::vector<double> ta[3], tb[3];
    for (int i = 0; i < rounds; ++i) {
        prepare();
        double t0[3], t1[3], t2[3];
        for (int c = 0; c < 3; ++c)
            t0[c] = Seconds(clocks[c]);
        a();
        for (int c = 0; c < 3; ++c)
            t1[c] = Seconds(clocks[c]);
        b();
        for (int c = 0; c < 3; ++c)
            t2[c] = Seconds(clocks[c]);
        for (int c = 0; c < 3; ++c) {
            ta[c].push_back(t1[c] - t0[c]);
            tb[c].push_back(t2[c] - t1[c]);
        }
    }
    double r[3];
    for (int c = 0; c < 3; ++c) {
        std::nth_element(ta[c].begin(), ta[c].begin() + rounds / 2, ta[c].end());
        std::nth_element(tb[c].begin(), tb[c].begin() + rounds / 2, tb[c].end());
        r[c] = ta[c][std::size_t(rounds / 2)] / tb[c][std::size_t(rounds / 2)];
    }
    return {r[0], r[1], r[2]};
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

void BM_Similarity(benchmark::State& state, bool withMap)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto a = Scene(w, h, 0), b = Scene(w, h, 5);
    lumora::image::TIEBitmap map(w, h, lumora::image::TIEPixelFormat::ie8g);
    for (auto _ : state)
        benchmark::DoNotOptimize(lumora::image::ImageSimilarity(a, b, withMap ? &map : nullptr));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(a.ByteSize()) * 2);
    std::vector<std::uint8_t> da(a.ByteSize()), db(b.ByteSize());
    state.counters["vs_memcpy"] = InterleavedRatio(
        [&] { benchmark::DoNotOptimize(lumora::image::ImageSimilarity(a, b, withMap ? &map : nullptr)); },
        [&] {
            std::memcpy(da.data(), a.Bits(), a.ByteSize());
            std::memcpy(db.data(), b.Bits(), b.ByteSize());
            benchmark::ClobberMemory();
        },
        101);
}
BENCHMARK_CAPTURE(BM_Similarity, with_map, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Similarity, without_map, false)->Apply(Sizes);

// The yardstick: copying both frames once.
void BM_MemcpyTwoFrames(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto a = Scene(w, h, 0), b = Scene(w, h, 5);
    std::vector<std::uint8_t> da(a.ByteSize()), db(b.ByteSize());
    for (auto _ : state) {
        std::memcpy(da.data(), a.Bits(), a.ByteSize());
        std::memcpy(db.data(), b.Bits(), b.ByteSize());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(a.ByteSize()) * 2);
}
BENCHMARK(BM_MemcpyTwoFrames)->Apply(Sizes);

// The library alone: one compressor, its own memory destination, same settings.
class LibraryJpeg {
public:
    explicit LibraryJpeg(const lumora::image::TIEBitmap& pic) : pic_(pic), size_(pic.ByteSize()), rows_(std::size_t(pic.Height()))
    {
        cinfo_.err = jpeg_std_error(&err_);
        jpeg_create_compress(&cinfo_);
        buffer_ = static_cast<unsigned char*>(std::malloc(size_));
        for (int y = 0; y < pic.Height(); ++y)
            rows_[std::size_t(y)] = const_cast<JSAMPROW>(pic.Scanline(y));
    }
    ~LibraryJpeg()
    {
        jpeg_destroy_compress(&cinfo_);
        std::free(buffer_);
    }
    unsigned long Encode()
    {
        unsigned long used = size_;
        jpeg_mem_dest(&cinfo_, &buffer_, &used);
        cinfo_.image_width = JDIMENSION(pic_.Width());
        cinfo_.image_height = JDIMENSION(pic_.Height());
        cinfo_.input_components = 3;
        cinfo_.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo_);
        jpeg_set_quality(&cinfo_, 50, TRUE);
        jpeg_start_compress(&cinfo_, TRUE);
        jpeg_write_scanlines(&cinfo_, rows_.data(), JDIMENSION(pic_.Height()));
        jpeg_finish_compress(&cinfo_);
        return used;
    }

private:
    const lumora::image::TIEBitmap& pic_;
    unsigned long size_;
    std::vector<JSAMPROW> rows_;
    jpeg_compress_struct cinfo_{};
    jpeg_error_mgr err_{};
    unsigned char* buffer_ = nullptr;
};

void BM_JpegOurs(benchmark::State& state)
{
    const auto pic = Scene(int(state.range(0)), int(state.range(1)), 0);
    lumora::image::TJpegEncoder encoder;
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        encoder.Encode(pic, 50, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
    LibraryJpeg library(pic);
    state.counters["vs_library"] = InterleavedRatio([&] { encoder.Encode(pic, 50, 0, out); }, [&] { library.Encode(); }, 31);
}
BENCHMARK(BM_JpegOurs)->Apply(Sizes);

void BM_JpegLibrary(benchmark::State& state)
{
    const auto pic = Scene(int(state.range(0)), int(state.range(1)), 0);
    LibraryJpeg library(pic);
    unsigned long used = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(used = library.Encode());
    state.counters["bytes"] = double(used);
}
BENCHMARK(BM_JpegLibrary)->Apply(Sizes);

// The date and a comment on a frame: as a frame draws them (glyphs kept from
// the frame before), and rendered anew each time (as when the date changes).
void BM_Stamps(benchmark::State& state, bool kept)
{
    auto pic = Scene(int(state.range(0)), int(state.range(1)), 0);
    const QString date = lumora::DateTimeText(QDateTime::currentDateTime());
    const QString comment = QStringLiteral("玄関カメラ");
    lumora::TStamp dateStamp, commentStamp;
    for (auto _ : state) {
        if (kept) {
            dateStamp.Draw(pic, date, 1, 1, true, QColor(0, 255, 0));
            commentStamp.Draw(pic, comment, 6, 1, false, QColor(0, 255, 0));
        } else {
            lumora::DrawStamp(pic, date, 1, 1, true, QColor(0, 255, 0));
            lumora::DrawStamp(pic, comment, 6, 1, false, QColor(0, 255, 0));
        }
    }
}
BENCHMARK_CAPTURE(BM_Stamps, kept, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Stamps, rendered, false)->Apply(Sizes);

void BM_ScreenCapture(benchmark::State& state, lumora::screen::TCaptureSource source)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    lumora::screen::TScreenCapturer capturer;
    // An active window of a camera's size to capture.
    QWidget window;
    window.setGeometry(200, 150, 640, 480);
    window.show();
    window.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (capturer.SourceRect(lumora::screen::TCaptureSource::ClientArea).Width != 640 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    lumora::image::TIEBitmap pic;
    for (auto _ : state)
        capturer.Capture(source, pic);
    state.counters["width"] = pic.Width();
    state.counters["height"] = pic.Height();
    state.counters["shm"] = capturer.UsesSharedMemory() ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_ScreenCapture, desktop, lumora::screen::TCaptureSource::Desktop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScreenCapture, window, lumora::screen::TCaptureSource::ForegroundWindow)->Unit(benchmark::kMicrosecond);

// The window's side of the pipeline's seams, as cheap as a view can be: what is
// measured is the pipeline's own work. The hand-off is the real frame slot.
class TBenchSeams final : public lumora::IFrameView, public lumora::IHoldTimer, public lumora::IFrameRecorder,
                          public lumora::IPictureOutlet {
public:
    void ShowLive(const lumora::image::TIEBitmap&) override {}
    void ShowDifference(const lumora::image::TIEBitmap&) override {}
    QSize GraphViewSize() const override { return {466, 88}; }
    void ShowGraph(const lumora::image::TIEBitmap&) override {}
    void ShowLevel(int) override {}
    void ShowSendState(const char*) override {}
    void ShowRecordingError(const std::string&) override {}
    void Start() override {}
    void Stop() override {}
    bool Active() const override { return false; }
    void AppendFrame(const lumora::image::TIEBitmap&, std::int64_t) override {}
    void SkipFrame() override {}
    void StoreFrame(std::span<const std::uint8_t> jpeg) override { viewers.StoreFrame(jpeg, 0); }
    void MarkFrameReady(bool value) override { viewers.MarkFrameReady(value); }

    lumora::TViewerRegistry viewers;
};

// A whole frame that is sent: measure, graph, level, decision, stamps, JPEG and
// hand-off (no AVI file), through the pipeline alone or through the window
// (which adds showing the three pictures, the level and the panel text).
void BM_ProcessFrameSent(benchmark::State& state, bool throughWindow)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const QString ini = QDir::temp().filePath(QStringLiteral("picture_bench.ini"));
    std::string iniPath = ini.toStdString();
    char prog[] = "LumoraServer";
    char* argv[] = {prog, iniPath.data()};
    QFile::remove(ini);
    TBenchSeams seams;
    std::unique_ptr<TLumoMainForm> form;
    std::unique_ptr<lumora::TFramePipeline> own;
    lumora::TFramePipeline* pipeline = nullptr;
    lumora::image::TIEBitmap ownLive;
    lumora::image::TIEBitmap* live = &ownLive;
    if (throughWindow) {
        form = std::make_unique<TLumoMainForm>(2, argv, &seams.viewers);
        form->RadioGroup1->SetItemIndex(0);
        form->TrackBar2->SetPosition(95);
        form->ComboBox5->setCurrentIndex(1);
        pipeline = &form->Pipeline;
        live = &form->LiveBitmap;
    } else {
        own = std::make_unique<lumora::TFramePipeline>(seams, seams, seams, seams);
        pipeline = own.get();
        // The window's design values.
        pipeline->Settings.ReferenceMode = 1;
        pipeline->Settings.DatePosition = 1;
        pipeline->Settings.DateSize = 1;
        pipeline->Settings.DateColour = QColor(0, 255, 0);
    }
    pipeline->ReferenceState = -1;
    const auto process = [&] {
        if (form)
            form->ProcessFrame();
        else
            pipeline->ProcessFrame(*live, 0, false);
    };
    const lumora::image::TIEBitmap frames[2] = {Scene(w, h, 0), Scene(w, h, 40)};
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        live->Assign(frames[i++ & 1]); // the capture's part, not measured
        state.ResumeTiming();
        process();
    }
    state.counters["shown"] = pipeline->ShownLevel;
    // Blocks of memory taken per frame once the buffers have their sizes.
    constexpr int Frames = 20;
    long taken = 0;
    for (int n = 0; n < Frames; ++n) {
        live->Assign(frames[i++ & 1]);
        const long start = Allocations.load();
        process();
        taken += Allocations.load() - start;
    }
    state.counters["allocs_per_frame"] = double(taken) / Frames;
    lumora::image::TJpegEncoder encoder;
    std::vector<std::uint8_t> out;
    // The interface thread's time is the figure that matters: frames are made
    // there. The process's time adds what other threads did for the frame.
    const TRatios r = InterleavedRatios(
        [&] { live->Assign(frames[i++ & 1]); }, process,
        [&] { encoder.Encode(frames[i & 1], 50, 0, out); }, 101);
    state.counters["vs_jpeg"] = r.Wall;
    state.counters["vs_jpeg_cpu"] = r.Thread;
    state.counters["vs_jpeg_proc"] = r.Process;
    state.counters["send"] = pipeline->SendState;
    QFile::remove(ini);
}
BENCHMARK_CAPTURE(BM_ProcessFrameSent, pipeline, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ProcessFrameSent, window, true)->Apply(Sizes);

} // namespace

int main(int argc, char** argv)
{
    return lumora::bench::RunBenchmarks(argc, argv);
}
