// The viewer's picture road: decoding a received JPEG and showing it, beside
// libjpeg-turbo's own decode of the same bytes; and the pictures per second the
// viewer fetches from a local server that stores a new picture at 30 fps.
#include "BenchMain.h"
#include "client/LumoClientMainUnit.h"
#include "client/PictureDecoder.h"
#include "common/Protocol.h"
#include "support/JpegHeader.h"
#include "widgets/HandlerGuard.h"
#include "widgets/TImageEnView.h"
#include "widgets/TLUCombo.h"

#include <QAction>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A picture with detail in it, so the JPEG is of a realistic size.
std::vector<std::uint8_t> MakeJpeg(int width, int height, int seed = 0)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb((x * 7 + seed) & 255, (y * 3 + x / 5) & 255, ((x ^ y) + seed * 3) & 255);
    }
    QPainter p(&image);
    p.setPen(Qt::white);
    p.setFont(QFont("Sans", 24));
    p.drawText(40, 60, QStringLiteral("Lumora %1").arg(seed));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 50);
    return {bytes.begin(), bytes.end()};
}

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg-turbo alone, into a 32-bit buffer: the reference.
void DecodeWithLibjpeg(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>& out)
{
    jpeg_decompress_struct info;
    ErrorManager err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * 4;
    out.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

void BM_LibjpegDecode(benchmark::State& state)
{
    const auto jpeg = MakeJpeg(int(state.range(0)), int(state.range(1)));
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        DecodeWithLibjpeg(jpeg, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["jpeg_bytes"] = double(jpeg.size());
}
BENCHMARK(BM_LibjpegDecode)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The viewer's road: decode, hand to the view, paint the view once at the
// picture's own size (a window that fits the picture).
void BM_ViewerDecodeAndDisplay(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto jpeg = MakeJpeg(w, h);
    lumora::TImageEnView view;
    view.SetBackground(Qt::black);
    view.SetAutoShrink(true);
    view.SetAutoStretch(true);
    view.resize(w, h);
    QImage screen(w, h, QImage::Format_RGB32);
    lumora::TPictureDecoder decoder;
    for (auto _ : state) {
        // As the viewer shows a picture: the one shown before takes the next.
        QImage picture = decoder.Decode(jpeg.data(), jpeg.size());
        decoder.Recycle(view.ReplaceImage(std::move(picture)));
        view.render(&screen);
        benchmark::DoNotOptimize(screen.constBits());
    }
}
BENCHMARK(BM_ViewerDecodeAndDisplay)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// Showing a 1920x1080 picture fitted into an 800x450 view with each zoom filter
// (0 none, 1 fast linear, 2 bicubic): the cost each new picture adds to its decode.
void BM_ViewerFittedDisplay(benchmark::State& state)
{
    const auto jpeg = MakeJpeg(1920, 1080);
    const QImage picture = lumora::DecodePicture(jpeg.data(), jpeg.size());
    lumora::TImageEnView view;
    view.SetBackground(Qt::black);
    view.SetAutoShrink(true);
    view.SetAutoStretch(true);
    view.SetZoomFilter(static_cast<lumora::TResampleFilter>(state.range(0)));
    view.resize(800, 450);
    QImage screen(800, 450, QImage::Format_RGB32);
    for (auto _ : state) {
        view.SetImage(picture);
        view.render(&screen);
        benchmark::DoNotOptimize(screen.constBits());
    }
}
BENCHMARK(BM_ViewerFittedDisplay)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The bicubic zoom alone, 1920x1080 into 800x450: 0 the scalar form, 1 the
// form this machine runs (AVX2 where present).
void BM_BicubicScale(benchmark::State& state)
{
    const auto jpeg = MakeJpeg(1920, 1080);
    const QImage picture = lumora::DecodePicture(jpeg.data(), jpeg.size());
    lumora::TBicubicScaler scaler;
    const auto form = state.range(0) == 0 ? lumora::TBicubicScaler::Form::Scalar : lumora::TBicubicScaler::Form::Best;
    QImage out;
    for (auto _ : state) {
        scaler.Scale(picture, QSize(800, 450), out, form);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_BicubicScale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A gray progressive JPEG with detail in it.
std::vector<std::uint8_t> GrayJpeg(int width, int height)
{
    return lumora::test::ProgressiveGrayJpeg(width, height, [](int x, int y) { return (x * 7 + y * 3 + ((x ^ y) & 31)) & 255; });
}

// Hostile picture payloads through the viewer's decoder, each beside a valid
// picture of the same size: what a payload may cost the window beyond the
// picture it claims to be. 0/1 8000x8000: valid progressive, 1 DC and 499 AC
// scans; 2/3 2000x2000: valid, FF D8 00 and 20,000 AC scans; 4/5 4000x4000:
// valid, its headers alone.
void BM_ViewerHostilePicture(benchmark::State& state)
{
    std::vector<std::uint8_t> bytes;
    switch (state.range(0)) {
    case 0: bytes = GrayJpeg(8000, 8000); break;
    case 1: bytes = lumora::test::ScanBombJpeg(8000, 8000, 499); break;
    case 2: bytes = GrayJpeg(2000, 2000); break;
    case 3: bytes = lumora::test::ScanBombJpeg(2000, 2000, 20000, 0x00); break;
    case 4: bytes = GrayJpeg(4000, 4000); break;
    default:
        bytes = lumora::test::BareJpegHeader(GrayJpeg(16, 16), 4000, 4000);
        bytes.insert(bytes.begin() + 2, 0x00);
        break;
    }
    bool shown = false;
    for (auto _ : state) {
        const QImage picture = lumora::DecodePicture(bytes.data(), bytes.size());
        shown = !picture.isNull();
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.counters["payload_kb"] = double(bytes.size()) / 1024;
    state.counters["shown"] = shown;
}
BENCHMARK(BM_ViewerHostilePicture)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// A local server that stores a new 640x480 picture every 33 ms and answers
// each poll with the picture when one is new for this viewer, else empty.
class PictureServer {
public:
    PictureServer()
    {
        for (int i = 0; i < 8; ++i)
            pictures_.push_back(MakeJpeg(640, 480, i));
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        store_ = std::thread([this] {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::microseconds(33333));
                ++stored_;
            }
        });
        serve_ = std::thread([this] { Serve(); });
    }
    ~PictureServer()
    {
        stop_ = true;
        store_.join();
        serve_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    int Sent() const { return sent_; }

private:
    void Serve()
    {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 50) <= 0) {
        }
        if (stop_)
            return;
        const int fd = ::accept(listen_, nullptr, nullptr);
        int seen = -1;
        std::vector<std::uint8_t> reply;
        while (!stop_) {
            std::uint8_t request[8];
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0)
                continue;
            if (::recv(fd, request, 8, MSG_WAITALL) != 8)
                break;
            lumora::TPacketHeader h;
            const int now = stored_;
            const std::vector<std::uint8_t>* payload = nullptr;
            if (request[0] == lumora::packet::KindFormat) {
                h = lumora::packet::FormatReply();
            } else if (now != seen) {
                seen = now;
                payload = &pictures_[std::size_t(now) % pictures_.size()];
                h = lumora::packet::ImageReply(std::uint32_t(payload->size()));
                ++sent_;
            } else {
                h = lumora::packet::EmptyReply();
            }
            reply.assign(8 + h.Size, 0);
            h.EncodeTo(reply.data());
            if (payload != nullptr)
                std::copy(payload->begin(), payload->end(), reply.begin() + 8);
            if (h.Kind == lumora::packet::KindFormat) {
                // GSM 6.10, 22050 Hz, mono: the server's default codec.
                const std::uint8_t gsm[20] = {0x31, 0, 1, 0, 0x22, 0x56, 0, 0, 0x7E, 0x11, 0, 0, 0x41, 0, 0, 0, 2, 0, 0x40, 1};
                std::copy(std::begin(gsm), std::end(gsm), reply.begin() + 8);
            }
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }

    std::vector<std::vector<std::uint8_t>> pictures_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> stored_{0};
    std::atomic<int> sent_{0};
    std::thread store_;
    std::thread serve_;
};

void BM_ViewerPicturesPerSecond(benchmark::State& state)
{
    PictureServer server;
    char prog[] = "LumoraClient";
    std::string ini = "/tmp/lumora-bench-client.ini";
    char* argv[] = {prog, ini.data()};
    TForm1 form(2, argv);
    form.edtHost->setEditText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    form.show();
    double fps = 0;
    for (auto _ : state) {
        form.ConnectItem->trigger();
        const auto t0 = std::chrono::steady_clock::now();
        const int before = server.Sent();
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fps = (server.Sent() - before) / seconds;
        form.ConnectItem->trigger();
    }
    state.counters["pictures_per_s"] = fps;
    // One picture per 50 ms pacing plus the exchange itself bounds the rate.
    state.counters["pacing_limit_per_s"] = 20;
}
BENCHMARK(BM_ViewerPicturesPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

// Loading a long host history (Item1 .. ItemN) from the viewer's INI file: the
// time must grow with the file's size, not with its square.
void BM_HostHistoryLoad(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(0));
    const std::string ini = "/tmp/lumora-bench-history.ini";
    {
        std::FILE* f = std::fopen(ini.c_str(), "w");
        std::fputs("[View]\nZoomFilter=1\n\n[HostAddress]\n", f);
        for (int i = 1; i <= items; ++i)
            std::fprintf(f, "Item%d=host-%d.example:%d\n", i, i, 33000 + i % 1000);
        std::fclose(f);
    }
    lumora::TLUCombo box;
    box.IniFileName = QString::fromStdString(ini);
    for (auto _ : state) {
        box.LoadHistory();
        benchmark::DoNotOptimize(box.count());
    }
    state.counters["items"] = box.count();
    std::remove(ini.c_str());
}
BENCHMARK(BM_HostHistoryLoad)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return lumora::bench::RunBenchmarks(argc, argv);
}
