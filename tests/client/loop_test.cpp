#include "client/HostText.h"
#include "client/ViewerFixture.h"
#include "deaudio/AudioErrors.h"
#include "support/JpegHeader.h"
#include "widgets/TImageEnView.h"

#include <fstream>
#include <map>

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::test;

namespace {

long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

std::int64_t Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

TEST(HostTextTest, OnlyTheFirstColonSplitsAndABadPortGivesTheDefault)
{
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:33000", "127.0.0.1", 33000},
        {"example.org:8080", "example.org", 8080},
        {"example.org", "example.org", 33000},          // no colon
        {"example.org:", "example.org", 33000},         // empty port
        {"example.org:80a", "example.org", 33000},      // not a number
        {"example.org: 80", "example.org", 33000},
        {"example.org:1:2", "example.org", 33000},      // the port text holds the second colon
        {"::1", "", 33000},
        {"", "", 33000},
    };
    for (const Case& c : cases) {
        const THostAddress a = SplitHostText(c.text, 33000);
        EXPECT_EQ(a.Host, c.host) << c.text;
        EXPECT_EQ(a.Port, c.port) << c.text;
    }
}

TEST_F(ViewerTest, FormatExchangeThenPollsFiftyMillisecondsApart)
{
    FakeServer server(FakeServer::Default);
    Open(server.Port());
    const auto t0 = std::chrono::steady_clock::now();
    Click();
    // The format exchange waits 10 ms before it reads the reply.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 9ms);
    ASSERT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    ASSERT_EQ(sound->Started.size(), 1u);
    EXPECT_EQ(sound->Started[0], DefaultFormatPayload());
    EXPECT_TRUE(form->StatusText(3).startsWith("FormatInfo=")) << form->StatusText(3).toStdString();
    EXPECT_TRUE(form->StatusText(3).endsWith("[msec]"));
    EXPECT_EQ(form->StatusText(0), "Connected.");
    EXPECT_EQ(form->edtHost->Items(), QStringList{QStringLiteral("127.0.0.1:%1").arg(server.Port())});

    ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() >= 8; }));
    const auto requests = server.Requests();
    EXPECT_EQ(requests[0].bytes, (std::array<std::uint8_t, 8>{1, 1, 0, 0, 0, 0, 0, 0}));
    const auto polls = Polls(server);
    for (std::size_t i = 0; i < polls.size(); ++i) {
        EXPECT_EQ(polls[i].bytes, (std::array<std::uint8_t, 8>{2, 0, 0, 0, 0, 0, 0, 0}));
        if (i > 0) {
            // Empty replies: no wait inside the poll, the timer's 50 ms between polls.
            EXPECT_GE(Ms(polls[i].time - polls[i - 1].time), 45) << i;
            EXPECT_LT(Ms(polls[i].time - polls[i - 1].time), 1000) << i;
        }
    }
    EXPECT_EQ(form->RoundTrip, -1);
    EXPECT_TRUE(form->ConnectItem->isChecked());
    Click();
    EXPECT_FALSE(form->TCPClient.Connected());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->StatusText(0), "Disconnected.");
    ASSERT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == 1; }));
}

TEST_F(ViewerTest, EachPollWaitsAQuarterOfThePreviousOneAndNothingAfterAnEmptyReply)
{
    const auto jpeg = JpegBytes(32, 24);
    // Polls: 1 slow picture (~200 ms), 2 and 3 prompt pictures, 4 empty, 5 and on prompt pictures.
    FakeServer server([&](const FakeRequest& r, int index) {
        if (r.Kind() == packet::KindFormat)
            return FakeServer::Default(r);
        FakeReply reply = index == 4 ? FakeReply::Of(packet::EmptyReply()) : FakeReply::Of(packet::ImageReply(jpeg.size()), jpeg);
        if (index == 1)
            reply.delay = 200ms;
        return reply;
    });
    Open(server.Port());
    std::map<std::size_t, int> results; // poll number -> RoundTrip it left
    QObject::connect(form->Timer1, &QTimer::timeout, [&] { results.emplace(Polls(server).size(), form->RoundTrip); });
    Click();
    ASSERT_TRUE(WaitUntil([&] { return results.size() >= 6 && results.rbegin()->first >= 6; }));
    ASSERT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    // Order of magnitude only: a loaded machine stretches every figure.
    EXPECT_GE(results[1], 190);                 // the slow poll
    EXPECT_GE(results[2], 45);                  // waited 200/4 although the server answered at once
    EXPECT_GE(results[3], 10);                  // waited a quarter of poll 2
    EXPECT_LT(results[3], results[2]);
    EXPECT_EQ(results[4], -1);                  // empty reply
    EXPECT_LT(results[5], 40);                  // no wait after the empty reply
    EXPECT_EQ(form->ImageEnView1->Image().size(), QSize(32, 24));
    EXPECT_EQ(form->StatusText(1), QStringLiteral("Image:%1").arg(jpeg.size()));
    EXPECT_TRUE(form->StatusText(3).endsWith("ms"));
    EXPECT_EQ(form->StatusText(3).size(), 7) << form->StatusText(3).toStdString(); // " %4dms"
}

