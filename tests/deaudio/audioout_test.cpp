// The wave output component on the sound server's null playback device.
#include "AudioTestComponents.h"
#include "deaudio/deAudioOut.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace lumora {
namespace {

using namespace std::chrono_literals;
using test::RaisedText;
using test::WaitUntil;

// Records, at the end of closing, what the pool held before the base freed it.
class OutProbe : public TdeAudioOut {
public:
    // HeadersAfterClose starts at 99 so a test can tell zero headers left from a DoClose that
    // never ran.
    std::size_t HeadersAfterClose = 99, FreeAfterClose = 0, AllocatedAfterClose = 0;

protected:
    void DoClose() override
    {
        TdeAudioOut::DoClose();
        // Held pre-buffers count here with queued headers, so zero means the base's close released
        // both kinds into the pool.
        HeadersAfterClose = HeadersInUse().size() + PreBuffers().size();
        FreeAfterClose = FreeBlocks().size();
        AllocatedAfterClose = AllocationCount();
    }
};

struct AudioOut : ::testing::Test {
    OutProbe out;
    // Tags show the order in which blocks were played, since every block has the same 882-byte
    // size.
    std::vector<int> played;  // the tag (first byte) of each played block

    void SetUp() override
    {
        out.SetAutoOpen(false);
        // 44100 Hz, mono, 16 bits gives 88200 bytes a second, so each 882-byte block from Play is
        // 10 ms.
        out.Format()->SetPcm(44100, 1, 16);
        out.OnAudioPlayed = [this](QObject* sender, const void* data, std::int32_t size) {
            EXPECT_EQ(sender, &out);
            // Every block these tests play is 882 bytes, and no block is split or merged on the
            // way back.
            EXPECT_EQ(size, 882);
            played.push_back(*static_cast<const unsigned char*>(data));
        };
        test::ShownErrors().clear();
    }

