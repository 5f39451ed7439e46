// The device base: open/close with their events, AutoOpen, and the block pool.
#include "AudioTestComponents.h"
#include "deaudio/deAudioIO.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace lumora {
namespace {

using test::RaisedText;

// A device component whose device is a log line.
class Probe : public TdeAudioIO {
public:
    // Every open and close event logs its name, so each test can compare the whole call order as
    // one string.
    explicit Probe(std::string* log) : Log(log)
    {
        BeforeOpen = [this](QObject* s) { Event("BeforeOpen", s); };
        AfterOpen = [this](QObject* s) { Event("AfterOpen", s); };
        BeforeClose = [this](QObject* s) { Event("BeforeClose", s); };
        AfterClose = [this](QObject* s) { Event("AfterClose", s); };
    }
    // Called here while Probe is still whole, so the close runs Probe's DoClose and events. From
    // the base destructor, C++ would no longer dispatch to these overrides.
    ~Probe() override { CloseOnDestroy(); }

    using TdeAudioIO::GetBlock;
    using TdeAudioIO::ReleaseBlock;

    // Records each block handed out, so a test can later compare the block a request gets with the
    // ones released before it.
    void* Block(std::int32_t size)
    {
        void* b = GetBlock(size);
        Given.push_back(b);
        return b;
    }

    std::string* Log;
    bool FailOpen = false;
    bool FailClose = false;
    std::vector<void*> Given;
    // Initialised to 99 so a test can tell a pool that was really empty from an event that never
    // ran.
    std::size_t FreeAtBeforeOpen = 99, AllocatedAtBeforeOpen = 99;

protected:
    void DoOpen() override
    {
        *Log += "DoOpen(" + std::to_string(Active()) + ") ";
        if (FailOpen)
            throw EACMAudioIOError("open failed");
        // Takes one pool block so an open component has exactly one allocation. A close that fails
        // must leave it, and a successful close frees it.
        GetBlock(10);
    }
    void DoClose() override
    {
        *Log += "DoClose(" + std::to_string(Active()) + ") ";
        if (FailClose)
            throw EACMAudioIOError("close failed");
    }

private:
    void Event(const char* name, QObject* sender)
    {
        EXPECT_EQ(sender, this);
        *Log += std::string(name) + " ";
        // The pool state is taken at BeforeOpen to show that Open has emptied the pool before its
        // first event.
        if (std::string(name) == "BeforeOpen") {
            FreeAtBeforeOpen = FreeBlocks().size();
            AllocatedAtBeforeOpen = AllocationCount();
        }
    }
};

TEST(AudioIO, NewComponentDefaults)
{
    std::string log;
    Probe p(&log);
    EXPECT_FALSE(p.Active());
    EXPECT_TRUE(p.AutoOpen());
    EXPECT_EQ(p.BufferCount(), 4);
    EXPECT_EQ(p.Format()->FormatTag(), WAVE_FORMAT_PCM);
    EXPECT_EQ(p.Format()->Channels(), 2);
    EXPECT_EQ(p.Format()->SamplesPerSec(), 11025u);
    EXPECT_NE(p.WindowHandle(), nullptr);
    // The count is a byte, so 0 and 255 round-trip unchanged.
    for (int v : {0, 1, 2, 255}) {
        p.SetBufferCount(std::uint8_t(v));
        EXPECT_EQ(p.BufferCount(), v);
    }
}

TEST(AudioIO, OpenAndCloseRunTheirEventsInOrderOnce)
{
    std::string log;
    Probe p(&log);
    p.Open();
    EXPECT_EQ(log, "BeforeOpen DoOpen(0) AfterOpen ");
    EXPECT_TRUE(p.Active());
    log.clear();
    // Open and SetActive(true) on an open component run no event and no DoOpen, and the same holds
    // for closing a closed one.
    p.Open();
    p.SetActive(true);
    EXPECT_EQ(log, "");
    p.Close();
    EXPECT_EQ(log, "BeforeClose DoClose(1) AfterClose ");
    EXPECT_FALSE(p.Active());
    log.clear();
    p.Close();
    p.SetActive(false);
    EXPECT_EQ(log, "");
    p.SetActive(true);
    EXPECT_EQ(log, "BeforeOpen DoOpen(0) AfterOpen ");
}

TEST(AudioIO, FailuresLeaveTheStateAsItWas)
{
    std::string log;
    Probe p(&log);
    p.FailOpen = true;
    EXPECT_THROW(p.Open(), EACMAudioIOError);
    EXPECT_FALSE(p.Active());
    // A DoOpen that raises stops the sequence before AfterOpen and leaves Active false.
    EXPECT_EQ(log, "BeforeOpen DoOpen(0) ");
    p.FailOpen = false;
    p.Open();
    p.FailClose = true;
    log.clear();
    EXPECT_THROW(p.Close(), EACMAudioIOError);
    EXPECT_TRUE(p.Active());
    EXPECT_EQ(log, "BeforeClose DoClose(1) ");
    EXPECT_EQ(p.AllocationCount(), 1u);  // the pool is not freed either
    p.FailClose = false;
    p.Close();
}

TEST(AudioIO, CheckInactiveAndCheckActive)
{
    std::string log;
    Probe p(&log);
    EXPECT_NO_THROW(p.CheckInactive());
    EXPECT_EQ(RaisedText<EACMAudioIOError>([&] { p.CheckActive(); }), "Cannot perform this action while not active.");
    p.Open();
    EXPECT_NO_THROW(p.CheckActive());
    EXPECT_EQ(RaisedText<EACMAudioIOError>([&] { p.CheckInactive(); }), "Cannot perform this action while active.");
}

TEST(AudioIO, LoadedOpensOnlyWithAutoOpen)
{
    std::string log;
    Probe a(&log);
    // Loaded opens the component only when AutoOpen is set, which is the default.
    a.Loaded();
    EXPECT_TRUE(a.Active());
    Probe b(&log);
    b.SetAutoOpen(false);
    b.Loaded();
    EXPECT_FALSE(b.Active());
}

TEST(AudioIO, DestroyingAnOpenComponentClosesIt)
{
    std::string log;
    {
        Probe p(&log);
        p.Open();
        log.clear();
    }
    EXPECT_EQ(log, "BeforeClose DoClose(1) AfterClose ");
}

TEST(AudioIO, FormatIsCopiedIntoTheOwnedObject)
{
    std::string log;
    Probe p(&log);
    TdeWaveFormat* owned = p.Format();
    TdeWaveFormat f;
    f.SetChannels(1);
    f.SetSamplesPerSec(22050);
    p.SetFormat(f);
    // SetFormat copies the values into the format object the component already owns, so pointers
    // taken earlier stay valid.
    EXPECT_EQ(p.Format(), owned);
    EXPECT_TRUE(p.Format()->Equals(f));
}

// ---- the pool ----

TEST(AudioIOPool, NewBlockCarriesItsSizeInFront)
{
    std::string log;
    Probe p(&log);
    void* b = p.Block(100);
    EXPECT_EQ(TdeAudioIO::StoredSize(b), 100);
    EXPECT_EQ(p.AllocationCount(), 1u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);  // fit for device headers
    std::memset(b, 0xAB, 100);  // all of it is usable
}

TEST(AudioIOPool, ReuseRule)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> free;  // given back in this order
        std::int32_t ask;
        int expectIndex;  // into free, or -1 for a new allocation
    };
    // A free block is taken when it is at least the size asked and less than twice it, and the one
    // with the least excess wins. For example, with free {199, 160, 160} and 100 asked, the
    // excesses are 99, 60 and 60, so the first 160 (index 1) is taken. Zero takes only an exact
    // zero.
    const Case cases[] = {
        {"exact match behind a larger block", {150, 100}, 100, 1},
        {"least excess, earliest among equals", {199, 160, 160}, 100, 1},
        {"no block of twice the size or more", {200}, 100, -1},
        {"just under twice the size", {199}, 100, 0},
        {"smaller blocks never", {99, 50}, 100, -1},
        {"zero takes only zero", {1, 0}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        Probe p(&log);
        std::vector<void*> blocks;
        for (std::int32_t s : c.free)
            blocks.push_back(p.Block(s));
        for (void* b : blocks)
            p.ReleaseBlock(b);
        const std::size_t allocated = p.AllocationCount();
        // A reused block leaves the free list and adds no allocation, while a new one leaves the
        // free list as it was.
        void* got = p.GetBlock(c.ask);
        if (c.expectIndex < 0) {
            EXPECT_EQ(p.AllocationCount(), allocated + 1);
            EXPECT_EQ(TdeAudioIO::StoredSize(got), c.ask);
            EXPECT_EQ(p.FreeBlocks().size(), c.free.size());
        } else {
            EXPECT_EQ(got, blocks[std::size_t(c.expectIndex)]);
            EXPECT_EQ(p.AllocationCount(), allocated);
            EXPECT_EQ(p.FreeBlocks().size(), c.free.size() - 1);
        }
    }
}

