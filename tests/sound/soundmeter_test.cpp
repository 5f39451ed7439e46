/*
 * Tests the sound meter: how MeterBlock turns a PCM block into a TLevelMeter's levels, gate and
 * returned position, and the capture buffer size and queue limit derived from a byte rate.
 */
#include "server/SoundMeter.h"
#include "support/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumora::sound;

using lumora::test::Pcm16;

TEST(SoundMeterTest, LevelsOfSingleBlocks)
{
    // Level is the peak as a percent of full scale: -32768 gives 100.003, and 8-bit 0 lies 128
    // below the 128 midpoint, 100.787. selStart is 100 minus the level, rounded: 50.0015 gives 50,
    // 100.787 gives -1.
    struct Case {
        std::vector<std::uint8_t> block;
        int bits;
        float level;
        int selStart;
    } cases[] = {
        {Pcm16({0, 100, 32767, -5}), 16, 100.0f, 0},
        {Pcm16({0, -32768}), 16, 100.003f, 0},
        {{128, 0, 200}, 8, 100.787f, -1},
        {{128, 128, 128}, 8, 0.0f, 100},
        {Pcm16({16384}), 16, 50.0015f, 50},
        {{}, 16, 0.0f, 100},
        {{1, 2, 3}, 4, 0.0f, 100}, // no sample the meter can read
    };
    for (const auto& c : cases) {
        TLevelMeter m;
        const int selStart = MeterBlock(m, c.block.data(), static_cast<int>(c.block.size()), c.bits, 1);
        EXPECT_NEAR(m.Level, c.level, 0.0005) << c.bits << " bits, " << c.block.size() << " bytes";
        EXPECT_EQ(selStart, c.selStart) << c.level;
    }
}

TEST(SoundMeterTest, MeterFallsFivePointsABlockAndTheGateStandsOpen)
{
    TLevelMeter m;
    EXPECT_EQ(m.SoundGate, 0); // output before the first metered block is not queued
    const auto full = Pcm16({32767});
    const auto silence = Pcm16({0, 0});
    EXPECT_EQ(MeterBlock(m, full.data(), 2, 16, 100), 0);
    EXPECT_EQ(m.SoundGate, 2);
    for (int k = 1; k <= 20; ++k) {
        // After k silent blocks, ShownLevel is 100 - 5k and 5k is returned.
        EXPECT_EQ(MeterBlock(m, silence.data(), 4, 16, 100), 5 * k) << k;
        EXPECT_FLOAT_EQ(m.ShownLevel, 100.0f - 5 * k) << k;
        EXPECT_EQ(m.SoundGate, 2) << "below the threshold, still open";
    }
    // A 21st fall would reach -5, but ShownLevel stops at 0 and the return at 100.
    EXPECT_EQ(MeterBlock(m, silence.data(), 4, 16, 1), 100);
    EXPECT_FLOAT_EQ(m.ShownLevel, 0.0f);
    // A rise is followed at once.
    const auto half = Pcm16({16384});
    MeterBlock(m, half.data(), 2, 16, 1);
    EXPECT_NEAR(m.ShownLevel, 50.0015, 0.0005);
}

TEST(SoundMeterTest, BufferSizesAndQueueLimit)
{
    // An eighth of a second's bytes plus 4: 44100 / 8 = 5512, + 4 = 5516.
    EXPECT_EQ(CaptureBufferSize(44100), 5516u);  // 16-bit mono 22050 Hz
    EXPECT_EQ(CaptureBufferSize(11025), 1382u);  // 8-bit mono 11025 Hz
    EXPECT_EQ(CaptureBufferSize(176400), 22054u); // 16-bit stereo 44100 Hz
    // Three buffers: 3 × 4478 = 13434.
    EXPECT_EQ(SoundQueueLimit(4478), 13434);
}
