// The playout buffer on a scripted clock: a server that makes 1/8 s blocks,
// replies that arrive when the script says, and a device that plays in real time.
#include "client/PlayoutBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

using lumora::TDeviceDelay;
using lumora::TPlayoutBuffer;

namespace {

constexpr int kRate = 44100;
constexpr std::int64_t kTickUs = 5000;
constexpr std::size_t kBlock = kRate / 8;

// The scripted world, advanced in 5 ms ticks.
class Script {
public:
    explicit Script(TPlayoutBuffer& b) : b_(b) {}

    std::int64_t now = 0;
    std::uint64_t made = 0;        // frames the server has captured
    std::uint64_t sent = 0;        // frames sent to the viewer
    std::uint64_t deviceQueued = 0;
    int holeTicks = 0;             // ticks the device had no sound once playing began
    bool begun = false;
    std::vector<std::int16_t> heard;  // what the device played, if kept
    bool keep = false;
    // With ramp, each sample says when it was made (Ramp), and the latest
    // piece handed to the device from lateFrom on is kept in latestUs: how long
    // after it was made its middle is heard (away from any fade).
    bool ramp = false;
    std::int64_t lateFrom = 0;
    std::int64_t latestUs = -1;

    TDeviceDelay Device() const
    {
        // A dry device plays 20 ms of silence ahead.
        return {std::uint32_t(deviceQueued), std::uint32_t(deviceQueued + (deviceQueued == 0 ? kRate / 50 : 0))};
    }

    // The viewer receives everything the server has made in whole blocks
    // (or up to the frame given).
    void Arrive(std::uint64_t upTo = 0)
    {
        if (upTo == 0)
            upTo = made / kBlock * kBlock;
        if (upTo == sent)
            return;
        std::vector<std::int16_t> s(upTo - sent);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = ramp ? Ramp(sent + i) : Sample(sent + i);
        b_.Push(s.data(), s.size(), now, Device());
        sent = upTo;
        Feed();
    }

    void Feed()
    {
        for (auto piece = b_.Take(now, Device()); !piece.empty(); piece = b_.Take(now, Device())) {
            if (ramp && now >= lateFrom && piece.size() >= 300) {
                const std::size_t mid = piece.size() / 2;
                const std::int64_t heardUs = now + std::int64_t((deviceQueued + mid) * 1000000 / kRate);
                const std::int64_t madeUs = std::int64_t(std::uint64_t(std::uint16_t(piece[mid])) * kRampStep * 1000000 / kRate);
                latestUs = std::max(latestUs, heardUs - madeUs);
            }
            deviceQueued += piece.size();
            begun = true;
            if (keep)
                pending_.insert(pending_.end(), piece.begin(), piece.end());
        }
    }

    void Tick()
    {
        now += kTickUs;
        made += kRate * kTickUs / 1000000;
        const std::uint64_t play = kRate * kTickUs / 1000000;
        if (begun && deviceQueued < play)
            ++holeTicks;
        const std::uint64_t played = std::min(deviceQueued, play);
        deviceQueued -= played;
        if (keep) {
            heard.insert(heard.end(), pending_.begin(), pending_.begin() + std::ptrdiff_t(played));
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(played));
        }
        Feed();
    }

    // The viewer is stopped: the world goes on, the device plays nothing of ours.
    void Freeze(std::int64_t us)
    {
        now += us;
        made += std::uint64_t(kRate * us / 1000000);
    }

    void Wait(std::int64_t us)
    {
        for (std::int64_t end = now + us; now < end;)
            Tick();
    }

    // Arrivals spaced as given (ms), in order.
    void Replies(const std::vector<int>& spacings)
    {
        for (int ms : spacings) {
            Wait(std::int64_t(ms) * 1000);
            Arrive();
        }
    }

    // Rises by one every kRampStep frames: 47 s before it wraps, longer than a script runs.
    static constexpr std::uint64_t kRampStep = 64;
    static std::int16_t Ramp(std::uint64_t i) { return std::int16_t(std::uint16_t(i / kRampStep)); }

