#include "client/SoundSlicer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using lumora::TSoundSlicer;

namespace {

// The buffer rule of one conversion stage: the source buffer grows to twice
// what it must hold until the first whole block is held, is then fixed at three
// times the held bytes, and refuses a block that would overflow it; whole
// blocks are converted and the rest is kept for the next call.
struct StageModel {
    std::size_t block = 65;
    std::size_t capacity = 0;
    std::size_t held = 0;
    bool fixed = false;
    std::size_t converted = 0;

    void Convert(std::size_t size)
    {
        if (held + size > capacity) {
            if (fixed)
                throw std::runtime_error("Audio is too large to fit into conversion buffer");
            capacity = 2 * (held + size);
        }
        held += size;
        if (!fixed) {
            if (held < block)
                return;
            fixed = true;
            capacity = 3 * held;
        }
        const std::size_t whole = held / block * block;
        converted += whole;
        held -= whole;
    }
};

} // namespace

TEST(SoundSlicerTest, EveryReplyFitsTheBuffersFixedByTheFirstBlock)
{
    struct Case {
        const char* name;
        std::size_t block;
        std::vector<std::size_t> replies;
    };
    const Case cases[] = {
        {"one server block, then a three-second stall", 65, {585, 520, 13434, 585, 13499}},
        {"a single codec block first", 65, {65, 585, 13434}},
        {"less than a block first", 65, {30, 35, 585, 13434}},
        {"a large first reply", 65, {13434, 65, 13434}},
        {"PCM input", 2, {5512, 132300, 2}},
        {"IMA ADPCM", 512, {512, 11100 * 3 / 512 * 512}},
    };
    for (const Case& c : cases) {
        StageModel stage;
        stage.block = c.block;
        TSoundSlicer slicer;
        slicer.Reset(c.block);
        std::size_t total = 0;
        for (std::size_t size : c.replies) {
            std::vector<std::uint8_t> reply(size);
            EXPECT_NO_THROW(slicer.Feed(reply.data(), reply.size(), [&](const std::uint8_t*, std::size_t n) { stage.Convert(n); }))
                << c.name << ", reply of " << size;
            total += size;
        }
        EXPECT_EQ(stage.converted + stage.held, total) << c.name;
        EXPECT_EQ(stage.held, total % c.block) << c.name;
    }
}

TEST(SoundSlicerTest, WithoutSlicesTheStallLosesTheReply)
{
    // The fault the slicer mends: the whole stall handed on at once is refused.
    StageModel stage;
    stage.Convert(585);
    EXPECT_THROW(stage.Convert(13434), std::runtime_error);
}

TEST(SoundSlicerTest, PiecesKeepOrderAndBytes)
{
    TSoundSlicer slicer;
    slicer.Reset(4);
    std::vector<std::uint8_t> seen;
    std::vector<std::size_t> sizes;
    auto collect = [&](const std::uint8_t* p, std::size_t n) {
        seen.insert(seen.end(), p, p + n);
        sizes.push_back(n);
    };
    std::vector<std::uint8_t> first = {1, 2, 3, 4, 5};
    slicer.Feed(first.data(), first.size(), collect);
    EXPECT_EQ(slicer.Limit(), 5u);
    std::vector<std::uint8_t> big(12);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(10 + i);
    slicer.Feed(big.data(), big.size(), collect);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 5, 5, 2}));
    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_EQ(seen, expected);
    slicer.Reset(4);
    EXPECT_EQ(slicer.Limit(), 0u);
}
