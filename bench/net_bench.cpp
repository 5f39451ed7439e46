// The server's picture hand-off over TCP: viewers on loopback poll the real
// network window as fast as they can.
//
// BM_PacedPictures: a 100 KB picture is stored 30 times a second, and each
// viewer polls as the real one does, 50 ms after each reply; replies per
// second, bytes per second and the reply latency (poll sent until the whole
// reply is read) at p50 and p99, of all replies and of those that carried
// the picture (picture_p50_us, picture_p99_us): how long a picture the viewer
// asked for takes to reach it.
// BM_PictureThroughput and BM_BareLoop: every poll finds a 100 KB picture (each
// viewer flags it before it polls); the bytes per second through the server,
// and through a bare loop that answers the same polls with the same bytes from
// plain connections.
#include "BenchMain.h"
#include "platform/net/TcpServer.h"
#include "server/CommonU.h"
#include "server/LumoServerMainUnit.h"
#include "server/ServerSetUnit.h"
#include "server/StreamService.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <random>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t PictureSize = 100 * 1024;
constexpr auto RunTime = std::chrono::seconds(2);
// Paced viewers make 20 polls a second: long enough for a p99 of a single viewer.
constexpr auto PacedRunTime = std::chrono::seconds(10);

std::vector<std::uint8_t> Picture()
{
    std::vector<std::uint8_t> p(PictureSize);
    std::mt19937 random(1);
    for (auto& b : p)
        b = static_cast<std::uint8_t>(random());
    return p;
}

