// The viewer's sound road: 60 s of the server's 1/8 s blocks arriving with the
// spacings of a busy machine (0 to 260 ms around 125 ms, one 3 s stall), played through the
// playout buffer and, beside it, fed bare to a device that plays silence when it
// runs dry. Reports the delay from capture to the ear (also the largest after
// the stall), the holes and the sound dropped. Then the largest sound reply a
// format allows: the time the interface is blocked and the memory it costs.
#include "BenchMain.h"
#include "client/PlayoutBuffer.h"
#include "client/ViewerSound.h"
#include "server/CommonU.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr std::int64_t kTickUs = 5000;
constexpr std::uint64_t kTickFrames = kRate * kTickUs / 1000000;
constexpr std::uint64_t kBlock = kRate / 8;
constexpr std::int64_t kRunUs = 60'000'000;
constexpr std::int64_t kStallFromUs = 30'000'000;  // the viewer is stopped for 3 s
constexpr std::int64_t kStallToUs = 33'000'000;

// The replies as they reach the viewer: the server makes a 1/8 s block every
// 125 ms, and each block is held a random 0 to 135 ms on its way (order kept),
// as a busy machine does: spacings of 0 to 260 ms around the server's own
// period. The viewer is stopped for 3 s at 30 s: it first reads the reply that
// was on its way at the stop, then a poll later what came meanwhile at once.
struct Arrival {
    std::int64_t at;      // us
    std::uint64_t made;   // frames the server had made up to this reply
};

std::vector<Arrival> Arrivals()
{
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> hold(0, 135);
    std::vector<Arrival> replies;
    for (std::uint64_t k = 1;; ++k) {
        std::int64_t at = std::int64_t(k) * 125'000 + std::int64_t(hold(rng)) * 1000;
        if (at >= kStallFromUs && at < kStallToUs)
            at = !replies.empty() && replies.back().at < kStallFromUs ? kStallToUs : kStallToUs + 125'000;
        if (!replies.empty())
            at = std::max(at, replies.back().at);
        if (at >= kRunUs)
            break;
        if (!replies.empty() && replies.back().at == at)
            replies.back().made = k * kBlock;
        else
            replies.push_back({at, k * kBlock});
    }
    return replies;
}

// Hands over the replies that have arrived by a tick, one at a time: each with
// the capture indices [from, to) of the frames it carries.
class Feed {
public:
    template <class Deliver>
    void ArrivedBy(std::int64_t now, Deliver&& deliver)
    {
        for (; next_ < arrivals_.size() && arrivals_[next_].at <= now; ++next_) {
            deliver(sent_, arrivals_[next_].made);
            sent_ = arrivals_[next_].made;
        }
    }

private:
    const std::vector<Arrival> arrivals_ = Arrivals();
    std::size_t next_ = 0;
    std::uint64_t sent_ = 0;
};