    static std::int16_t Sample(std::uint64_t i) { return std::int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(i) / kRate)); }

private:
    TPlayoutBuffer& b_;
    std::deque<std::int16_t> pending_;
};

std::vector<int> Spacings(int count, int lo, int hi, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<int> v(std::size_t(count), 0);
    for (int& x : v)
        x = d(rng) / 5 * 5;
    return v;
}

} // namespace

TEST(PlayoutBufferTest, PlaysOnlyOnceThePreBufferIsReached)
{
    TPlayoutBuffer b;
    Script run(b);
    run.Replies({130});
    EXPECT_FALSE(b.Playing());
    EXPECT_EQ(run.deviceQueued, 0u);
    // The start target holds before the jitter is known; then the first piece goes.
    while (!b.Playing() && run.now < 1000000)
        run.Tick(), run.Arrive();
    EXPECT_TRUE(b.Playing());
    EXPECT_GE(b.DelayMs(), b.Config().StartTargetMs);
    EXPECT_LE(run.deviceQueued, std::uint64_t(b.Config().DeviceLeadFrames));
}

// The target follows the arrival jitter, within its floor and ceiling, and
// steady or jittery arrivals play without a hole once it has settled.
TEST(PlayoutBufferTest, TargetFollowsTheJitterAndLeavesNoHoles)
{
    struct Case {
        int lo, hi;
        int minTarget, maxTarget;
    } cases[] = {
        {125, 125, 220, 230},   // steady blocks: the floor
        {100, 260, 200, 400},   // a busy machine
        {400, 900, 400, 400},   // worse than the ceiling allows: the ceiling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
        TPlayoutBuffer b;
        Script run(b);
        run.Replies(Spacings(300, c.lo, c.hi));
        EXPECT_GE(b.TargetMs(), c.minTarget);
        EXPECT_LE(b.TargetMs(), c.maxTarget);
        if (c.hi <= 260) {
            EXPECT_EQ(run.holeTicks, 0);
            EXPECT_EQ(b.Underruns(), 0u);
            // A delay above the target comes down to it, a chunk at a time.
            EXPECT_LE(b.DelayMs(), b.TargetMs() + 50);
        }
    }
}

// After the viewer was stopped the sound of seconds ago is dropped back to the
// target, in whole chunks with a crossfade, and what is kept is the newest.
TEST(PlayoutBufferTest, CatchesUpAfterAStallWithoutAClick)
{
    TPlayoutBuffer b;
    Script run(b);
    run.keep = true;
    run.Replies(Spacings(80, 120, 130));
    const std::uint64_t before = b.DroppedFrames();
    const int target = b.TargetMs();
    run.Freeze(3000000);
    run.Arrive();
    run.Feed();
    EXPECT_GE(b.DelayMs(), target);
    EXPECT_LT(b.DelayMs(), target + 20);
    EXPECT_GE(b.DroppedFrames() - before, std::uint64_t(kRate * 2.5));
    EXPECT_EQ(run.sent - b.DroppedFrames() - b.QueuedFrames() - run.deviceQueued, run.heard.size());
    run.Replies(Spacings(40, 120, 130));
    EXPECT_EQ(b.Underruns(), 0u);
    EXPECT_LE(b.DelayMs(), b.TargetMs() + 70);
    // A 440 Hz tone at 8000 moves at most 502 per sample; a cut without a fade jumps up to 16000.
    int jump = 0;
    for (std::size_t i = 1; i < run.heard.size(); ++i)
        jump = std::max(jump, std::abs(run.heard[i] - run.heard[i - 1]));
    EXPECT_LT(jump, 1500);
}