bool ReadAll(int fd, std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// One reply: its header into head, its payload into payload (grown as needed);
// returns its Size, or -1 when the connection ended.
long long ReadReply(int fd, std::uint8_t (&head)[8], std::vector<std::uint8_t>& payload)
{
    if (!ReadAll(fd, head, 8))
        return -1;
    const std::uint32_t size = head[4] | head[5] << 8 | head[6] << 16 | std::uint32_t(head[7]) << 24;
    if (size > payload.size())
        payload.resize(size);
    return ReadAll(fd, payload.data(), size) ? size : -1;
}

bool WriteAll(int fd, const void* p, std::size_t n)
{
    auto* b = static_cast<const std::uint8_t*>(p);
    while (n > 0) {
        const ssize_t put = ::send(fd, b, n, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        b += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

void NoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int ConnectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect failed");
    NoDelay(fd);
    return fd;
}

std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A viewer that polls until told to stop and keeps what it measured.
struct Viewer {
    int fd = -1;
    std::thread thread;
    std::uint64_t replies = 0;
    std::uint64_t pictures = 0;
    std::uint64_t bytes = 0;
    std::vector<std::uint32_t> latencyNs;
    std::vector<std::uint32_t> pictureLatencyNs;
    lumora::TClient* flagBeforePoll = nullptr; // flag the stored picture for it before every poll
    std::chrono::microseconds pause{0};        // between a reply and the next poll
    std::atomic<std::uint64_t> picturesSoFar{0};

    void Run(const std::atomic<bool>& running)
    {
        latencyNs.reserve(1 << 20);
        pictureLatencyNs.reserve(1 << 16);
        std::vector<std::uint8_t> payload(PictureSize);
        const std::uint8_t poll[8] = {2, 0, 0, 0, 0, 0, 0, 0};
        while (running.load(std::memory_order_relaxed)) {
            if (flagBeforePoll != nullptr)
                flagBeforePoll->FrameReady = true;
            const auto t0 = Clock::now();
            std::uint8_t head[8];
            if (!WriteAll(fd, poll, 8))
                return;
            const long long size = ReadReply(fd, head, payload);
            if (size < 0)
                return;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            if (latencyNs.size() < latencyNs.capacity())
                latencyNs.push_back(static_cast<std::uint32_t>(ns));
            ++replies;
            if (head[0] == 2 && head[1] == 1 && size > 0) {
                if (pictureLatencyNs.size() < pictureLatencyNs.capacity())
                    pictureLatencyNs.push_back(static_cast<std::uint32_t>(ns));
                ++pictures;
                picturesSoFar.store(pictures, std::memory_order_relaxed);
            }
            bytes += 8 + size;
            if (pause.count() > 0)
                std::this_thread::sleep_for(pause);
        }
    }
};

struct Viewers {
    std::vector<std::unique_ptr<Viewer>> list;
    std::atomic<bool> running{true};

    Viewers(int count, std::uint16_t port)
    {
        for (int i = 0; i < count; ++i) {
            auto v = std::make_unique<Viewer>();
            v->fd = ConnectLoopback(port);
            list.push_back(std::move(v));
        }
    }
    // Each viewer flags its own record before each poll (the record of the
    // connection whose peer port is the viewer's local port).
    void FlagBeforeEveryPoll(lumora::TViewerRegistry& registry)
    {
        for (auto& v : list) {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            ::getsockname(v->fd, reinterpret_cast<sockaddr*>(&a), &len);
            registry.ClientList.ForEach([&](lumora::TClient& c) {
                if (c.Thread->Peer().Port == ntohs(a.sin_port))
                    v->flagBeforePoll = &c;
            });
        }
    }
    void Start()
    {
        for (auto& v : list)
            v->thread = std::thread([this, p = v.get()] { p->Run(running); });
    }
    ~Viewers()
    {
        running = false;
        for (auto& v : list)
            ::shutdown(v->fd, SHUT_RDWR);
        for (auto& v : list) {
            if (v->thread.joinable())
                v->thread.join();
            ::close(v->fd);
        }
    }
    void Report(benchmark::State& state, double seconds)
    {
        running = false;
        for (auto& v : list)
            v->thread.join();
        std::uint64_t replies = 0, pictures = 0, bytes = 0;
        std::vector<std::uint32_t> all, withPicture;
        for (auto& v : list) {
            replies += v->replies;
            pictures += v->pictures;
            bytes += v->bytes;
            all.insert(all.end(), v->latencyNs.begin(), v->latencyNs.end());
            withPicture.insert(withPicture.end(), v->pictureLatencyNs.begin(), v->pictureLatencyNs.end());
        }
        state.counters["replies_per_s"] = double(replies) / seconds;
        state.counters["pictures_per_s"] = double(pictures) / seconds;
        state.counters["bytes_per_s"] = double(bytes) / seconds;
        const auto percentiles = [&](std::vector<std::uint32_t>& ns, const std::string& prefix) {
            if (ns.empty())
                return;
            auto at = [&](double q) {
                auto it = ns.begin() + static_cast<std::ptrdiff_t>(q * double(ns.size() - 1));
                std::nth_element(ns.begin(), it, ns.end());
                return double(*it) / 1000.0;
            };
            state.counters[prefix + "p50_us"] = at(0.50);
            state.counters[prefix + "p99_us"] = at(0.99);
        };
        percentiles(all, "");
        percentiles(withPicture, "picture_");
    }
};

// The server's stream service with its main and network windows, listening on a free port.
struct Server {
    std::string dir;
    std::string ini;
    lumora::TStreamService service;
    std::unique_ptr<TLumoMainForm> mainForm;
    std::unique_ptr<TServerSetForm> netForm;

    Server()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumora-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ini = dir + "/server.ini";
        char prog[] = "LumoraServer";
        char* argv[] = {prog, ini.data()};
        mainForm = std::make_unique<TLumoMainForm>(2, argv, &service.Viewers);
        service.SetLog(mainForm.get());
        std::ofstream(ini) << "[Server]\nPort=" << FreePort() << "\n";
        netForm = std::make_unique<TServerSetForm>(service, ini);
        if (!service.TCPServer.Active())
            throw std::runtime_error("the server does not listen");
    }
    ~Server()
    {
        netForm.reset();
        service.SetLog(nullptr);
        mainForm.reset();
        std::filesystem::remove_all(dir);
    }
    std::uint16_t Port() const { return service.TCPServer.BoundPort(); }
    // A new picture for every viewer, as frame processing hands it over.
    void Publish(const std::vector<std::uint8_t>& picture)
    {
        service.Viewers.StoreFrame(picture);
        service.Viewers.MarkFrameReady(true);
    }
    // Waits until the viewers of an earlier run are gone (they would count
    // against the connection limit) and then until count viewers are registered.
    void WaitRegistered(std::size_t count)
    {
        while (service.Viewers.ClientList.Count() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void WaitIdle()
    {
        while (service.TCPServer.ConnectionCount() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Made at the first benchmark, freed by main while the application object lives.
std::unique_ptr<Server> TheServerInstance;

Server& TheServer()
{
    if (!TheServerInstance)
        TheServerInstance = std::make_unique<Server>();
    return *TheServerInstance;
}

void BM_PacedPictures(benchmark::State& state)
{
    Server& server = TheServer();
    const auto picture = Picture();
    for (auto _ : state) {
        server.WaitIdle();
        Viewers viewers(static_cast<int>(state.range(0)), server.Port());
        for (auto& v : viewers.list)
            v->pause = std::chrono::milliseconds(50); // as the viewer waits after each reply
        server.WaitRegistered(viewers.list.size());
        viewers.Start();
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < PacedRunTime) {
            server.Publish(picture);
            QCoreApplication::processEvents();
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
        viewers.Report(state, std::chrono::duration<double>(Clock::now() - start).count());
    }
    QCoreApplication::processEvents();
}

void BM_PictureThroughput(benchmark::State& state)
{
    Server& server = TheServer();
    server.service.Viewers.StoreFrame(Picture());
    for (auto _ : state) {
        server.WaitIdle();
        Viewers viewers(static_cast<int>(state.range(0)), server.Port());
        server.WaitRegistered(viewers.list.size());
        viewers.FlagBeforeEveryPoll(server.service.Viewers);
        viewers.Start();
        const auto start = Clock::now();
        std::this_thread::sleep_for(RunTime);
        viewers.Report(state, std::chrono::duration<double>(Clock::now() - start).count());
    }
    QCoreApplication::processEvents();
}

// The same polls answered from plain connections, without the registry: read
// 8 bytes, write the header and the picture in one gathered write.
void BM_BareLoop(benchmark::State& state)
{
    const auto picture = Picture();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 64);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        std::vector<std::thread> servers;
        std::vector<int> accepted;
        {
            Viewers viewers(count, ntohs(a.sin_port));
            for (int i = 0; i < count; ++i) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                NoDelay(fd);
                accepted.push_back(fd);
                servers.emplace_back([fd, &picture] {
                    lumora::net::TcpConnection connection(fd);
                    const auto head = lumora::packet::ImageReply(PictureSize).Encode();
                    std::uint8_t request[8];
                    try {
                        for (;;) {
                            connection.ReadExact(request, 8);
                            connection.Write(head.data(), head.size(), picture.data(), picture.size());
                        }
                    } catch (const lumora::net::ESocketError&) {
                    }
                });
            }
            viewers.Start();
            const auto start = Clock::now();
            std::this_thread::sleep_for(RunTime);
            viewers.Report(state, std::chrono::duration<double>(Clock::now() - start).count());
        }
        for (int fd : accepted)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& t : servers)
            t.join();
        ::close(listener);
    }
}

// --- a client that floods the server with format requests -------------------------
//
// BM_FormatFlood/0 and /1: four viewers poll every 10 ms while the user-interface
// thread stores a picture every 100 ms, as frame processing does; with /1 one
// more client sends format requests as fast as it can (64 at a time, then reads
// the 64 replies) for LUMORA_FLOOD_SECONDS (default 20). Reported: pictures per
// second per viewer during the run and in the 3 s after it, the growth of the
// process's resident memory at its peak and 3 s after the flood, the time until
// it is back within 10 MB of where it started (at most 10 s is waited for, and
// rss_returned says whether it came back; a swamped event loop may overrun the
// wait), the format replies per second, how long closing the windows takes, and
// the user-interface thread's share of a processor during the run.

double FloodSeconds()
{
    const char* text = std::getenv("LUMORA_FLOOD_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0 ? seconds : 20.0;
}

double ResidentMB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Samples the resident memory every 20 ms and keeps the peak.
struct RssSampler {
    std::atomic<bool> running{true};
    std::atomic<double> peak{0};
    std::thread thread{[this] {
        while (running.load(std::memory_order_relaxed)) {
            const double now = ResidentMB();
            if (now > peak.load())
                peak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }};
    ~RssSampler()
    {
        running = false;
        thread.join();
    }
    void Reset() { peak.store(ResidentMB()); }
};

struct FormatFlood {
    int fd;
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> replies{0};
    std::thread thread;

    explicit FormatFlood(std::uint16_t port) : fd(ConnectLoopback(port))
    {
        thread = std::thread([this] {
            constexpr int Batch = 64;
            std::vector<std::uint8_t> requests(8 * Batch, 0);
            for (int i = 0; i < Batch; ++i)
                requests[std::size_t(8 * i)] = 1, requests[std::size_t(8 * i + 1)] = 1;
            std::vector<std::uint8_t> replies(std::size_t(Batch) * (8 + 512));
            while (running.load(std::memory_order_relaxed)) {
                if (!WriteAll(fd, requests.data(), requests.size()) || !ReadAll(fd, replies.data(), replies.size()))
                    return;
                this->replies.fetch_add(Batch, std::memory_order_relaxed);
            }
        });
    }
    ~FormatFlood()
    {
        running = false;
        thread.join();
        ::close(fd);
    }
};

// User plus system time of this process's main thread (the user-interface thread), in seconds.
double MainThreadSeconds()
{
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    long long utime = 0, stime = 0;
    if (close == std::string::npos
        || std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Runs the user-interface thread's event loop until the time is up or done says so.
template <typename Done>
double RunEventLoopFor(double seconds, Done done)
{
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end && !done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunEventLoopFor(double seconds)
{
    return RunEventLoopFor(seconds, [] { return false; });
}

void BM_FormatFlood(benchmark::State& state)
{
    TheServerInstance.reset(); // this benchmark closes its own windows
    const bool flooding = state.range(0) != 0;
    const double seconds = FloodSeconds();
    constexpr int ViewerCount = 4;
    const auto picture = Picture();
    for (auto _ : state) {
        auto server = std::make_unique<Server>();
        server->mainForm->show();
        server->mainForm->PageControl2->setCurrentWidget(server->mainForm->TabSheet4);
        QTimer frames;
        QObject::connect(&frames, &QTimer::timeout, [&] { server->Publish(picture); });
        frames.start(100);
        auto viewers = std::make_unique<Viewers>(ViewerCount, server->Port());
        for (auto& v : viewers->list)
            v->pause = std::chrono::milliseconds(10);
        server->WaitRegistered(ViewerCount);
        viewers->Start();
        RunEventLoopFor(1.0); // connection lines logged, first pictures out
        auto picturesNow = [&] {
            std::uint64_t n = 0;
            for (auto& v : viewers->list)
                n += v->picturesSoFar.load(std::memory_order_relaxed);
            return n;
        };

        RssSampler rss;
        const double rssStart = ResidentMB();
        rss.Reset();
        const double uiBefore = MainThreadSeconds();
        const std::uint64_t picturesBefore = picturesNow();
        std::unique_ptr<FormatFlood> flood;
        if (flooding)
            flood = std::make_unique<FormatFlood>(server->Port());
        const double ran = RunEventLoopFor(seconds);
        const double uiBusy = (MainThreadSeconds() - uiBefore) / ran;
        const std::uint64_t formatReplies = flood ? flood->replies.load() : 0;
        flood.reset();
        const std::uint64_t picturesDuring = picturesNow() - picturesBefore;
        const double peakGrowth = rss.peak.load() - rssStart;

        const auto floodEnd = Clock::now();
        bool returned = false;
        const double back = RunEventLoopFor(10.0, [&] { return returned = ResidentMB() - rssStart < 10.0; });
        const double afterStart = std::chrono::duration<double>(Clock::now() - floodEnd).count();
        if (afterStart < 3.0)
            RunEventLoopFor(3.0 - afterStart);
        const double growthAfter = ResidentMB() - rssStart;
        const std::uint64_t picturesAfterStart = picturesNow();
        const double afterRan = RunEventLoopFor(3.0);
        const std::uint64_t picturesAfter = picturesNow() - picturesAfterStart;

        const auto closeStart = Clock::now();
        server->mainForm->close();
        server.reset();
        const double closing = std::chrono::duration<double>(Clock::now() - closeStart).count();
        viewers.reset();

        state.counters["pictures_per_s_per_viewer"] = double(picturesDuring) / ran / ViewerCount;
        state.counters["pictures_after_per_s_per_viewer"] = double(picturesAfter) / afterRan / ViewerCount;
        state.counters["format_replies_per_s"] = double(formatReplies) / ran;
        state.counters["rss_start_MB"] = rssStart;
        state.counters["rss_peak_growth_MB"] = peakGrowth;
        state.counters["rss_growth_3s_after_MB"] = growthAfter;
        state.counters["rss_back_within_10MB_s"] = back;
        state.counters["rss_returned"] = returned ? 1 : 0; // 0: not back when the wait ended
        state.counters["close_s"] = closing;
        state.counters["run_s"] = ran;
        state.counters["ui_busy_share"] = uiBusy; // of one processor, during the run
    }
}

// --- many clients that flood, a few that poll as viewers do ------------------------
//
// BM_Flood/<flooders>/<kind>/<viewers>: the user-interface thread makes frames as
// a camera brings them (30 a second, each with some 8 ms of work on a 1080p
// picture before the 100 KB JPEG is stored and flagged), viewers poll every
// 50 ms, and <flooders> clients send requests of <kind> (1 format, 2 poll) 64 at
// a time without pause. Reported: pictures per second per viewer, frames made
// per second, and the user-interface thread's share of a processor.

struct RequestFlood {
    int fd;
    std::uint8_t kind;
    std::atomic<bool> running{true};
    std::thread thread;

    RequestFlood(std::uint16_t port, std::uint8_t kind) : fd(ConnectLoopback(port)), kind(kind)
    {
        thread = std::thread([this] {
            constexpr int Batch = 64;
            std::vector<std::uint8_t> requests(8 * Batch, 0);
            for (int i = 0; i < Batch; ++i)
                requests[std::size_t(8 * i)] = this->kind, requests[std::size_t(8 * i + 1)] = 1;
            std::vector<std::uint8_t> payload(PictureSize);
            while (running.load(std::memory_order_relaxed)) {
                if (!WriteAll(fd, requests.data(), requests.size()))
                    return;
                std::uint8_t head[8];
                for (int i = 0; i < Batch; ++i)
                    if (ReadReply(fd, head, payload) < 0)
                        return;
            }
        });
    }
    ~RequestFlood()
    {
        running = false;
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
        ::close(fd);
    }
};

void BM_Flood(benchmark::State& state)
{
    Server& server = TheServer();
    const int flooders = static_cast<int>(state.range(0));
    const auto kind = static_cast<std::uint8_t>(state.range(1));
    const int viewerCount = static_cast<int>(state.range(2));
    const auto picture = Picture();
    std::vector<std::uint8_t> raw(1920 * 1080 * 3, 1);
    for (auto _ : state) {
        server.WaitIdle();
        std::vector<std::unique_ptr<RequestFlood>> flood;
        for (int i = 0; i < flooders; ++i)
            flood.push_back(std::make_unique<RequestFlood>(server.Port(), kind));
        auto viewers = std::make_unique<Viewers>(viewerCount, server.Port());
        for (auto& v : viewers->list)
            v->pause = std::chrono::milliseconds(50);
        server.WaitRegistered(std::size_t(flooders + viewerCount));
        viewers->Start();
        RunEventLoopFor(0.5);
        const double ui0 = MainThreadSeconds();
        const auto start = Clock::now();
        auto next = start;
        std::uint64_t frames = 0;
        std::uint32_t sum = 0;
        while (Clock::now() - start < RunTime * 2) {
            // The frame's own work: a few passes over the raw picture.
            for (int pass = 0; pass < 3; ++pass)
                for (std::size_t i = 0; i < raw.size(); i += 4)
                    sum += raw[i] * (pass + 1);
            benchmark::DoNotOptimize(sum);
            server.Publish(picture);
            ++frames;
            QCoreApplication::processEvents();
            next += std::chrono::microseconds(33333);
            if (next > Clock::now())
                std::this_thread::sleep_until(next);
            else
                next = Clock::now();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double ui = (MainThreadSeconds() - ui0) / seconds;
        std::uint64_t pictures = 0;
        for (auto& v : viewers->list)
            pictures += v->picturesSoFar.load();
        viewers.reset();
        flood.clear();
        state.counters["pictures_per_s_per_viewer"] = double(pictures) / seconds / viewerCount;
        state.counters["frames_per_s"] = double(frames) / seconds;
        state.counters["ui_busy_share"] = ui;
    }
    QCoreApplication::processEvents();
}

BENCHMARK(BM_PacedPictures)->Arg(1)->Arg(10)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureThroughput)->Arg(1)->Arg(10)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoop)->Arg(1)->Arg(10)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flood)
    ->Args({0, 0, 5})
    ->Args({25, 1, 5})
    ->Args({0, 0, 1})
    ->Args({29, 2, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatFlood)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return lumora::bench::RunBenchmarks(argc, argv, [] { TheServerInstance.reset(); });
}
