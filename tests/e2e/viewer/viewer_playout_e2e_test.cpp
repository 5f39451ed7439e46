// The server and viewer programs with the test sound server: a tone that steps
// every second plays into what the server captures; the viewer, behind a proxy
// that holds each sound reply up to 135 ms, plays into a sink of its own. Both
// are recorded; each step found in both gives the delay.
// The viewer is stopped for 3 s, then disconnected and connected again.
//
// Timing is what is measured: under the sanitizers the viewer runs several
// times slower and the spacing is no longer the one under test, so this runs in
// the release build only.
#include "common/Protocol.h"
#include "support/PrivateDesktop.h"
#include "support/RawSocket.h"
#include "support/ServerProcess.h"
#include "support/SoundServer.h"
#include "support/SoundTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using lumora::test::RunTool;
using lumora::test::TempDir;
using lumora::test::WaitUntil;

namespace {

using Clock = std::chrono::steady_clock;

bool Sanitized()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// Reads exactly n bytes unless stop is set or the peer goes.
bool ReadAll(int fd, std::uint8_t* p, std::size_t n, const std::atomic<bool>& stop)
{
    while (n > 0) {
        pollfd pfd {fd, POLLIN, 0};
        if (stop)
            return false;
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// Passes requests on at once and holds each sound reply a random 0 to 135 ms
// past its arrival, in order, as a busy machine or network does: the server's
// 1/8 s blocks then come 0 to 260 ms apart, but on average as often as the
// server makes them, so no block is later than the largest hold.
constexpr int kJitterMs = 135;

class JitterProxy {
public:
    explicit JitterProxy(std::uint16_t serverPort) : serverPort_(serverPort)
    {
        listen_ = lumora::test::BindLoopback(4);
        accepter_ = std::thread([this] { Accept(); });
    }
    ~JitterProxy()
    {
        stop_ = true;
        accepter_.join();
        for (auto& t : workers_)
            t.join();
        ::close(listen_.fd);
    }
    std::uint16_t Port() const { return listen_.port; }
    int Connections() const { return connections_; }

private:
    void Accept()
    {
        while (!stop_) {
            pollfd pfd {listen_.fd, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            const int viewer = ::accept(listen_.fd, nullptr, nullptr);
            if (viewer < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons(serverPort_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(viewer);
                ::close(server);
                continue;
            }
            ++connections_;
            workers_.emplace_back([this, viewer, server] { Relay(viewer, server); });
        }
    }

    void Relay(int viewer, int server)
    {
        std::atomic<bool> done {false};
        std::thread up([&] {
            std::uint8_t b[4096];
            while (!stop_ && !done) {
                pollfd pfd {viewer, POLLIN, 0};
                if (::poll(&pfd, 1, 100) <= 0)
                    continue;
                const ssize_t r = ::read(viewer, b, sizeof b);
                if (r <= 0 || !WriteAll(server, b, std::size_t(r)))
                    break;
            }
            done = true;
        });
        std::mt19937 rng(std::random_device {}());
        std::uniform_int_distribution<int> extra(0, kJitterMs);
        std::vector<std::uint8_t> payload;
        while (!stop_ && !done) {
            std::uint8_t head[lumora::TPacketHeader::WireSize];
            if (!ReadAll(server, head, sizeof head, stop_))
                break;
            const auto arrived = Clock::now();
            const auto h = lumora::TPacketHeader::Decode(head);
            payload.resize(h.Size);
            if (!ReadAll(server, payload.data(), payload.size(), stop_))
                break;
            if (h.Kind == lumora::packet::KindData && h.SubKind == lumora::packet::SubKindSound)
                std::this_thread::sleep_until(arrived + std::chrono::milliseconds(extra(rng)));
            if (!WriteAll(viewer, head, sizeof head) || !WriteAll(viewer, payload.data(), payload.size()))
                break;
        }
        done = true;
        up.join();
        ::close(viewer);
        ::close(server);
    }

    std::uint16_t serverPort_;
    lumora::test::LoopbackSocket listen_;
    std::atomic<bool> stop_ {false};
    std::atomic<int> connections_ {0};
    std::thread accepter_;
    std::vector<std::thread> workers_;
};

constexpr int kRate = 44100;
constexpr int kHop = kRate / 100;  // 10 ms

// Per 10 ms: which of the ten step frequencies sounds (-1 for silence).
std::vector<int> Tones(const std::vector<std::int16_t>& pcm, double base, double step)
{
    std::vector<int> tones;
    const int window = 2 * kHop;
    for (std::size_t at = 0; at + window <= pcm.size(); at += kHop) {
        double total = 0;
        for (int i = 0; i < window; ++i)
            total += double(pcm[at + i]) * pcm[at + i];
        int best = -1;
        double bestPower = total * window * 0.1;  // a tenth of the energy at least
        for (int k = 0; k < 10; ++k) {
            const double power = lumora::test::TonePower(&pcm[at], window, base + step * k, kRate);
            if (power > bestPower) {
                bestPower = power;
                best = k;
            }
        }
        tones.push_back(best);
    }
    return tones;
}

struct Step {
    double at;  // s from the start of its recording
    int tone;
};

// Where the tone changes and then holds for 50 ms (a tone that comes back
// after silence has not changed).
std::vector<Step> Steps(const std::vector<int>& tones)
{
    std::vector<Step> steps;
    int last = -1;
    for (std::size_t i = 1; i + 5 < tones.size(); ++i) {
        if (tones[i] < 0 || tones[i] == last)
            continue;
        if (std::all_of(tones.begin() + std::ptrdiff_t(i), tones.begin() + std::ptrdiff_t(i + 5),
                        [&](int t) { return t == tones[i]; })) {
            steps.push_back({double(i) * kHop / kRate, tones[i]});
            last = tones[i];
        }
    }
    return steps;
}

// The delay of each step heard, at the time it was heard.
std::vector<Step> Delays(const std::vector<Step>& source, const std::vector<Step>& heard)
{
    std::vector<Step> delays;  // at: when heard; tone: delay in ms
    for (const Step& h : heard) {
        const Step* match = nullptr;
        for (const Step& s : source)
            if (s.tone == h.tone && s.at <= h.at)
                match = &s;
        if (match != nullptr)
            delays.push_back({h.at, int(std::lround((h.at - match->at) * 1000))});
    }
    return delays;
}

// Silent runs of 10 ms or more between from and to (s); where they begin is
// appended to where.
int Holes(const std::vector<std::int16_t>& pcm, double from, double to, std::string* where = nullptr)
{
    int holes = 0;
    int run = 0;
    const std::size_t end = std::min(pcm.size(), std::size_t(to * kRate));
    for (std::size_t i = std::size_t(from * kRate); i < end; ++i) {
        if (std::abs(pcm[i]) < 64) {
            if (++run == kHop) {
                ++holes;
                if (where != nullptr)
                    *where += std::to_string(double(i + 1 - kHop) / kRate).substr(0, 5) + "s ";
            }
        } else {
            run = 0;
        }
    }
    return holes;
}

std::string Describe(const std::vector<Step>& delays)
{
    std::string s;
    for (const Step& d : delays)
        s += std::to_string(int(d.at * 10) / 10.0).substr(0, 5) + "s:" + std::to_string(d.tone) + "ms ";
    return s;
}

class ViewerProcess {
public:
    ViewerProcess(const TempDir& dir, const std::string& sink)
        : env_(WithSink(sink)), run_(desk_, "LumoraClient", dir.File("playout-" + std::to_string(::getpid()) + ".ini"), &env_)
    {
    }
    ~ViewerProcess() { Signal(SIGCONT); } // the run ends the program
    const QString& Window() const { return run_.Window(); }

    // Types the host into the host box (it has the focus) and clicks the connect
    // button (the box would take Ctrl+C as text).
    void Connect(int port)
    {
        Keys({QStringLiteral("ctrl+a")});
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("127.0.0.1:%1").arg(port)});
        Toggle();
    }
    // The connect button is the first on the tool bar.
    void Toggle()
    {
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), Window()});
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), Window(),
                                            QStringLiteral("35"), QStringLiteral("15"), QStringLiteral("click"),
                                            QStringLiteral("1")});
    }
    void Signal(int sig) { ::kill(pid_t(run_.ProcessId()), sig); }