TEST_F(ViewerTest, RepliesOfSizeZeroChangeNothingAndSoundReachesTheRoad)
{
    const std::vector<std::uint8_t> gsm(585, 0x5A);
    const std::vector<std::uint8_t> odd(100, 0x11);
    FakeServer server([&](const FakeRequest& r, int index) {
        switch (index) {
        case 0: return FakeServer::Default(r);
        case 1: return FakeReply::Of(packet::ImageReply(0));
        case 2: return FakeReply::Of(packet::SoundReply(0));
        case 3: return FakeReply::Of(packet::SoundReply(gsm.size()), gsm);
        case 4: return FakeReply::Of(TPacketHeader{7, 9, 0, std::uint32_t(odd.size())}, odd); // unexpected: read and dropped
        case 5: return FakeReply::Of(packet::ImageReply(odd.size()), odd);                    // undecodable
        default: return FakeReply::Of(packet::EmptyReply());
        }
    });
    Open(server.Port());
    Click();
    ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() >= 7; }));
    EXPECT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    EXPECT_EQ(sound->Played, std::vector<std::vector<std::uint8_t>>{gsm});
    EXPECT_EQ(form->StatusText(2), "Audio:585");
    EXPECT_EQ(form->StatusText(1), "Image:100");
    EXPECT_TRUE(form->ImageEnView1->Image().isNull());
    EXPECT_TRUE(form->TCPClient.Connected());
}

TEST_F(ViewerTest, AnUndecodablePictureKeepsThePreviousOne)
{
    const auto jpeg = JpegBytes(40, 30);
    const std::vector<std::uint8_t> junk(500, 0xFF);
    // A small JPEG that declares 8000 x 8000: refused as well.
    auto huge = JpegBytes(16, 16);
    DeclareJpegSize(huge, 8000, 8000);
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        if (index == 1)
            return FakeReply::Of(packet::ImageReply(jpeg.size()), jpeg);
        if (index == 2)
            return FakeReply::Of(packet::ImageReply(junk.size()), junk);
        if (index == 3)
            return FakeReply::Of(packet::ImageReply(huge.size()), huge);
        return FakeReply::Of(packet::EmptyReply());
    });
    Open(server.Port());
    Click();
    ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() >= 5; }));
    EXPECT_EQ(form->ImageEnView1->Image().size(), QSize(40, 30));
    EXPECT_EQ(form->StatusText(1), QStringLiteral("Image:%1").arg(huge.size()));
    EXPECT_TRUE(ShownErrors().isEmpty());
}

TEST_F(ViewerTest, AFailureAfterTheHeaderIsShownAndPollingGoesOn)
{
    const std::vector<std::uint8_t> gsm(65, 1);
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        return index <= 3 ? FakeReply::Of(packet::SoundReply(gsm.size()), gsm) : FakeReply::Of(packet::EmptyReply());
    });
    Open(server.Port());
    sound->BeforePlay = [&](std::size_t) { throw std::runtime_error("Error playing buffer."); };
    Click();
    ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() >= 6; }));
    EXPECT_EQ(ShownErrors().size(), 3);
    EXPECT_EQ(ShownErrors().value(0), "Error playing buffer.");
    EXPECT_FALSE(form->Busy);
    EXPECT_TRUE(form->TCPClient.Connected());
}

TEST_F(ViewerTest, AReadTimeOutStopsPollingButLeavesTheItemChecked)
{
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        FakeReply silent;
        silent.silent = true;
        return silent;
    });
    Open(server.Port());
    form->TCPClient.ReadTimeout = 200;
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    EXPECT_EQ(ShownErrors().value(0), "Read timed out.");
    const std::size_t polls = Polls(server).size();
    WaitUntil([] { return false; }, 300ms);
    EXPECT_EQ(Polls(server).size(), polls);       // stalled: no new request
    EXPECT_EQ(polls, 1u);
    EXPECT_TRUE(form->ConnectItem->isChecked());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(form->Busy);
    EXPECT_TRUE(form->TCPClient.Connected());
    EXPECT_EQ(form->ConnectItemImage(), 1);
    // Two clicks connect again and the format exchange clears Busy.
    Click();
    Click();
    EXPECT_FALSE(form->Busy);
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(ViewerTest, AReadTimeOutInsideAPayloadDropsTheConnectionInsteadOfReadingTheRestAsAHeader)
{
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        // A picture of 1000 bytes of which only 10 arrive.
        return FakeReply::Of(packet::ImageReply(1000), std::vector<std::uint8_t>(10, 0xAB));
    });
    Open(server.Port());
    form->TCPClient.ReadTimeout = 200;
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    EXPECT_EQ(ShownErrors().value(0), "Read timed out.");
    ASSERT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == 1; }));
    EXPECT_FALSE(form->TCPClient.Connected());
    EXPECT_FALSE(form->Busy);
    EXPECT_TRUE(form->ConnectItem->isChecked());
    WaitUntil([] { return false; }, 300ms);
    EXPECT_EQ(Polls(server).size(), 1u);
    EXPECT_EQ(ShownErrors().size(), 1);
}

