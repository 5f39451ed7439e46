// The viewer registry's limits and its hand-off between the user-interface
// thread and the network threads (run under ThreadSanitizer too).
#include "server/CommonU.h"

#include "platform/net/TcpServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace lumora;

namespace {

// A registered viewer whose replies go into one end of a socket pair.
struct PairedViewer {
    // A reference, so each PairedViewer must be destroyed before the registry it was added to.
    TViewerRegistry& registry;
    // The registry holds this member by address, so a PairedViewer must not move; the tests keep
    // several of them behind unique_ptr for that reason.
    TClient client;
    std::unique_ptr<lumora::net::TcpConnection> connection;
    // The viewer's end of the pair, from which Read takes the replies the registry sends.
    int peer = -1;

    PairedViewer(TViewerRegistry& registry, bool soundWanted) : registry(registry)
    {
        int fds[2];
        // A local stream pair stands in for a network connection, so replies can be read back byte
        // for byte without a server.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        // The connection wraps fds[0], so the registry writes into one end and the test reads from
        // the other.
        connection = std::make_unique<lumora::net::TcpConnection>(fds[0]);
        peer = fds[1];
        client.SoundWanted = soundWanted;
        client.Thread = connection.get();
        // Added only after SoundWanted and Thread are set, so the registry never sees a half-built
        // record.
        registry.ClientList.Add(&client);
    }
    ~PairedViewer()
    {
        // Removed first, so no registry call can reach the client while the connection and client
        // members are being destroyed after this body.
        registry.ClientList.Remove(&client);
        ::close(peer);
    }
    // One reply as the viewer reads it.
    std::pair<TPacketHeader, std::vector<std::uint8_t>> Read()
    {
        std::uint8_t head[8];
        ReadAll(head, 8);
        // The 8-byte header carries the payload size, which decides how many bytes are read next.
        const TPacketHeader h = TPacketHeader::Decode(head);
        std::vector<std::uint8_t> payload(h.Size);
        ReadAll(payload.data(), payload.size());
        return {h, payload};
    }
    void ReadAll(std::uint8_t* p, std::size_t n)
    {
        // recv may return fewer bytes than asked for, so the loop keeps reading until n bytes have
        // arrived.
        while (n > 0) {
            const ssize_t got = ::recv(peer, p, n, 0);
            // A closed or failed end throws, so a missing reply fails the test instead of looping
            // for ever.
            if (got <= 0)
                throw std::runtime_error("viewer end closed");
            p += got;
            n -= static_cast<std::size_t>(got);
        }
    }
    std::size_t Queued()
    {
        // SoundBuffer is shared with the threads that queue and send sound, so it is read under
        // SoundLock.
        std::lock_guard lock(registry.SoundLock);
        return client.SoundBuffer.size();
    }
};

struct QueueCase {
    std::size_t queued;
    std::int32_t limit;
    // For example, 13434 queued bytes at limit 13434 are not over it, so 13434 + 65 = 13499
    // remain.
    std::size_t expected; // after one more block of 65 bytes
};

class QueueSoundLimitTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueSoundLimitTest, AQueueOverTheLimitIsEmptiedBeforeTheBlockIsAppended)
{
    TViewerRegistry registry;
    const QueueCase c = GetParam();
    PairedViewer viewer(registry, true);
    viewer.client.SoundBuffer.assign(c.queued, 1);
    const std::vector<std::uint8_t> block(65, 2);
    registry.QueueSound(block.data(), 65, c.limit);
    EXPECT_EQ(viewer.Queued(), c.expected);
    // Queueing flags the viewer even when its old queue was just dropped.
    EXPECT_TRUE(viewer.client.SoundReady);
}

INSTANTIATE_TEST_SUITE_P(Limits, QueueSoundLimitTest,
                         ::testing::Values(QueueCase{13434, 13434, 13434 + 65}, // exactly at the limit: kept
                                           QueueCase{13435, 13434, 65},         // over it: dropped whole
                                           QueueCase{100000, 0, 100065},        // limit 0: no cap
                                           QueueCase{100000, -1, 100065}));

