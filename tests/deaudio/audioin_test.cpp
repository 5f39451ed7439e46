// The wave input component on the sound server's null capture device.
#include "AudioTestComponents.h"
#include "deaudio/deAudioIn.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora {
namespace {

using namespace std::chrono_literals;
using test::LogSink;
using test::RaisedText;
using test::WaitUntil;

// One OnAudioRecorded call as it arrived, keeping the buffer address so tests can see which device
// buffer was reused.
struct Block {
    const void* data;
    std::int32_t size;
};

// Shares one log between the recorded event and any LogSink observers, so tests can check whether
// observers or the event see each block first.
struct AudioIn : ::testing::Test {
    TdeAudioIn in;
    std::vector<Block> blocks;
    std::vector<std::string> log;

    void SetUp() override
    {
        // Without this, a component with AutoOpen opens on load, and the tests could not change
        // the buffer settings first.
        in.SetAutoOpen(false);
        // 22050 Hz, mono, 16 bits gives 44100 bytes a second, so 44100 is one second, 5516 about
        // an eighth and 2756 about a sixteenth.
        in.Format()->SetPcm(22050, 1, 16);
        in.OnAudioRecorded = [this](QObject* sender, const void* data, std::int32_t size) {
            EXPECT_EQ(sender, &in);
            blocks.push_back({data, size});
            log.push_back("event");
        };
        // ShownErrors is shared across tests, so it is cleared here so each test sees only its own
        // reported errors.
        test::ShownErrors().clear();
    }
};

TEST_F(AudioIn, NewComponentDefaults)
{
    TdeAudioIn fresh;
    EXPECT_EQ(fresh.BufferSize(), 22050u);
    EXPECT_EQ(fresh.DeviceID(), -1);
    EXPECT_EQ(fresh.BufferCount(), 4);
    EXPECT_TRUE(fresh.AutoOpen());
    EXPECT_TRUE(fresh.AutoAdjustBufferSize());
    // The component answers an IdeAudioSubject query with its own subject helper, and that helper
    // reports the component's format object as its format.
    EXPECT_EQ(Supports<IdeAudioSubject>(static_cast<QObject*>(&fresh)), static_cast<IdeAudioSubject*>(fresh.Subject()));
    EXPECT_EQ(fresh.Subject()->GetFormat(), fresh.Format());
}

TEST_F(AudioIn, BufferSizeIsCutToWholeFramesAndChecked)
{
    REQUIRE_SOUND_SERVER();
    struct Case {
        std::uint16_t bits, channels;
        bool adjust;
        std::uint32_t size;
        std::uint32_t expected;  // 0: refused as an invalid size
    };
    // With adjustment on, the size is cut down to whole frames: 16-bit stereo has 4-byte frames,
    // so 22051 becomes 22048, and 24-bit mono has 3-byte frames, so 1000 becomes 999. Without
    // adjustment, an odd size is refused for 16-bit mono but kept for 8-bit stereo.
    const Case cases[] = {
        {16, 2, true, 22051, 22048},
        {16, 1, false, 5517, 0},
        {16, 1, true, 5517, 5516},
        {24, 1, true, 1000, 999},
        {8, 1, true, 1001, 1001},
        {8, 2, false, 1001, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " ch, size " << c.size);
        in.Format()->SetPcm(22050, c.channels, c.bits);
        in.SetAutoAdjustBufferSize(c.adjust);
        in.SetBufferSize(c.size);
        // A refused size raises before the device is opened, so no handle or header is left
        // behind.
        if (c.expected == 0) {
            EXPECT_EQ(RaisedText<EACMAudioInError>([&] { in.Open(); }), "Invalid input buffer size.");
            EXPECT_FALSE(in.Active());
            EXPECT_EQ(in.WaveInHandle(), wave::HWAVEIN {});
            continue;
        }
        in.Open();
        EXPECT_TRUE(in.Active());
        EXPECT_EQ(in.BufferSize(), c.expected);
        ASSERT_EQ(in.HeadersInUse().size(), 4u);
        // Each queued header's buffer length is the size after adjustment, not the size asked for.
        EXPECT_EQ(in.HeadersInUse()[0]->dwBufferLength, c.expected);
        in.Close();
    }
}

TEST_F(AudioIn, FormatsWithoutWholeBytesSkipAdjustmentAndCheck)
{
    REQUIRE_SOUND_SERVER();
    // 0 bits (a codec format) and 4 bits pass the size rules untouched and reach
    // the device, which takes PCM of whole bytes only.
    for (std::uint16_t bits : {0, 4}) {
        SCOPED_TRACE(bits);
        in.Format()->SetBitsPerSample(bits);
        if (bits == 0)
            in.Format()->SetFormatTag(WAVE_FORMAT_GSM610);
        in.SetBufferSize(5517);
        EXPECT_EQ(RaisedText<EACMAudioInError>([&] { in.Open(); }),
                  "Error opening audio device for input.\r\nThe selected audio format is not supported on this machine.");
        EXPECT_EQ(in.BufferSize(), 5517u);
        EXPECT_FALSE(in.Active());
    }
}

TEST_F(AudioIn, BufferCountAndBufferSizeRules)
{
    REQUIRE_SOUND_SERVER();
    // A count of 1 is refused, the count stays at its old value, and 2 is then accepted.
    EXPECT_EQ(RaisedText<EACMAudioIOError>([&] { in.SetBufferCount(1); }), "Invalid input buffer size.");
    EXPECT_EQ(in.BufferCount(), 4);
    in.SetBufferCount(2);
    EXPECT_EQ(in.BufferCount(), 2);
    in.SetBufferSize(2756);
    in.Open();
    EXPECT_EQ(in.HeadersInUse().size(), 2u);
    EXPECT_EQ(RaisedText<EACMAudioIOError>([&] { in.SetBufferSize(1000); }), "Cannot perform this action while active.");
    EXPECT_EQ(in.BufferSize(), 2756u);
    // A new count applies at the next open.
    in.SetBufferCount(3);
    EXPECT_EQ(in.HeadersInUse().size(), 2u);
    in.Close();
    in.Open();
    EXPECT_EQ(in.HeadersInUse().size(), 3u);
}

TEST_F(AudioIn, RecordsBlocksOfAnEighthOfASecondInOrderObserversFirst)
{
    REQUIRE_SOUND_SERVER();
    LogSink a("A", &log), b("B", &log);
    a.Observer->SetSubject(&in);
    b.Observer->SetSubject(&in);
    in.SetBufferCount(4);
    // 5516 is a multiple of the 2-byte frame, so no adjustment is needed, and every block should
    // arrive at full size.
    in.SetBufferSize(44100 / 8 + 4);  // as the sound window asks: 5516
    const auto t0 = std::chrono::steady_clock::now();
    in.Open();
    ASSERT_TRUE(WaitUntil([&] { return blocks.size() >= 16; }, 20s));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    in.Close();
    // 16 blocks are 2 s of sound; the device paces itself.
    EXPECT_GE(elapsed, 1800ms);
    std::vector<const void*> ring;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].size, 5516);
        // The same four buffers come round in the order they were queued.
        if (i < 4)
            ring.push_back(blocks[i].data);
        else
            EXPECT_EQ(blocks[i].data, ring[i % 4]);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // For each block the log holds three entries in this order: observer A, observer B, then
        // the event.
        ASSERT_GE(log.size(), 3 * i + 3);
        EXPECT_EQ(log[3 * i], "A");
        EXPECT_EQ(log[3 * i + 1], "B");
        EXPECT_EQ(log[3 * i + 2], "event");
    }
    EXPECT_EQ(in.LastSize(), 5516);
}