    // 10 ms of sound whose first byte tells it apart.
    void Play(int tag)
    {
        std::vector<unsigned char> block(882, 0);
        block[0] = static_cast<unsigned char>(tag);
        out.PlayData(block.data(), static_cast<std::int32_t>(block.size()));
    }
};

TEST_F(AudioOut, NewComponentDefaults)
{
    TdeAudioOut fresh;
    // Output starts with no pre-buffering (count 0), unlike the base default of 4. A
    // MaximumBuffers of 0 means no queue limit, as NoLimitNoDrop shows with 60 blocks queued.
    EXPECT_EQ(fresh.BufferCount(), 0);
    EXPECT_EQ(fresh.DeviceID(), 255);
    EXPECT_EQ(fresh.MaximumBuffers(), 0u);
    EXPECT_FALSE(fresh.Paused());
    auto* asComponent = static_cast<QObject*>(&fresh);
    EXPECT_EQ(Supports<IdeAudioObserver>(asComponent), static_cast<IdeAudioObserver*>(fresh.Observer()));
    EXPECT_EQ(Supports<IdeAudioSubject>(asComponent), static_cast<IdeAudioSubject*>(fresh.Subject()));
}

TEST_F(AudioOut, ClosedDeviceRefusesDataAndIgnoresPause)
{
    EXPECT_EQ(RaisedText<EACMAudioIOError>([&] { Play(1); }), "Cannot perform this action while not active.");
    // Pausing a closed device is ignored, and Paused stays false.
    out.SetPaused(true);
    EXPECT_FALSE(out.Paused());
}

TEST_F(AudioOut, QueueLimitDropsBlocksUntilABufferComesBack)
{
    REQUIRE_SOUND_SERVER();
    out.SetMaximumBuffers(20);
    out.Open();
    EXPECT_EQ(RaisedText<EACMAudioIOError>([&] { out.SetMaximumBuffers(5); }), "Cannot perform this action while active.");
    // A zero-length block creates no header.
    out.PlayData("", 0);  // nothing at all
    EXPECT_TRUE(out.HeadersInUse().empty());
    out.SetPaused(true);
    EXPECT_TRUE(out.Paused());
    for (int i = 1; i <= 20; ++i)
        Play(i);
    EXPECT_EQ(out.QueuedBuffers(), 20u);
    // The queue holds 20 blocks, so this block is dropped with no error and no header.
    Play(21);  // dropped without a word
    EXPECT_EQ(out.QueuedBuffers(), 20u);
    EXPECT_EQ(out.HeadersInUse().size(), 20u);
    out.SetPaused(false);
    ASSERT_TRUE(WaitUntil([&] { return out.QueuedBuffers() < 20; }));
    const std::uint32_t queued = out.QueuedBuffers();
    // Once the device has handed back at least one buffer, the queue has room again, and block 22
    // is accepted.
    Play(22);
    EXPECT_EQ(out.QueuedBuffers(), queued + 1);
    ASSERT_TRUE(WaitUntil([&] { return out.QueuedBuffers() == 0; }));
    std::vector<int> expected;
    for (int i = 1; i <= 20; ++i)
        expected.push_back(i);
    expected.push_back(22);
    EXPECT_EQ(played, expected);
    // Steady playback reuses the pool's blocks.
    EXPECT_EQ(out.HeadersInUse().size(), 0u);
    // 21 blocks were accepted, each with a header and a data block, so 42 is the most allocations
    // without reuse.
    EXPECT_LE(out.AllocationCount(), 42u);
}

TEST_F(AudioOut, NoLimitNoDrop)
{
    REQUIRE_SOUND_SERVER();
    out.Open();
    out.SetPaused(true);
    for (int i = 0; i < 60; ++i)
        Play(i);
    EXPECT_EQ(out.QueuedBuffers(), 60u);
    EXPECT_EQ(out.HeadersInUse().size(), 60u);
}

TEST_F(AudioOut, PreBufferingHoldsTheFirstBlocksThenSendsThemInOrder)
{
    REQUIRE_SOUND_SERVER();
    // For output, the buffer count is the number of first blocks held back before any is sent to
    // the device.
    out.SetBufferCount(3);
    out.SetMaximumBuffers(1);
    out.Open();
    out.SetPaused(true);
    for (int i = 1; i <= 3; ++i)
        Play(i);
    EXPECT_EQ(out.QueuedBuffers(), 0u);
    EXPECT_EQ(out.PreBuffers().size(), 3u);
    EXPECT_EQ(out.HeadersInUse().size(), 3u);
    Play(4);  // the limit does not apply until the held blocks have gone
    EXPECT_EQ(out.QueuedBuffers(), 4u);
    EXPECT_TRUE(out.PreBuffers().empty());
    Play(5);  // now it does
    // Four blocks are queued against a limit of 1, so block 5 is dropped, and it never shows in
    // played.
    EXPECT_EQ(out.QueuedBuffers(), 4u);
    out.SetPaused(false);
    ASSERT_TRUE(WaitUntil([&] { return played.size() == 4; }));
    EXPECT_EQ(played, (std::vector<int> {1, 2, 3, 4}));
    // Each open starts the countdown again.
    out.Close();
    out.Open();
    Play(6);
    // After reopening, the first block is held again rather than sent.
    EXPECT_EQ(out.PreBuffers().size(), 1u);
}

TEST_F(AudioOut, CloseReleasesHeldAndQueuedHeadersIntoThePool)
{
    REQUIRE_SOUND_SERVER();
    out.Open();
    out.SetPaused(true);
    for (int i = 0; i < 5; ++i)
        Play(i);
    out.Close();
    EXPECT_EQ(out.HeadersAfterClose, 0u);
    EXPECT_EQ(out.FreeAfterClose, out.AllocatedAfterClose);
    // All ten allocations sit free in the pool when DoClose ends, and the base then frees them,
    // leaving the count at 0. Close also clears Paused.
    EXPECT_EQ(out.AllocatedAfterClose, 10u);  // five headers, five data blocks
    EXPECT_FALSE(out.Paused());
    EXPECT_EQ(out.AllocationCount(), 0u);

    // With a count of 4, both of the two blocks below stay held as pre-buffers, so this close
    // releases held headers rather than queued ones.
    out.SetBufferCount(4);
    out.Open();
    for (int i = 0; i < 2; ++i)
        Play(i);
    out.Close();
    EXPECT_EQ(out.HeadersAfterClose, 0u);
    EXPECT_EQ(out.FreeAfterClose, out.AllocatedAfterClose);
    EXPECT_EQ(out.AllocatedAfterClose, 4u);
}

TEST_F(AudioOut, LateDoneNoticesAfterReopeningChangeOnlyTheCount)
{
    REQUIRE_SOUND_SERVER();
    out.Open();
    out.SetPaused(true);
    for (int i = 1; i <= 5; ++i)
        Play(i);
    out.Close();  // the device hands the five back later
    out.Open();
    out.SetPaused(true);
    Play(11);
    Play(12);
    EXPECT_EQ(out.QueuedBuffers(), 2u);
    // The old notices arrive (the device was closed, so they were posted before
    // it); the new opening's headers (perhaps at the same addresses) stay queued
    // and nothing is reported played.
    lumora::test::DeliverPostedEvents();
    // The five late notices bring the count down to zero even though the two new blocks are still
    // at the device.
    EXPECT_EQ(out.QueuedBuffers(), 0u);
    EXPECT_EQ(out.HeadersInUse().size(), 2u);
    EXPECT_TRUE(played.empty());
    out.SetPaused(false);
    ASSERT_TRUE(WaitUntil([&] { return played.size() == 2; }));
    EXPECT_EQ(played, (std::vector<int> {11, 12}));
    EXPECT_TRUE(out.HeadersInUse().empty());
    EXPECT_TRUE(test::ShownErrors().isEmpty());
}

TEST_F(AudioOut, PlayedBlocksGoToObserversThenTheEventAndAFailureStillReleases)
{
    REQUIRE_SOUND_SERVER();
    std::vector<std::string> log;
    test::LogSink sink("observer", &log);
    sink.Observer->SetSubject(&out);
    out.OnAudioPlayed = [&](QObject*, const void*, std::int32_t) { log.push_back("event"); };
    out.SetMaximumBuffers(2);
    out.Open();
    Play(1);
    ASSERT_TRUE(WaitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string> {"observer", "event"}));
    // From here on, the observer raises for every block.
    sink.Raise = true;
    Play(2);
    Play(3);
    // Each failed block is shown as an error, and its buffer is still released, so the queue
    // empties.
    ASSERT_TRUE(WaitUntil([&] { return test::ShownErrors().size() == 2; }));
    EXPECT_EQ(test::ShownErrors().front(), "observer failed");
    // Failed or not, the buffers were released and are no longer counted as queued.
    EXPECT_TRUE(out.HeadersInUse().empty());
    EXPECT_EQ(out.QueuedBuffers(), 0u);
}