TEST_F(ViewerTest, TheServerClosingTheConnectionStopsPolling)
{
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        FakeReply close;
        close.close = index == 2;
        if (!close.close)
            return FakeReply::Of(packet::EmptyReply());
        return close;
    });
    Open(server.Port());
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    EXPECT_EQ(ShownErrors().value(0), "Connection closed gracefully.");
    EXPECT_EQ(form->StatusText(0), "Disconnected.");
    EXPECT_FALSE(form->TCPClient.Connected());
    EXPECT_TRUE(form->ConnectItem->isChecked());
    WaitUntil([] { return false; }, 200ms);
    EXPECT_EQ(Polls(server).size(), 2u);
    EXPECT_EQ(ShownErrors().size(), 1);
}

TEST_F(ViewerTest, AnOversizedReplyIsRefusedWithoutAllocatingIt)
{
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        return FakeReply::Of(packet::ImageReply(0xFFFFFF00u)); // and not a byte of payload
    });
    Open(server.Port());
    const long before = PeakRssKiB();
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    EXPECT_TRUE(ShownErrors().value(0).contains("4294967040")) << ShownErrors().value(0).toStdString();
    EXPECT_FALSE(form->TCPClient.Connected());
    EXPECT_LT(PeakRssKiB() - before, 64 * 1024);
    ASSERT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == 1; }));
    EXPECT_EQ(Polls(server).size(), 1u);
}

TEST_F(ViewerTest, UncheckingDuringAPollDisconnectsAndThePollReportsIt)
{
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        FakeReply slow = FakeReply::Of(packet::EmptyReply());
        slow.delay = 3s;
        return slow;
    });
    Open(server.Port());
    bool clicked = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!clicked && form->Busy && Polls(server).size() == 1) {
            clicked = true;
            Click(); // runs inside the poll's wait
        }
    });
    watcher.start(10);
    const auto t0 = std::chrono::steady_clock::now();
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(ShownErrors().value(0), "Not connected.");
    EXPECT_FALSE(form->ConnectItem->isChecked());
    EXPECT_FALSE(form->TCPClient.Connected());
    ASSERT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == 1; }));
}

TEST_F(ViewerTest, AFailedConnectShowsTwoBoxesAndLeavesTheItemChecked)
{
    int port = 0;
    {
        FakeServer probe(FakeServer::Default);
        port = probe.Port();
    }
    Open(port);
    Click();
    ASSERT_EQ(ShownErrors().size(), 2) << ShownErrors().join("\n").toStdString();
    EXPECT_TRUE(ShownErrors().value(0).contains("Connection refused")) << ShownErrors().value(0).toStdString();
    EXPECT_EQ(ShownErrors().value(1), "Not connected.");
    EXPECT_EQ(form->StatusText(0), "Disconnected.") << "panel 0 shows the client's state, not the attempt";
    EXPECT_TRUE(form->ConnectItem->isChecked());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->edtHost->Items().isEmpty());
}

TEST_F(ViewerTest, AConversionFailureShowsItsTextOnPanelThreeAndPollingGoesOn)
{
    const std::vector<std::uint8_t> gsm(65, 1);
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        FakeReply reply = index == 1 ? FakeReply::Of(packet::SoundReply(gsm.size()), gsm) : FakeReply::Of(packet::EmptyReply());
        if (index == 1)
            reply.delay = 5ms;
        return reply;
    });
    Open(server.Port());
    QStringList panel3;
    sound->BeforePlay = [&](std::size_t) { throw EACMConversionError("The conversion stream reported an error."); };
    QObject::connect(form.get(), &TForm1::StatusTextChanged, [&](int index, const QString& text) {
        if (index == 3)
            panel3 << text;
    });
    Click();
    ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() >= 4; }));
    EXPECT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    EXPECT_TRUE(sound->Played.empty());
    ASSERT_GE(panel3.size(), 3);
    EXPECT_TRUE(panel3[0].startsWith("FormatInfo="));
    EXPECT_EQ(panel3[1], "The conversion stream reported an error.");
    EXPECT_TRUE(panel3[2].endsWith("ms")); // the duration replaced it in the same poll
    EXPECT_TRUE(form->TCPClient.Connected());
}