TEST_F(AudioIn, RaisingObserverCostsOneBufferAndSkipsTheEvent)
{
    REQUIRE_SOUND_SERVER();
    LogSink a("A", &log);
    a.Observer->SetSubject(&in);
    in.SetBufferCount(3);
    in.SetBufferSize(2756);
    in.Open();
    // Waiting for two blocks first means the failure is set on a running device rather than on its
    // first buffer.
    ASSERT_TRUE(WaitUntil([&] { return blocks.size() >= 2; }));
    a.RaiseOnce = true;
    const std::size_t before = blocks.size();
    ASSERT_TRUE(WaitUntil([&] { return !test::ShownErrors().isEmpty(); }));
    EXPECT_EQ(test::ShownErrors().front(), "observer failed");
    // The failing block reached the observer but not the event.
    auto failed = std::find(log.begin(), log.end(), "A!");
    ASSERT_NE(failed, log.end());
    // The entry after the failed "A!" can only be the next block reaching A, so neither the event
    // nor the block count followed the failure.
    EXPECT_TRUE(failed + 1 == log.end() || failed[1] == "A");
    EXPECT_GE(blocks.size(), before);
    const std::size_t afterFailure = blocks.size();
    ASSERT_TRUE(WaitUntil([&] { return blocks.size() >= afterFailure + 8; }));
    // Only two buffers go round now; the third stays with the component till close.
    std::set<const void*> circulating;
    // The first two blocks after the failure are skipped so that only the steady cycle is counted.
    for (std::size_t i = afterFailure + 2; i < blocks.size(); ++i)
        circulating.insert(blocks[i].data);
    EXPECT_EQ(circulating.size(), 2u);
    // The held buffer still counts as in use until Close, which then frees all three headers and
    // every pool allocation.
    EXPECT_EQ(in.HeadersInUse().size(), 3u);
    in.Close();
    EXPECT_TRUE(in.HeadersInUse().empty());
    EXPECT_EQ(in.AllocationCount(), 0u);
}

