// The server and viewer programs with the test sound server: a tone that steps
// every second plays into what the server captures; the viewer, behind a proxy
// that holds each sound reply up to 135 ms, plays into a sink of its own. Both
// are recorded; each step found in both gives the delay, and every 10 ms of a
// tone heard a bound of how late it plays. Both recordings and the test's own
// moments are placed on the steady clock by when their sound arrived.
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
    // Connections still relayed.
    int Open() const { return open_; }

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
            ++open_;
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
            // Ends when the viewer goes, too: the server sends nothing unasked.
            if (!ReadAll(server, head, sizeof head, done))
                break;
            const auto arrived = Clock::now();
            const auto h = lumora::TPacketHeader::Decode(head);
            payload.resize(h.Size);
            if (!ReadAll(server, payload.data(), payload.size(), done))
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
        --open_;
    }

    std::uint16_t serverPort_;
    lumora::test::LoopbackSocket listen_;
    std::atomic<bool> stop_ {false};
    std::atomic<int> connections_ {0};
    std::atomic<int> open_ {0};
    std::thread accepter_;
    std::vector<std::thread> workers_;
};

// Capture to ear in steady play: the server's 1/8 s block, the 135 ms jitter
// with the buffer's margin, the output's own latency: 0.38 to 0.49 s measured,
// the upper end with the machine loaded. A viewer that keeps no jitter shows
// holes instead; one that lets the delay grow (an output clock 1 % slow, no
// sound ever dropped) passes this within the steady part, and the rise below.
constexpr int kSteadyMaxMs = 520;
// How far the delay may move once the jitter has been learnt: the target follows
// the jitter seen, some 40 ms here and up to 90 ms when the machine's load adds
// its own; a 1 % slow output adds 10 ms a second, 120 to 130 ms over the part.
constexpr int kSteadyRiseMs = 100;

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
    double at;  // s on the test's clock
    int tone;
};