TEST(AudioIOPool, ABlockKeepsItsStoredSizeForLife)
{
    std::string log;
    Probe p(&log);
    void* b = p.Block(160);
    p.ReleaseBlock(b);
    // 160 is under twice 100, so the 160-byte block is reused, but it keeps reporting 160 as its
    // stored size.
    EXPECT_EQ(p.GetBlock(100), b);
    EXPECT_EQ(TdeAudioIO::StoredSize(b), 160);
    p.ReleaseBlock(b);
    // A fresh 100-byte block is made and released, so the 160 request below must choose between
    // the two free blocks.
    p.ReleaseBlock(p.Block(100));
    // Now free: the 160 one and a true 100 one; a request for 160 finds its match.
    EXPECT_EQ(p.GetBlock(160), b);
}

TEST(AudioIOPool, EmptyAfterCloseAndAtOpen)
{
    std::string log;
    Probe p(&log);
    p.Block(10);
    p.ReleaseBlock(p.Block(20));
    p.Open();
    // The block still held and the released one were both freed by Open, before BeforeOpen ran.
    EXPECT_EQ(p.FreeAtBeforeOpen, 0u);
    EXPECT_EQ(p.AllocatedAtBeforeOpen, 0u);
    p.ReleaseBlock(p.Block(30));
    p.Close();
    EXPECT_TRUE(p.FreeBlocks().empty());
    EXPECT_EQ(p.AllocationCount(), 0u);
}

TEST(AudioIOPool, ImpossibleSizeIsAnAllocationError)
{
    std::string log;
    Probe p(&log);
    // The failing request adds nothing to the allocation count.
    EXPECT_EQ(RaisedText<EACMAudioOutError>([&] { p.GetBlock(-1); }), "Cannot allocate global memory.");
    EXPECT_EQ(p.AllocationCount(), 0u);
}

} // namespace
} // namespace lumora
