// The server's picture hand-off over TCP: viewers on loopback poll the real
// network window as fast as they can.
//
// BM_PacedPictures: a 100 KB picture is stored 30 times a second; replies per
// second, bytes per second and the reply latency (poll sent until the whole
// reply is read) at p50 and p99.
// BM_PictureThroughput and BM_BareLoop: every poll finds a 100 KB picture (each
// viewer flags it before it polls); the bytes per second through the server,
// and through a bare loop that answers the same polls with the same bytes from
// plain connections.
#include "BenchMain.h"
#include "platform/net/TcpServer.h"
#include "server/CommonU.h"
#include "server/LumoServerMainUnit.h"
#include "server/ServerSetUnit.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t PictureSize = 100 * 1024;
constexpr auto RunTime = std::chrono::seconds(2);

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
    lumora::TClient* flagBeforePoll = nullptr; // flag the stored picture for it before every poll

    void Run(const std::atomic<bool>& running)
    {
        latencyNs.reserve(1 << 20);
        std::vector<std::uint8_t> payload(PictureSize);
        const std::uint8_t poll[8] = {2, 0, 0, 0, 0, 0, 0, 0};
        while (running.load(std::memory_order_relaxed)) {
            if (flagBeforePoll != nullptr)
                flagBeforePoll->FrameReady = true;
            const auto t0 = Clock::now();
            std::uint8_t head[8];
            if (!WriteAll(fd, poll, 8) || !ReadAll(fd, head, 8))
                return;
            const std::uint32_t size = head[4] | head[5] << 8 | head[6] << 16 | std::uint32_t(head[7]) << 24;
            if (size > payload.size())
                payload.resize(size);
            if (!ReadAll(fd, payload.data(), size))
                return;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            if (latencyNs.size() < latencyNs.capacity())
                latencyNs.push_back(static_cast<std::uint32_t>(ns));
            ++replies;
            pictures += size > 0 ? 1 : 0;
            bytes += 8 + size;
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
    void FlagBeforeEveryPoll()
    {
        for (auto& v : list) {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            ::getsockname(v->fd, reinterpret_cast<sockaddr*>(&a), &len);
            lumora::ClientList.ForEach([&](lumora::TClient& c) {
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
        std::vector<std::uint32_t> all;
        for (auto& v : list) {
            replies += v->replies;
            pictures += v->pictures;
            bytes += v->bytes;
            all.insert(all.end(), v->latencyNs.begin(), v->latencyNs.end());
        }
        state.counters["replies_per_s"] = double(replies) / seconds;
        state.counters["pictures_per_s"] = double(pictures) / seconds;
        state.counters["bytes_per_s"] = double(bytes) / seconds;
        if (!all.empty()) {
            auto at = [&](double q) {
                auto it = all.begin() + static_cast<std::ptrdiff_t>(q * double(all.size() - 1));
                std::nth_element(all.begin(), it, all.end());
                return double(*it) / 1000.0;
            };
            state.counters["p50_us"] = at(0.50);
            state.counters["p99_us"] = at(0.99);
        }
    }
};

// The server's main and network windows, listening on a free port.
struct Server {
    std::string dir;
    std::string ini;
    std::unique_ptr<TLumoMainForm> mainForm;
    std::unique_ptr<TServerSetForm> netForm;

    Server()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumora-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ini = dir + "/server.ini";
        char prog[] = "LumoraServer";
        char* argv[] = {prog, ini.data()};
        mainForm = std::make_unique<TLumoMainForm>(2, argv);
        std::ofstream(ini) << "[Server]\nPort=" << FreePort() << "\n";
        netForm = std::make_unique<TServerSetForm>();
        if (!netForm->TCPServer.Active())
            throw std::runtime_error("the server does not listen");
    }
    ~Server()
    {
        netForm.reset();
        mainForm.reset();
        std::filesystem::remove_all(dir);
    }
    std::uint16_t Port() const { return netForm->TCPServer.BoundPort(); }
    // Waits until the viewers of an earlier run are gone (they would count
    // against the connection limit) and then until count viewers are registered.
    void WaitRegistered(std::size_t count)
    {
        while (lumora::ClientList.Count() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void WaitIdle()
    {
        while (netForm->TCPServer.ConnectionCount() > 0)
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
        server.WaitRegistered(viewers.list.size());
        viewers.Start();
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < RunTime) {
            lumora::StoreFrame(picture);
            lumora::MarkFrameReady(true);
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
    lumora::StoreFrame(Picture());
    for (auto _ : state) {
        server.WaitIdle();
        Viewers viewers(static_cast<int>(state.range(0)), server.Port());
        server.WaitRegistered(viewers.list.size());
        viewers.FlagBeforeEveryPoll();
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
                    net::TcpConnection connection(fd);
                    const auto head = lumora::packet::ImageReply(PictureSize).Encode();
                    std::uint8_t request[8];
                    try {
                        for (;;) {
                            connection.ReadExact(request, 8);
                            connection.Write(head.data(), head.size(), picture.data(), picture.size());
                        }
                    } catch (const net::ESocketError&) {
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

BENCHMARK(BM_PacedPictures)->Arg(1)->Arg(10)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureThroughput)->Arg(1)->Arg(10)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoop)->Arg(1)->Arg(10)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return lumora::bench::RunBenchmarks(argc, argv, [] { TheServerInstance.reset(); });
}