TEST(RegistryTest, AViewerThatDoesNotWantSoundNeverGetsAnyAndItsLeftoversGo)
{
    TViewerRegistry registry;
    PairedViewer wants(registry, true);
    PairedViewer refuses(registry, false);
    // Leftover bytes from before the viewer refused sound; queueing must clear them and must not
    // flag it.
    refuses.client.SoundBuffer.assign(10, 1);
    const std::vector<std::uint8_t> block(65, 2);
    registry.QueueSound(block.data(), 65, 13434);
    EXPECT_EQ(wants.Queued(), 65u);
    EXPECT_EQ(refuses.Queued(), 0u);
    EXPECT_FALSE(refuses.client.SoundReady);
}

TEST(RegistryTest, EveryViewerGetsTheSamePictureAndTheSlotKeepsIt)
{
    TViewerRegistry registry;
    registry.ClearFrameSlots();
    std::vector<std::unique_ptr<PairedViewer>> viewers;
    for (int i = 0; i < 3; ++i)
        viewers.push_back(std::make_unique<PairedViewer>(registry, false));
    // Flagged before any picture exists: an empty ImageReply clears the flag.
    registry.MarkFrameReady(true);
    registry.ReplyToPoll(*viewers[0]->connection, viewers[0]->client);
    auto [h0, p0] = viewers[0]->Read();
    EXPECT_EQ(h0.Kind, 2);
    EXPECT_EQ(h0.SubKind, 1);
    EXPECT_EQ(h0.Size, 0u);
    EXPECT_FALSE(viewers[0]->client.FrameReady);

    std::vector<std::uint8_t> jpeg(5000);
    // i * 7 wraps at 256, so neighbouring bytes differ and a shifted or cut copy would not compare
    // equal.
    for (std::size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = std::uint8_t(i * 7);
    registry.StoreFrame(jpeg);
    registry.MarkFrameReady(true);
    for (auto& v : viewers) {
        registry.ReplyToPoll(*v->connection, v->client);
        EXPECT_EQ(v->Read().second, jpeg);
    }
    // Sending the picture to every viewer does not consume it, so later viewers still get it.
    EXPECT_EQ(registry.StoredFrame(), jpeg);
}

// The user-interface thread queues numbered bytes while the network thread
// takes the queue out: the viewer receives every byte once, in order.
TEST(RegistryTest, SoundQueuedWhileAPollTakesItOutArrivesExactlyOnce)
{
    TViewerRegistry registry;
    PairedViewer viewer(registry, true);
    // One thread both triggers the replies and reads them, so the send inside ReplyToPoll must
    // never block waiting for a reader.
    constexpr int Blocks = 1000; // all of it fits in the pair's buffer even if taken at once
    constexpr int BlockSize = 65;
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        std::vector<std::uint8_t> block(BlockSize);
        // next wraps at 256, so byte i of the whole stream is i mod 256, which the final loop
        // checks.
        std::uint8_t next = 0;
        for (int b = 0; b < Blocks; ++b) {
            for (auto& byte : block)
                byte = next++;
            // Limit 0 sets no cap, so no block may be dropped and every byte must arrive.
            registry.QueueSound(block.data(), BlockSize, 0);
        }
        producing = false;
    });
    std::vector<std::uint8_t> received;
    // The loop runs on after the producer stops until the last flagged bytes are drained, so
    // nothing queued at the end is lost.
    while (producing || viewer.client.SoundReady) {
        registry.ReplyToPoll(*viewer.connection, viewer.client);
        auto [h, payload] = viewer.Read();
        // Other replies, such as an empty Kind 0, carry no sound and are skipped.
        if (h.Kind == 2 && h.SubKind == 0)
            received.insert(received.end(), payload.begin(), payload.end());
    }
    producer.join();
    ASSERT_EQ(received.size(), std::size_t(Blocks * BlockSize));
    for (std::size_t i = 0; i < received.size(); ++i)
        ASSERT_EQ(received[i], std::uint8_t(i)) << i;
}