// After the viewer was stopped, the reply the server gave before the stop comes
// first: all of it is seconds old. From the first sound after the stall nothing
// plays later than before it, on jittery arrivals too: when the server's queued
// sound follows, and when the server emptied its queue (its sound's time
// jumped) and the loop read its next reply, of several blocks, late. In the
// first second, when only a few arrivals have been seen again, not even as
// late as the latest sound before the stop.
TEST(PlayoutBufferTest, TheFirstSoundAfterAStallIsInTime)
{
    for (const bool emptied : {false, true}) {
        for (const int hi : {130, 260}) {
            SCOPED_TRACE(testing::Message() << (emptied ? "queue emptied, " : "") << hi);
            TPlayoutBuffer b;
            Script run(b);
            run.ramp = true;
            run.Replies(Spacings(160, 100, hi));
            const std::int64_t steady = run.latestUs;
            ASSERT_GT(steady, 0);
            run.Wait(130000);
            const std::uint64_t answered = run.made / kBlock * kBlock;  // the reply on its way at the stop
            ASSERT_GT(answered, run.sent);
            run.Freeze(3000000);
            run.latestUs = -1;
            run.lateFrom = run.now;
            run.Arrive(answered);
            run.Feed();
            if (emptied) {
                run.sent = run.made / kBlock * kBlock;
                run.Wait(380000);  // three blocks
                const std::uint64_t next = run.made / kBlock * kBlock;
                run.Wait(750000);
                run.Arrive(next);
            }
            const std::vector<int> after = Spacings(80, 100, hi, 11);
            run.Replies({after.begin(), after.begin() + 8});
            EXPECT_LE(run.latestUs, steady) << "in the first second";
            run.Replies({after.begin() + 8, after.end()});
            EXPECT_GT(run.latestUs, 0);
            EXPECT_LE(run.latestUs, steady + 20000) << "steady " << steady;
        }
    }
}

// When the sound runs out the device plays silence; that silence is not
// sound: playing stops and starts again only after a new pre-buffer.
TEST(PlayoutBufferTest, AnUnderrunStartsAgainWithAPreBuffer)
{
    TPlayoutBuffer b;
    Script run(b);
    run.Replies(Spacings(40, 120, 130));
    ASSERT_TRUE(b.Playing());
    run.Wait(800000);
    EXPECT_FALSE(b.Playing());
    EXPECT_EQ(b.Underruns(), 1u);
    EXPECT_EQ(run.deviceQueued, 0u);
    // The server's sound of the gap arrives at once: only its newest part is
    // kept, and play waits for the target again.
    run.Arrive();
    run.Wait(30000);
    EXPECT_TRUE(b.Playing());
    EXPECT_LE(b.DelayMs(), b.Config().CeilingMs);
    run.Replies(Spacings(40, 120, 130));
    EXPECT_EQ(b.Underruns(), 1u);
}

TEST(PlayoutBufferTest, ANewConnectionStartsEmptyWithAFreshTarget)
{
    TPlayoutBuffer b;
    Script run(b);
    run.Replies(Spacings(100, 100, 260));
    ASSERT_TRUE(b.Playing());
    ASSERT_GT(b.QueuedFrames(), 0u);
    b.Reset();
    EXPECT_FALSE(b.Playing());
    EXPECT_EQ(b.QueuedFrames(), 0u);
    EXPECT_EQ(b.TargetMs(), b.Config().StartTargetMs);
    EXPECT_TRUE(b.Take(run.now, {}).empty());
}

// After a long stall the server empties its queue: its sound's time jumps
// by seconds. The buffer plays on at its target instead of taking every later
// reply for seconds late.
TEST(PlayoutBufferTest, PlaysOnWhenTheServersSoundTimeJumps)
{
    TPlayoutBuffer b;
    Script run(b);
    run.Replies(Spacings(80, 120, 130));
    run.Freeze(3500000);
    run.sent = run.made / kBlock * kBlock - kBlock;  // only the newest block is left
    run.Arrive();
    run.Replies(Spacings(40, 120, 130));
    EXPECT_TRUE(b.Playing());
    EXPECT_LE(b.Underruns(), 1u);
    EXPECT_LE(b.DelayMs(), b.Config().CeilingMs);
    EXPECT_GT(run.deviceQueued, 0u);
}