TEST_F(AudioOut, PlaysWhatItsAudioSourceSends)
{
    REQUIRE_SOUND_SERVER();
    test::TestSource source;
    out.SetAudioSource(&source);
    EXPECT_EQ(out.AudioSource(), &source);
    std::vector<unsigned char> block(882, 7);
    // The component is closed, so the pushed block is ignored rather than raising as PlayData
    // does.
    source.Push(block.data(), 882);  // closed: ignored
    out.Open();
    source.Push(block.data(), 882);
    EXPECT_EQ(out.HeadersInUse().size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return played == std::vector<int> {7}; }));
}

TEST_F(AudioOut, UnknownDeviceGivesTheOpenErrorWithTheCodeText)
{
    test::MapperGuard guard(false, "lumora_no_such_device");
    EXPECT_EQ(RaisedText<EACMAudioOutError>([&] { out.Open(); }), "Error opening audio device for output.\r\nBad device ID.");
    EXPECT_FALSE(out.Active());
}

TEST_F(AudioOut, CodecFormatsDoNotReachTheDevice)
{
    // No sound server is needed, because the codec format is refused before any device is reached.
    out.Format()->SetFormatTag(WAVE_FORMAT_GSM610);
    out.Format()->SetBitsPerSample(0);
    EXPECT_EQ(RaisedText<EACMAudioOutError>([&] { out.Open(); }),
              "Error opening audio device for output.\r\nThe selected audio format is not supported on this machine.");
}

} // namespace
} // namespace lumora
