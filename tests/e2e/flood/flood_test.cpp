// The whole server streaming the screen while most of its thirty connections
// flood it with requests: the viewers that poll as a viewer does keep most of
// their picture rate, and the flood takes little of the interface thread's time.
// Every verdict compares the same server with and without the flood, in
// alternating windows, so the machine's speed cancels out. And thirty clients
// that take every place by flooding cost a newcomer its place for seconds at
// most, whether they leave their requests queued or go on.
#include "common/Protocol.h"
#include "support/RawSocket.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using lumora::test::RawSocket;
using lumora::test::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A viewer that polls as the real one does: one request, the whole reply, 50 ms.
struct GoodViewer {
    RawSocket socket;
    std::atomic<bool> running{true};
    std::atomic<int> pictures{0};
    std::atomic<bool> failed{false};
    std::thread thread;

    explicit GoodViewer(std::uint16_t port) : socket(port)
    {
        thread = std::thread([this] {
            while (running) {
                socket.Send(lumora::packet::KindData);
                const auto reply = socket.ReadReply(30s);
                if (!reply) {
                    failed = true;
                    return;
                }
                if (reply->Kind == lumora::packet::KindData && reply->SubKind == lumora::packet::SubKindImage
                    && reply->Size > 0)
                    ++pictures;
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    ~GoodViewer()
    {
        running = false;
        thread.join();
    }
};

// A client that, while switched on, sends requests of one kind 64 at a time
// and reads the 64 replies (of a kind that gets none: 8192 at a time).
struct Flooder {
    RawSocket socket;
    std::uint8_t kind;
    std::atomic<bool>& on;
    std::atomic<bool> running{true};
    std::thread thread;

    Flooder(std::uint16_t port, std::uint8_t kind, std::atomic<bool>& on) : socket(port), kind(kind), on(on)
    {
        thread = std::thread([this] {
            const bool answered = this->kind == lumora::packet::KindFormat || this->kind == lumora::packet::KindData;
            std::vector<std::uint8_t> batch(8 * (answered ? 64 : 8192), 0);
            for (std::size_t i = 0; i < batch.size(); i += 8)
                batch[i] = this->kind, batch[i + 1] = 1;
            while (running) {
                if (!this->on) {
                    std::this_thread::sleep_for(5ms);
                    continue;
                }
                try {
                    socket.Send(batch);
                } catch (const std::runtime_error&) {
                    return; // closed by the server
                }
                for (int i = 0; answered && i < 64; ++i)
                    if (!socket.ReadReply(30s))
                        return;
            }
        });
    }
    ~Flooder()
    {
        running = false;
        thread.join();
    }
};

// User plus system time of a process's main thread, in seconds.
double MainThreadSeconds(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    long long utime = 0, stime = 0;
    if (close == std::string::npos
        || std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct FloodCase {
    const char* name;
    int flooders;
    std::uint8_t kind;
    int goodViewers;
    double minPictureRatio;   // good viewers' pictures with the flood / without it
    double maxExtraUiShare;   // interface thread's share of a processor, with the flood less without it
};

void PrintTo(const FloodCase& c, std::ostream* out)
{
    *out << c.name;
}

class FloodTest : public ::testing::TestWithParam<FloodCase> {};

TEST_P(FloodTest, GoodViewersKeepTheirPicturesAndTheInterfaceThreadItsTime)
{
    if (!lumora::test::HaveDesktopTools())
        GTEST_SKIP() << "needs the test X server and xdotool";
    const FloodCase& c = GetParam();
    TempDir dir;
    const int port = lumora::test::FreePort();
    lumora::test::TScreenServerProcess server(dir, port);
    ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
    const auto p = static_cast<std::uint16_t>(port);

    std::atomic<bool> flooding{false};
    std::vector<std::unique_ptr<Flooder>> flooders;
    for (int i = 0; i < c.flooders; ++i)
        flooders.push_back(std::make_unique<Flooder>(p, c.kind, flooding));
    server.StartStream();
    std::vector<std::unique_ptr<GoodViewer>> viewers;
    for (int i = 0; i < c.goodViewers; ++i)
        viewers.push_back(std::make_unique<GoodViewer>(p));
    const auto pictures = [&] {
        int n = 0;
        for (auto& v : viewers)
            n += v->pictures;
        return n;
    };
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return pictures() >= 3 * c.goodViewers; }, 60s)) << "the stream did not start";

    // Alternating windows without and with the flood.
    std::vector<double> quietRate, floodRate, quietUi, floodUi;
    for (int round = 0; round < 8; ++round) {
        const bool flood = round % 2 == 1;
        flooding = flood;
        std::this_thread::sleep_for(500ms); // let the change take hold
        const int before = pictures();
        const double ui0 = MainThreadSeconds(server.Pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(4s);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double rate = (pictures() - before) / wall;
        const double ui = (MainThreadSeconds(server.Pid()) - ui0) / wall;
        (flood ? floodRate : quietRate).push_back(rate);
        (flood ? floodUi : quietUi).push_back(ui);
    }
    flooding = false;
    for (auto& v : viewers)
        EXPECT_FALSE(v->failed) << "a good viewer lost its connection";

    const double ratio = Median(floodRate) / Median(quietRate);
    const double extraUi = Median(floodUi) - Median(quietUi);
    std::printf("%s: pictures/s without %.1f, with %.1f (ratio %.2f); interface thread %.0f %% without, %.0f %% with\n",
                c.name, Median(quietRate), Median(floodRate), ratio, 100 * Median(quietUi), 100 * Median(floodUi));
    EXPECT_GT(Median(quietRate), 0);
    EXPECT_GE(ratio, c.minPictureRatio);
    EXPECT_LE(extraUi, c.maxExtraUiShare);
    flooders.clear();
    viewers.clear();
    EXPECT_TRUE(server.Close()) << "the server did not end when its window closed";
}

// Lines of the log the server wrote when it closed.
QStringList LogLines(const lumora::test::TScreenServerProcess& server)
{
    return QString::fromStdString(lumora::test::ReadWholeFile(server.LogFile())).split(QRegularExpression(QStringLiteral("\\r?\\n")));
}

// A newcomer that connects again until it is served (the server closes a
// connection it has no place for at once); false when the time-out passes.
bool ServedWithin(std::uint16_t port, std::chrono::seconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        RawSocket viewer(port);
        viewer.Send(lumora::packet::KindData);
        if (viewer.ReadReply(10s))
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// The whole server on a port of its own, not streaming.
class PlacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lumora::test::HaveDesktopTools())
            GTEST_SKIP() << "needs the test X server and xdotool";
        server = std::make_unique<lumora::test::TScreenServerProcess>(dir, port);
        ASSERT_FALSE(server->Window().isEmpty()) << server->Output();
    }
    TempDir dir;
    const int port = lumora::test::FreePort();
    const std::uint16_t p = static_cast<std::uint16_t>(port);
    std::unique_ptr<lumora::test::TScreenServerProcess> server;
};

// Connections the server holds open on its port (its end established).
int OpenConnections(int port)
{
    const QString filter = QStringLiteral("( sport = :%1 )").arg(port);
    const QString lines = lumora::test::RunTool(
        QStringLiteral("ss"), {QStringLiteral("-Htn"), QStringLiteral("state"), QStringLiteral("established"), filter});
    return lines.isEmpty() ? 0 : int(lines.count(QLatin1Char('\n'))) + 1;
}

// Thirty clients send requests of an unknown kind as fast as the server takes
// them until the socket buffers are full, and leave. Nothing answers such a
// request, so only the end of its backlog shows that its peer has gone: the
// server reads it at once, a newcomer is served, and the server closes its end
// of every one of them. (That the log tells each disconnection, the network
// window's own tests show: the lines of the last 50 ms before the window
// closes may not reach the file.)
TEST_F(PlacesTest, ThirtyPeersThatLeftUnknownKindsQueuedFreeTheirPlaces)
{
    std::vector<std::thread> peers;
    std::atomic<std::size_t> sent{0};
    for (int i = 0; i < 30; ++i)
        peers.emplace_back([&] { sent += lumora::test::FloodUntilFullAndClose(p, 0x7f); });
    for (auto& t : peers)
        t.join();
    const auto left = Clock::now();
    EXPECT_TRUE(ServedWithin(p, 30s)) << "no place came free";
    const double served = std::chrono::duration<double>(Clock::now() - left).count();
    EXPECT_TRUE(lumora::test::WaitUntil([&] { return OpenConnections(port) == 0; }, 30s)) << OpenConnections(port);
    std::printf("%zu MB queued; a newcomer served %.1f s and every peer's end closed %.1f s after they left\n",
                sent.load() >> 20, served, std::chrono::duration<double>(Clock::now() - left).count());
    EXPECT_TRUE(server->Close());
}

// Thirty clients flood the server with format requests and go on: a newcomer
// gets the place of the one held to its budget longest, within seconds, and the
// log names each of them as held to its budget.
TEST_F(PlacesTest, ANewcomerGetsThePlaceOfOneOfThirtyLiveFlooders)
{
    std::atomic<bool> flooding{true};
    std::vector<std::unique_ptr<Flooder>> flooders;
    for (int i = 0; i < 30; ++i)
        flooders.push_back(std::make_unique<Flooder>(p, lumora::packet::KindFormat, flooding));
    const auto start = Clock::now();
    EXPECT_TRUE(ServedWithin(p, 60s)) << "the newcomer never got a place";
    std::printf("a newcomer served %.1f s after thirty flooders came\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    flooders.clear();
    ASSERT_TRUE(server->Close());
    const QStringList log = LogLines(*server);
    // Named long before the window closed.
    EXPECT_GE(log.filter(QStringLiteral(" Held to its request budget: \"127.0.0.1\" 127.0.0.1:")).size(), 30)
        << log.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloodTest,
    ::testing::Values(FloodCase{"OneFormatFlooder", 1, lumora::packet::KindFormat, 4, 0.9, 0.20},
                      FloodCase{"FormatFlooders25", 25, lumora::packet::KindFormat, 5, 0.8, 0.20},
                      FloodCase{"PollFlooders29", 29, lumora::packet::KindData, 1, 0.9, 0.20},
                      FloodCase{"UnknownKindFlooders25", 25, 0x7f, 5, 0.8, 0.20}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

} // namespace
