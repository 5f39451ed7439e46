// The bytes a viewer sees, from a raw socket against the running network window.
#include "server/network/ServerFixture.h"

#include <QPlainTextEdit>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t FormatRequestKind = 1, PollKind = 2;

using ProtocolTest = ServerFixture;

TEST_F(ProtocolTest, APollBeforeAnyFormatRequestGetsThePictureThenNothingNew)
{
    RawSocket viewer = Connect();
    auto r = Poll(viewer);
    EXPECT_EQ(r.Kind, 2);
    EXPECT_EQ(r.SubKind, 1);
    EXPECT_EQ(r.Size, 0u); // no picture stored yet

    const auto jpeg = Bytes(1000, 7);
    Viewers().StoreFrame(jpeg);
    Viewers().MarkFrameReady(true);
    r = Poll(viewer);
    EXPECT_EQ(r.Kind, 2);
    EXPECT_EQ(r.SubKind, 1);
    EXPECT_EQ(r.Payload, jpeg);
    r = Poll(viewer);
    EXPECT_EQ(r.Kind, 0);
    EXPECT_EQ(r.Size, 0u);

    // The picture stays for viewers that come later.
    RawSocket later = Connect();
    r = Poll(later);
    EXPECT_EQ(r.Payload, jpeg);
}

TEST_F(ProtocolTest, TheDefaultFormatReplyIsGsm610At22050HzMonoIn512Bytes)
{
    RawSocket viewer = Connect();
    viewer.Send(FormatRequestKind, 1);
    const auto head = viewer.Read(8);
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, (std::vector<std::uint8_t>{1, 0, 0, 0, 0x00, 0x02, 0, 0}));
    const auto payload = viewer.Read(512);
    ASSERT_TRUE(payload);
    const std::vector<std::uint8_t> first20{0x31, 0x00, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x7E, 0x11,
                                            0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x02, 0x00, 0x40, 0x01};
    EXPECT_EQ(std::vector<std::uint8_t>(payload->begin(), payload->begin() + 20), first20);
    EXPECT_TRUE(std::all_of(payload->begin() + 20, payload->end(), [](std::uint8_t b) { return b == 0; }));
    // Exactly 8 + 512 bytes: the next bytes are the reply to the next request.
    viewer.Send(FormatRequestKind, 1);
    EXPECT_EQ(viewer.Read(8), head);
}

TEST_F(ProtocolTest, SoundGoesBeforeThePicture)
{
    RawSocket viewer = Connect();
    FormatExchange(viewer, 1);
    const auto jpeg = Bytes(300, 1);
    const auto block = Bytes(65, 100);
    Viewers().StoreFrame(jpeg);
    Viewers().MarkFrameReady(true);
    Viewers().QueueSound(block.data(), 65, 13434);
    Viewers().QueueSound(block.data(), 65, 13434);

    auto r = Poll(viewer);
    EXPECT_EQ(r.Kind, 2);
    EXPECT_EQ(r.SubKind, 0);
    EXPECT_EQ(r.Size, 130u);
    r = Poll(viewer);
    EXPECT_EQ(r.SubKind, 1);
    EXPECT_EQ(r.Payload, jpeg);
    r = Poll(viewer);
    EXPECT_EQ(r.Kind, 0);
}

TEST_F(ProtocolTest, UnknownKindsGetNoReplyAndSizeAndReservedBytesAreIgnored)
{
    RawSocket viewer = Connect();
    viewer.Send(3);
    viewer.Send(0xFF, 0xFF, 0xFFFFFFFF);
    // The first bytes back answer the poll: nothing answered the unknown kinds.
    viewer.Send({2, 0, 0xAB, 0xCD, 5, 0, 0, 0}); // a poll with Size 5 and reserved bytes
    auto r = viewer.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Kind, 2);
    EXPECT_EQ(r->SubKind, 1);
    // No payload was read: had the server taken 5 bytes of the next poll as one,
    // that poll would go unanswered.
    EXPECT_EQ(Poll(viewer).Kind, 0);
}

TEST_F(ProtocolTest, AFormatRequestWithoutSoundEmptiesTheQueueAndStopsSound)
{
    RawSocket viewer = Connect();
    FormatExchange(viewer, 1);
    const auto block = Bytes(65, 0);
    Viewers().QueueSound(block.data(), 65, 13434);
    const RawSocket::Reply format = FormatExchange(viewer, 0);
    EXPECT_EQ(format.Kind, 1);
    EXPECT_EQ(format.Size, 512u);
    Viewers().QueueSound(block.data(), 65, 13434);

    auto r = Poll(viewer); // the sound flag was set before: one empty SoundReply
    EXPECT_EQ(r.Kind, 2);
    EXPECT_EQ(r.SubKind, 0);
    EXPECT_EQ(r.Size, 0u);
    r = Poll(viewer);
    EXPECT_EQ(r.SubKind, 1); // the picture flag of a new connection
    r = Poll(viewer);
    EXPECT_EQ(r.Kind, 0);
}

TEST_F(ProtocolTest, AFormatChosenMeanwhileReachesOnlyLaterRequestsWhole)
{
    RawSocket viewer = Connect();
    TFormatBuffer chosen{};
    chosen.fill(0x5A);
    Viewers().SetFormatReplyBuffer(chosen);
    viewer.Send(FormatRequestKind, 1);
    auto r = viewer.ReadReply();
    Viewers().SetFormatReplyBuffer(DefaultFormatReply());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Payload, std::vector<std::uint8_t>(chosen.begin(), chosen.end()));
}

TEST_F(ProtocolTest, TheThirtyFirstConnectionIsClosedWithoutAByteWhileThirtyWork)
{
    std::vector<RawSocket> viewers;
    for (int i = 0; i < 30; ++i)
        viewers.push_back(Connect());
    ASSERT_TRUE(WaitUntil([&] { return service.ConnectionCount == 30; }));
    const int logLines = LogLines().size();

    RawSocket extra(port);
    extra.Send(PollKind);
    EXPECT_TRUE(extra.ClosedWithoutByte());
    for (RawSocket& v : viewers) {
        EXPECT_EQ(Poll(v).Kind, 2);
    }
    // The listener takes connections one after another: once a second extra one
    // has been closed, whatever it posted for the first is already queued.
    RawSocket marker(port);
    EXPECT_TRUE(marker.ClosedWithoutByte());
    lumora::test::DeliverPostedEvents();
    EXPECT_EQ(service.ConnectionCount, 30);
    EXPECT_EQ(LogLines().size(), logLines);
    EXPECT_EQ(Panel4(), QStringLiteral("接続数:30"));
}

} // namespace