struct Figures {
    std::vector<double> delays;   // ms from capture to the ear, per tick of sound
    int holes = 0;                // silent runs of 10 ms or more once sound began
    int stallHoles = 0;           // the same, begun while the viewer was stopped (not in holes)
    double afterStallMs = 0;      // the largest delay of any sound heard after the stop
    int targetMs = 0;             // the buffer's target and steered delay at the end
    int steeredMs = 0;
    double droppedMs = 0;
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// The device: plays frames in real time; each frame is its capture index.
struct Device {
    std::deque<std::uint64_t> frames;
    std::uint64_t Queued() const { return frames.size(); }
};

// Plays one tick; records the delay of what was heard and the silent runs.
void PlayTick(Device& d, std::int64_t now, bool& begun, int& silentTicks, Figures& f)
{
    if (d.frames.size() >= kTickFrames) {
        const std::uint64_t first = d.frames.front();
        f.delays.push_back(double(now) / 1000.0 - double(first) * 1000.0 / kRate);
        if (now >= kStallToUs)
            f.afterStallMs = std::max(f.afterStallMs, f.delays.back());
        d.frames.erase(d.frames.begin(), d.frames.begin() + std::ptrdiff_t(kTickFrames));
        // The viewer's own stop is silent however it plays: counted apart.
        const std::int64_t began = now - silentTicks * kTickUs;
        if (silentTicks * kTickUs >= 10000)
            ++(began >= kStallFromUs && began <= kStallToUs ? f.stallHoles : f.holes);
        silentTicks = 0;
        begun = true;
    } else {
        d.frames.clear();
        if (begun)
            ++silentTicks;
    }
}

Figures RunBuffered()
{
    lumora::TPlayoutBuffer buffer;
    Device device;
    Figures f;
    Feed feed;
    bool begun = false;
    int silent = 0;
    std::vector<std::int16_t> reply;
    std::deque<std::uint64_t> index;   // capture index of each frame waiting in the buffer, by order
    std::uint64_t droppedSeen = 0;
    for (std::int64_t now = 0; now < kRunUs; now += kTickUs) {
        const auto delay = [&] { return lumora::TDeviceDelay {std::uint32_t(device.Queued()), std::uint32_t(device.Queued())}; };
        feed.ArrivedBy(now, [&](std::uint64_t from, std::uint64_t to) {
            reply.assign(to - from, 0);
            buffer.Push(reply.data(), reply.size(), now, delay());
            for (std::uint64_t i = from; i < to; ++i)
                index.push_back(i);
        });
        // What the buffer dropped went from the oldest waiting frames.
        while (droppedSeen < buffer.DroppedFrames() && !index.empty()) {
            index.pop_front();
            ++droppedSeen;
        }
        for (auto piece = buffer.Take(now, delay()); !piece.empty(); piece = buffer.Take(now, delay())) {
            for (std::size_t i = 0; i < piece.size() && !index.empty(); ++i) {
                device.frames.push_back(index.front());
                index.pop_front();
            }
        }
        PlayTick(device, now, begun, silent, f);
    }
    f.droppedMs = double(buffer.DroppedFrames()) * 1000.0 / kRate;
    f.targetMs = buffer.TargetMs();
    f.steeredMs = buffer.DelayMs();
    return f;
}

// Without a buffer: each reply goes straight to the device, which plays 60 ms
// of silence ahead whenever it runs dry; later sound waits behind it.
Figures RunBare()
{
    Device device;
    Figures f;
    Feed feed;
    bool begun = false;
    int silent = 0;
    int silenceAhead = 0;   // ticks of silence the device still plays before queued sound
    for (std::int64_t now = 0; now < kRunUs; now += kTickUs) {
        feed.ArrivedBy(now, [&](std::uint64_t from, std::uint64_t to) {
            for (std::uint64_t i = from; i < to; ++i)
                device.frames.push_back(i);
        });
        if (silenceAhead > 0) {
            --silenceAhead;
            if (begun)
                ++silent;
            continue;
        }
        if (device.frames.size() < kTickFrames && begun)
            silenceAhead = 12;
        PlayTick(device, now, begun, silent, f);
    }
    return f;
}

void Report(benchmark::State& state, const Figures& f)
{
    state.counters["delay_p50_ms"] = Percentile(f.delays, 0.50);
    state.counters["delay_p99_ms"] = Percentile(f.delays, 0.99);
    state.counters["delay_end_ms"] = f.delays.empty() ? 0 : f.delays.back();
    state.counters["holes"] = f.holes;
    state.counters["stall_holes"] = f.stallHoles;
    state.counters["after_stall_max_ms"] = f.afterStallMs;
    state.counters["dropped_ms"] = f.droppedMs;
    if (f.targetMs > 0) {
        state.counters["target_ms"] = f.targetMs;
        state.counters["steered_ms"] = f.steeredMs;
    }
}

// One 60 s run of the given feed, reported with the figures above.
void BM_Feed60s(benchmark::State& state, Figures (*run)())
{
    Figures f;
    for (auto _ : state)
        f = run();
    Report(state, f);
}
BENCHMARK_CAPTURE(BM_Feed60s, PlayoutBuffer, RunBuffered)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Feed60s, BareFeed, RunBare)->Unit(benchmark::kMillisecond)->Iterations(1);

long PeakRssKiB()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A hostile server's format claims 512 KiB a second of GSM, so the reply
// bound is the absolute one; the reply is random bytes. Converted as one poll
// would: the time is how long the interface is blocked.
void BM_LargestSoundReply(benchmark::State& state)
{
    if (std::getenv("PULSE_SERVER") == nullptr) {
        state.SkipWithError("needs the test sound server (scripts/bench starts it)");
        return;
    }
    lumora::TFormatBuffer format = lumora::DefaultFormatReply();
    const std::uint32_t avg = 512 * 1024;
    for (int i = 0; i < 4; ++i)
        format[8 + i] = std::uint8_t(avg >> (8 * i));
    TDeviceSound sound;
    sound.Start(format.data(), format.size());
    std::vector<std::uint8_t> reply(sound.MaxPlaySize());
    std::mt19937 rng(17);
    for (auto& b : reply)
        b = std::uint8_t(rng());
    const long before = PeakRssKiB();
    double longest = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sound.Play(reply.data(), reply.size());
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["reply_bytes"] = double(reply.size());
    state.counters["longest_block_ms"] = longest;
    state.counters["peak_rss_growth_KiB"] = double(PeakRssKiB() - before);
}
BENCHMARK(BM_LargestSoundReply)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    return lumora::bench::RunBenchmarks(argc, argv);
}