private:
    // The display's environment, with the viewer's own sink (desk_ is made before env_).
    QProcessEnvironment WithSink(const std::string& sink) const
    {
        QProcessEnvironment env = desk_.Environment();
        env.insert(QStringLiteral("PULSE_SINK"), QString::fromStdString(sink));
        return env;
    }

    void Keys(QStringList keys)
    {
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), Window()});
        keys.prepend(QStringLiteral("--clearmodifiers"));
        keys.prepend(QStringLiteral("key"));
        RunTool(QStringLiteral("xdotool"), keys);
    }

    const lumora::test::TPrivateDesktop desk_ {lumora::test::TCurrentDisplay {}};
    const QProcessEnvironment env_;
    lumora::test::TProgramRun run_;
};

} // namespace

TEST(ViewerPlayoutE2eTest, SoundStaysWholeAndItsDelayBoundedThroughJitterStopsAndReconnects)
{
    SKIP_IF_PROGRAMS_UNSUPPORTED();
    REQUIRE_SOUND_SERVER();
    if (Sanitized())
        GTEST_SKIP() << "measures timing: release build only";
    if (!lumora::test::HaveDesktopTools())
        GTEST_SKIP() << "needs the test X server and xdotool";
    constexpr double base = 500, step = 100;
    lumora::test::TToneSource tone(base, 22050, step);
    ASSERT_TRUE(tone.Ok()) << tone.Error();
    lumora::test::TNullSink viewerSink(kRate);
    ASSERT_TRUE(viewerSink.Ok());

    TempDir dir;
    const int port = lumora::test::FreePort();
    lumora::test::TScreenServerProcess server(dir, port, tone.SourceName());
    ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
    server.StartStream();
    JitterProxy proxy {static_cast<std::uint16_t>(port)};
    ViewerProcess viewer(dir, viewerSink.Name());
    ASSERT_FALSE(viewer.Window().isEmpty());

    lumora::test::TSourceRecorder source(tone.SourceName(), kRate);
    lumora::test::TSourceRecorder heard(viewerSink.MonitorName(), kRate);
    ASSERT_TRUE(source.Ok() && heard.Ok());
    const auto t0 = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    viewer.Connect(proxy.Port());
    ASSERT_TRUE(WaitUntil([&] { return proxy.Connections() == 1; }, 10s));
    const double connectedAt = since();

    // Steady play with jittery arrivals, then the viewer stopped for 3 s.
    WaitUntil([] { return false; }, 24s);
    const double stoppedAt = since();
    viewer.Signal(SIGSTOP);
    WaitUntil([] { return false; }, 3s);  // the recorders are read meanwhile
    viewer.Signal(SIGCONT);
    const double wentOnAt = since();
    WaitUntil([] { return false; }, 8s);

    // Disconnected and connected again.
    viewer.Toggle();
    WaitUntil([] { return false; }, 1s);
    // Unchecked during a poll, the poll reports "Not connected." in a box: OK it.
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    WaitUntil([] { return false; }, 300ms);
    viewer.Toggle();
    ASSERT_TRUE(WaitUntil([&] { return proxy.Connections() == 2; }, 10s));
    const double connectedAgainAt = since();
    WaitUntil([] { return false; }, 8s);
    source.Collect();
    heard.Collect();
    const double collectedAt = since();

    const auto sourcePcm = source.Samples();
    const auto heardPcm = heard.Samples();
    // The recording of the sink began some time after t0: the moments of the
    // test are moved onto its time line.
    const double lag = collectedAt - double(heardPcm.size()) / kRate;
    // Where it is unsure by the recorder's own buffering, the steady part ends
    // half a second early: the stop's silence is not a hole.
    const double steadyFrom = connectedAt - lag + 6;
    const double stopAt = stoppedAt - lag;
    const double steadyTo = stopAt - 0.5;
    const double resumedAt = wentOnAt - lag;
    const double reconnectedAt = connectedAgainAt - lag;
    const auto delays = Delays(Steps(Tones(sourcePcm, base, step)), Steps(Tones(heardPcm, base, step)));
    const std::string all = Describe(delays);
    std::printf("delays: %s\nstopped %.1f s, resumed %.1f s, reconnected %.1f s (recording lag %.2f s)\n", all.c_str(),
                stopAt, resumedAt, reconnectedAt, lag);
    ASSERT_GE(delays.size(), 30u) << all;

    // Capture to ear is the server's 1/8 s block, the jitter the buffer keeps
    // (the proxy's hold plus the loop's own wait before it reads a reply) and
    // the sound server's latency: 0.35 to 0.43 s here. The bounds leave room
    // for this machine's load, which now and then stalls the programs beyond
    // the proxy's hold (a hole or two while the jitter is first learnt, a
    // slower catch-up after the stop); they still fail a delay that grows, the
    // seconds a stall used to leave behind and a hole at every late block.
    // The steady part: from 6 s after connecting until the stop.
    int steadyMax = 0;
    for (const Step& d : delays)
        if (d.at >= steadyFrom && d.at < steadyTo)
            steadyMax = std::max(steadyMax, d.tone);
    std::string holesAt;
    const int holes = Holes(heardPcm, steadyFrom, steadyTo, &holesAt);
    std::printf("steady: %d holes (%s), at most %d ms; source holes %d\n", holes, holesAt.c_str(), steadyMax,
                Holes(sourcePcm, steadyFrom, steadyTo));
    EXPECT_LE(holes, Holes(sourcePcm, steadyFrom, steadyTo) + 3);
    EXPECT_LE(steadyMax, 500) << all;

    // Within 4 s of going on after the stop, the delay is back where it was.
    // (Usually within 3 s; under load the punctual reply that shows how much of
    // the stall's sound is left can come a second later.)
    int afterStop = -1;
    for (const Step& d : delays)
        if (d.at >= resumedAt + 4 && d.at < resumedAt + 8)
            afterStop = std::max(afterStop, d.tone);
    std::printf("after the stop: at most %d ms\n", afterStop);
    EXPECT_GE(afterStop, 0) << all;
    EXPECT_LT(afterStop, 750) << all;

    int afterReconnect = -1;
    for (const Step& d : delays)
        if (d.at >= reconnectedAt + 3)
            afterReconnect = std::max(afterReconnect, d.tone);
    std::printf("after reconnecting: at most %d ms\n", afterReconnect);
    EXPECT_GE(afterReconnect, 0) << all;
    EXPECT_LT(afterReconnect, 500) << all;

    EXPECT_TRUE(server.Close());
}