TEST_F(AudioIn, ObserverErrorHandlerMayLetTheBlockGoOn)
{
    REQUIRE_SOUND_SERVER();
    LogSink a("A", &log), b("B", &log);
    a.Observer->SetSubject(&in);
    b.Observer->SetSubject(&in);
    std::string reported;
    in.OnObserverError = [&](IdeAudioSubject* sender, IdeAudioObserver* observer, const std::exception& e, bool& raise) {
        EXPECT_EQ(sender, static_cast<IdeAudioSubject*>(in.Subject()));
        EXPECT_EQ(observer, static_cast<IdeAudioObserver*>(a.Observer));
        reported = e.what();
        // Setting raise to false stops the error being shown and lets the failing block go on to
        // observer B and to the event.
        raise = false;
    };
    a.RaiseOnce = true;
    in.SetBufferSize(2756);
    in.Open();
    ASSERT_TRUE(WaitUntil([&] { return blocks.size() >= 2; }));
    in.Close();
    EXPECT_EQ(reported, "observer failed");
    EXPECT_TRUE(test::ShownErrors().isEmpty());
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ((std::vector<std::string>(log.begin(), log.begin() + 3)), (std::vector<std::string> {"A!", "B", "event"}));
}

TEST_F(AudioIn, NothingArrivesAfterClose)
{
    REQUIRE_SOUND_SERVER();
    LogSink a("A", &log);
    a.Observer->SetSubject(&in);
    in.SetBufferSize(2756);
    in.Open();
    ASSERT_TRUE(WaitUntil([&] { return blocks.size() >= 3; }));
    in.Close();
    const std::size_t n = log.size();
    EXPECT_EQ(in.WaveInHandle(), wave::HWAVEIN {});
    EXPECT_TRUE(in.HeadersInUse().empty());
    EXPECT_EQ(in.AllocationCount(), 0u);
    // The buffers the device hands back at the close arrive later and find the
    // component closed, or opened again with buffers that may reuse their addresses.
    in.SetBufferSize(44100);  // a second per buffer: nothing of its own within the wait
    in.Open();
    test::DeliverPostedEvents(); // the closed device posted them before its close returned
    // With one-second buffers and no wait, any new log entry here could only come from the old
    // buffers handed back at close.
    EXPECT_EQ(log.size(), n);
    // The second open uses the default count of 4 set by the component, since this test never
    // changed it.
    EXPECT_EQ(in.HeadersInUse().size(), 4u);
    in.Close();
    test::DeliverPostedEvents();
    EXPECT_EQ(log.size(), n);
    EXPECT_TRUE(test::ShownErrors().isEmpty());
}

TEST_F(AudioIn, AHandlerMayCloseTheComponent)
{
    REQUIRE_SOUND_SERVER();
    in.SetBufferSize(2756);
    in.OnAudioRecorded = [this](QObject*, const void*, std::int32_t) {
        blocks.push_back({nullptr, 0});
        // Closing from inside the handler must stop any further block reaching the handler, and
        // must not report an error or leave an allocation.
        in.Close();
    };
    in.Open();
    ASSERT_TRUE(WaitUntil([&] { return !in.Active(); }));
    test::DeliverPostedEvents(); // whatever the closed device posted before its close
    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(test::ShownErrors().isEmpty());
    EXPECT_EQ(in.AllocationCount(), 0u);
}

TEST_F(AudioIn, UnknownDeviceGivesTheOpenErrorWithTheCodeText)
{
    // The guard makes the device open fail, and the open error text ends with the text of the
    // device's error code after "\r\n".
    test::MapperGuard guard(true, "lumora_no_such_device");
    EXPECT_EQ(RaisedText<EACMAudioInError>([&] { in.Open(); }), "Error opening audio device for input.\r\nBad device ID.");
    EXPECT_FALSE(in.Active());
}

} // namespace
} // namespace lumora