// Pictures of changing sizes and contents are stored while three network
// threads copy them: every copy is one whole picture.
TEST(RegistryTest, APictureStoredWhileViewersCopyItReachesThemWhole)
{
    TViewerRegistry registry;
    registry.ClearFrameSlots();
    std::vector<std::unique_ptr<PairedViewer>> viewers;
    for (int i = 0; i < 3; ++i)
        viewers.push_back(std::make_unique<PairedViewer>(registry, false));
    std::atomic<bool> storing{true};
    std::vector<std::thread> pollers;
    std::atomic<int> whole{0};
    std::atomic<int> broken{0};
    for (auto& v : viewers) {
        // Each thread takes its own viewer's pointer, since the loop variable changes while the
        // threads run.
        pollers.emplace_back([&, viewer = v.get()] {
            while (storing) {
                registry.ReplyToPoll(*viewer->connection, viewer->client);
                auto [h, payload] = viewer->Read();
                if (h.Kind != 2 || payload.empty())
                    continue;
                // Picture k: 1000 + k * 37 bytes, all of value k.
                const std::uint8_t k = payload[0];
                // Picture k has its size and every byte tied to k, so a copy that mixed two
                // pictures fails one of the two checks.
                const bool ok = payload.size() == 1000u + k * 37u
                    && std::all_of(payload.begin(), payload.end(), [k](std::uint8_t b) { return b == k; });
                ++(ok ? whole : broken);
            }
        });
    }
    // Stops after 300 whole copies; the 10,000,000 bound ends the loop even if the pollers stall.
    for (int i = 0; whole < 300 && i < 10'000'000; ++i) {
        // k runs from 0 to 199, so sizes run from 1000 to 1000 + 199 * 37 = 8363 bytes.
        const std::uint8_t k = std::uint8_t(i % 200);
        registry.StoreFrame(std::vector<std::uint8_t>(1000u + k * 37u, k));
        registry.MarkFrameReady(true);
    }
    // Each poller finishes the reply it is reading before it sees the flag, so every join returns.
    storing = false;
    for (auto& t : pollers)
        t.join();
    EXPECT_EQ(broken, 0);
    EXPECT_GT(whole, 0);
}

// Two format requests at once while the format is replaced: each reply is one
// whole format, the old or the new.
TEST(RegistryTest, FormatRepliesAreWholeWhileTheFormatChanges)
{
    TViewerRegistry registry;
    PairedViewer a(registry, false), b(registry, false);
    TFormatBuffer x{}, y{};
    x.fill(0x11);
    y.fill(0x22);
    // Set before the chooser starts, so even the first request finds a complete format.
    registry.SetFormatReplyBuffer(x);
    std::atomic<bool> running{true};
    std::thread chooser([&] {
        for (int i = 0; running; ++i)
            registry.SetFormatReplyBuffer(i % 2 ? x : y);
    });
    std::atomic<int> broken{0};
    auto request = [&](PairedViewer& v) {
        for (int i = 0; i < 500; ++i) {
            // The last argument is stored as the viewer's SoundWanted, as the final check on a
            // shows.
            registry.ReplyWithFormat(*v.connection, v.client, registry.FormatReplyBuffer(), true);
            auto [h, payload] = v.Read();
            // x is all 0x11 and y all 0x22, so a reply whose 512 bytes are not all equal mixes
            // both formats.
            const bool ok = h.Kind == 1 && payload.size() == 512
                && std::all_of(payload.begin(), payload.end(), [&](std::uint8_t c) { return c == payload[0]; });
            broken += ok ? 0 : 1;
        }
    };
    std::thread ta(request, std::ref(a));
    std::thread tb(request, std::ref(b));
    ta.join();
    tb.join();
    // Stopped only after both requesters finish, so every one of their requests races a change of
    // format.
    running = false;
    chooser.join();
    EXPECT_EQ(broken, 0);
    EXPECT_TRUE(a.client.SoundWanted);
}

TEST(RegistryTest, AHostLabelIsCutToTwentyBytes)
{
    TClient c;
    c.SetHostName("123.123.123.123");
    EXPECT_EQ(c.HostName, "123.123.123.123");
    c.SetHostName("a-very-long-host-name.example.org");
    // Cut to exactly 20 bytes: the first twenty characters are kept.
    EXPECT_EQ(c.HostName, "a-very-long-host-nam");
    // A new record starts with no flags, no sound wish and slot 0.
    EXPECT_TRUE(c.FrameReady == false && c.SoundReady == false && !c.SoundWanted && c.FrameSlot == 0);
}

} // namespace