// Where the tone changes and then holds for 50 ms (a tone that comes back
// after silence has not changed); start: where the recording's first sample
// lies on the test's clock.
std::vector<Step> Steps(const std::vector<int>& tones, double start)
{
    std::vector<Step> steps;
    int last = -1;
    for (std::size_t i = 1; i + 5 < tones.size(); ++i) {
        if (tones[i] < 0 || tones[i] == last)
            continue;
        if (std::all_of(tones.begin() + std::ptrdiff_t(i), tones.begin() + std::ptrdiff_t(i + 5),
                        [&](int t) { return t == tones[i]; })) {
            steps.push_back({start + double(i) * kHop / kRate, tones[i]});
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

// The latest any sound heard from `from` until `to` was played, in ms: for every run of
// 50 ms or more of one tone heard, how long before it the source last sounded
// that tone (a lower bound of its delay, and the delay itself where the sound
// runs on). Steps alone would miss late sound that resumes mid-tone.
int LatestSound(const std::vector<int>& source, double sourceStart, const std::vector<int>& heard, double heardStart,
                double from, double to, double* worstAt)
{
    const double hop = double(kHop) / kRate;
    int worst = -1;
    for (std::size_t i = 0; i + 5 <= heard.size(); ++i) {
        const double at = heardStart + double(i) * hop;
        const int tone = heard[i];
        if (at < from || at >= to || tone < 0
            || !std::all_of(heard.begin() + std::ptrdiff_t(i), heard.begin() + std::ptrdiff_t(i + 5),
                            [&](int t) { return t == tone; }))
            continue;
        double last = -1e9;
        for (std::size_t j = 0; j < source.size() && sourceStart + double(j) * hop <= at; ++j)
            if (source[j] == tone)
                last = sourceStart + double(j) * hop;
        const int late = int(std::lround((at - last) * 1000));
        if (late > worst) {
            worst = late;
            *worstAt = at;
        }
    }
    return worst;
}

// Silent runs of 10 ms or more between from and to (s on the test's clock, the
// recording's first sample at start); where they begin is appended to where.
int Holes(const std::vector<std::int16_t>& pcm, double start, double from, double to, std::string* where = nullptr)
{
    int holes = 0;
    int run = 0;
    const auto index = [&](double t) { return std::size_t(std::max(0.0, (t - start) * kRate)); };
    const std::size_t end = std::min(pcm.size(), index(to));
    for (std::size_t i = index(from); i < end; ++i) {
        if (std::abs(pcm[i]) < 64) {
            if (++run == kHop) {
                ++holes;
                if (where != nullptr)
                    *where += std::to_string(start + double(i + 1 - kHop) / kRate).substr(0, 5) + "s ";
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

    // A box of the viewer on screen (a visible dialog window of its own), or empty.
    QString Box() const
    {
        const QStringList ids = desk_.Tool(QStringLiteral("xdotool"),
                                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                            QString::number(run_.ProcessId())})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : ids)
            if (id != Window()
                && desk_.Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_TYPE")})
                       .contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")))
                return id;
        return {};
    }
    // OKs a box: its button has the focus once the box has it.
    void Dismiss(const QString& box)
    {
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    }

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
    const lumora::test::TRaisedPriority priority;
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

    // Both sinks render at the recorders' low latency before anything is measured.
    lumora::test::TSourceRecorder source(tone.SourceName(), kRate);
    lumora::test::TSourceRecorder heard(viewerSink.MonitorName(), kRate);
    ASSERT_TRUE(source.Ok() && heard.Ok());
    ASSERT_TRUE(source.WaitFlowing() && heard.WaitFlowing());
    const auto t0 = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    viewer.Connect(proxy.Port());
    ASSERT_TRUE(WaitUntil([&] { return proxy.Connections() == 1; }, 10s));
    const double connectedAt = since();

    // Steady play with jittery arrivals, then the viewer stopped for 3 s.
    // (These waits run the test's event loop, which times the recorders' reads.)
    WaitUntil([] { return false; }, 24s);
    const double stoppedAt = since();
    viewer.Signal(SIGSTOP);
    WaitUntil([] { return false; }, 3s);
    viewer.Signal(SIGCONT);
    const double wentOnAt = since();
    WaitUntil([] { return false; }, 8s);

    // Disconnected and connected again. Unchecked during a poll, the poll
    // reports "Not connected." in a box, which takes the next click: each
    // attempt ends connected or with a box on screen, which is OKed first.
    const double disconnectedAt = since();
    viewer.Toggle();
    ASSERT_TRUE(WaitUntil([&] { return proxy.Open() == 0; }, 10s));
    for (int attempt = 0; attempt < 3 && proxy.Connections() < 2; ++attempt) {
        QString box = viewer.Box();
        if (!box.isEmpty()) {
            viewer.Dismiss(box);
            ASSERT_TRUE(WaitUntil([&] { return viewer.Box().isEmpty(); }, 10s))
                << lumora::test::RunProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), box}).toStdString();
        }
        viewer.Toggle();
        WaitUntil([&] { return proxy.Connections() == 2 || !(box = viewer.Box()).isEmpty(); }, 20s);
    }
    ASSERT_EQ(proxy.Connections(), 2);
    const double connectedAgainAt = since();
    WaitUntil([] { return false; }, 8s);
    source.Collect();
    heard.Collect();

    // Every moment on the test's clock: each recording where its sound arrived.
    const auto sourcePcm = source.Samples();
    const auto heardPcm = heard.Samples();
    const double sourceStart = source.StartAfter(t0);
    const double heardStart = heard.StartAfter(t0);
    const auto sourceTones = Tones(sourcePcm, base, step);
    const auto heardTones = Tones(heardPcm, base, step);
    // The steady part ends half a second before the stop, whose silence is not a hole.
    const double steadyFrom = connectedAt + 6;
    const double steadyTo = stoppedAt - 0.5;
    const auto delays = Delays(Steps(sourceTones, sourceStart), Steps(heardTones, heardStart));
    const std::string all = Describe(delays);
    std::printf("delays: %s\nrecordings start at %.3f s (source) and %.3f s (heard); connected %.1f s, stopped %.1f s, "
                "resumed %.1f s, reconnected %.1f s\n",
                all.c_str(), sourceStart, heardStart, connectedAt, stoppedAt, wentOnAt, connectedAgainAt);
    ASSERT_GE(delays.size(), 30u) << all;

    // Capture to ear is the server's 1/8 s block, the jitter the buffer keeps
    // (the proxy's hold plus the loop's own wait before it reads a reply) and
    // the sound server's latency. The steady part: from 6 s after connecting
    // until the stop, whole and no later than the jitter asks.
    int steadyMax = 0;
    int learntLow = 1 << 30, learntHigh = 0;
    for (const Step& d : delays) {
        if (d.at >= steadyFrom && d.at < steadyTo)
            steadyMax = std::max(steadyMax, d.tone);
        if (d.at >= connectedAt + 10 && d.at < steadyTo) {
            learntLow = std::min(learntLow, d.tone);
            learntHigh = std::max(learntHigh, d.tone);
        }
    }
    std::string holesAt;
    const int holes = Holes(heardPcm, heardStart, steadyFrom, steadyTo, &holesAt);
    const int sourceHoles = Holes(sourcePcm, sourceStart, steadyFrom, steadyTo);
    std::printf("steady: %d holes (%s), at most %d ms, from 10 s on %d to %d ms; source holes %d\n", holes, holesAt.c_str(), steadyMax, learntLow, learntHigh,
                sourceHoles);
    // Load now and then stalls the programs beyond the proxy's hold: a hole or
    // two, where a viewer that does not keep the jitter has one at every late block.
    EXPECT_LE(holes, sourceHoles + 3) << holesAt;
    EXPECT_LE(steadyMax, kSteadyMaxMs) << all;
    EXPECT_LE(learntHigh - learntLow, kSteadyRiseMs) << all;

    // From 1 s after going on after the stop, no sound plays more than half a
    // second late, and from 3 s on the delay is back where it was.
    double lateAt = 0;
    const int afterStop = LatestSound(sourceTones, sourceStart, heardTones, heardStart, wentOnAt + 1, disconnectedAt,
                                      &lateAt);
    int settled = -1;
    for (const Step& d : delays)
        if (d.at >= wentOnAt + 3 && d.at < connectedAgainAt - 1.5)
            settled = std::max(settled, d.tone);
    std::printf("after the stop: from 1 s on sound at most %d ms late (at %.2f s); from 3 s on, delay at most %d ms\n", afterStop,
                lateAt, settled);
    EXPECT_GE(afterStop, 0) << all;
    EXPECT_LE(afterStop, 500) << all;
    EXPECT_GE(settled, 0) << all;
    EXPECT_LE(settled, kSteadyMaxMs) << all;

    int afterReconnect = -1;
    for (const Step& d : delays)
        if (d.at >= connectedAgainAt + 3)
            afterReconnect = std::max(afterReconnect, d.tone);
    // A new connection learns the jitter afresh, from replies that may be late.
    std::printf("after reconnecting: at most %d ms\n", afterReconnect);
    EXPECT_GE(afterReconnect, 0) << all;
    EXPECT_LE(afterReconnect, kSteadyMaxMs) << all;

    EXPECT_TRUE(server.Close());
}
