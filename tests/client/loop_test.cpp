/*
 * Tests the viewer's connect-and-poll loop at two levels. SessionTest drives TViewerSession
 * against a ScriptedLink whose clock is a plain number, so request times, read times and panel
 * texts can be compared exactly. ViewerTest runs the whole window against a FakeServer on a real
 * socket, and checks error boxes, status panels, the Connect item and the sound road with
 * wall-clock waits and tolerances. Between them they pin down the format exchange, the spacing of
 * polls, how size-zero, unknown, undecodable and oversized replies are handled, and which failures
 * stop polling, drop the connection or only show a message.
 */
#include "client/HostText.h"
#include "client/ScriptedLink.h"
#include "client/ViewerFixture.h"
#include "deaudio/AudioErrors.h"
#include "support/JpegHeader.h"
#include "support/SoundServer.h"
#include "widgets/TImageEnView.h"

#include <fstream>
#include <map>

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::test;

namespace {

// Reads the peak resident set size (VmHWM) in KiB from Linux's /proc/self/status and returns 0
// when the file or key is missing. In that case the memory check in
// AnOversizedReplyIsRefusedWithoutAllocatingIt compares 0 with 0 and passes.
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
        // Drops the rest of the current line, up to 4096 characters, so the next extraction reads
        // a key and never a value or unit.
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Truncates toward zero, so 44.9 ms counts as 44.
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
    // Each case is the text, the expected host and the expected port; 33000 is the default handed
    // to SplitHostText, so any port text that is not a plain number yields it. For "::1" the first
    // colon is at index 0, leaving an empty host and ":1" as port text.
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

// The session alone, on a scripted server and clock.
class SessionTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so sound exists before session takes it; since a
    // unique_ptr cannot be copied, the session receives it by reference. Its clock is a lambda
    // reading link.now, so session time is whatever the scripted link says.
    SessionTest() : sound(std::make_unique<RecordingSound>()), session(link, view, sound, [this] { return link.now; })
    {
        // Valid while sound still holds the RecordingSound made above; it gives the tests the
        // recorder's fields behind the base-class pointer.
        recording = static_cast<RecordingSound*>(sound.get());
    }

    void Connect()
    {
        // The link is connected before Start, so the session begins on an open connection; each
        // Connect numbers a new connection, which Polls(connection) and RequestsOf filter on.
        link.Connect();
        session.Start();
    }
    void RunUntil(const std::function<bool()>& done, std::int64_t forMs = 60000)
    {
        // The limit is forMs of scripted time from link.now. A predicate that never holds simply
        // lets that much scripted time go by, which tests use to show that nothing more happens.
        RunSession(session, link, done, link.now + forMs);
    }
    std::size_t Polls(int connection = 1) const { return link.RequestsOf(connection, packet::KindData).size(); }

    // With payloadAfter 0, the header and the default format payload arrive as one piece at once.
    // Otherwise the header arrives at once and the payload payloadAfter ms later, which holds the
    // session between the two.
    static std::vector<ScriptedPiece> FormatReply(std::int64_t payloadAfter = 0)
    {
        const auto payload = DefaultFormatPayload();
        if (payloadAfter == 0)
            return {{0, Wire(packet::FormatReply(), payload)}};
        return {{0, Wire(packet::FormatReply())}, {payloadAfter, payload}};
    }

    ScriptedLink link;
    RecordingView view;
    std::unique_ptr<TViewerSound> sound;
    RecordingSound* recording = nullptr;
    TViewerSession session;
};

TEST_F(SessionTest, EachPollWaitsAQuarterOfThePreviousOneAndNothingAfterAnEmptyReply)
{
    const std::vector<std::uint8_t> picture(100, 7);
    // Polls: 1 slow picture (200 ms), 2 and 3 prompt pictures, 4 empty, 5 and on prompt pictures.
    link.script = [&](std::uint8_t kind, int index) -> std::vector<ScriptedPiece> {
        if (kind == packet::KindFormat)
            return FormatReply();
        if (index == 4)
            return {{0, Wire(packet::EmptyReply())}};
        return {{index == 1 ? 200 : 0, Wire(packet::ImageReply(picture.size()), picture)}};
    };
    Connect();
    RunUntil([&] { return Polls() >= 6; });
    // requests includes the format request first, so times has one entry more than the six polls
    // waited for.
    std::vector<std::int64_t> times;
    for (const auto& r : link.requests)
        times.push_back(r.time);
    // Format at 0, read from 10; first poll 50 ms later, then each 50 ms after
    // the last ended: 60 + 200, 310 + 50, 410 + 12, 472 + 3 (empty: -1), 525 + 0.
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 60, 310, 410, 472, 525, 575}));
    EXPECT_EQ(*std::find_if(link.reads.begin(), link.reads.end(), [](std::int64_t t) { return t > 0; }), 10);
    // The first poll of the run waits 20 / 4 ms before it reads.
    EXPECT_EQ(*std::find_if(link.reads.begin(), link.reads.end(), [](std::int64_t t) { return t > 60; }), 65);
    // The reply to poll 6 is there at once: that poll ends in the same step.
    EXPECT_EQ(view.panels[3],
              (std::vector<std::string>{"FormatInfo=0[msec]", "  200ms", "   50ms", "   12ms", "    0ms", "    0ms"}));
    EXPECT_EQ(view.panels[1].back(), "Image:100");
    EXPECT_EQ(view.pictures.size(), 5u);
    EXPECT_TRUE(view.errors.empty());
    // A picture answered the last poll, so RoundTrip is non-negative here; compare the -1 left
    // when only empty replies come, in FormatExchangeThenPollsFiftyMillisecondsApart.
    EXPECT_EQ(session.RoundTrip(), 0);
}

// A poll left waiting on one connection, then the reply to the format request
// on the next, its payload (where it has one) after its header: nothing is sent
// until the payload is in, and the connection goes on in step. A format the
// sound road refuses, or a reply that brings no format, is told once and the
// pictures go on without sound.
TEST_F(SessionTest, AReconnectAfterAHeldPollWaitsForTheWholeFormatReply)
{
    const std::vector<std::uint8_t> picture(50, 3);
    const std::vector<std::uint8_t> gsm(65, 1);
    // The one message expected when the second connection's format request gets a reply that
    // carries no usable format; kind and size come from that reply's header.
    const auto noFormat = [](int kind, int size) {
        return "The server answered the format request without a sound format (a reply of kind " + std::to_string(kind)
             + " with " + std::to_string(size) + " bytes): this connection has no sound.";
    };
    // A header of the format kind whose last field, the size, is zero, so no payload follows it.
    const TPacketHeader sizeZeroFormat{packet::KindFormat, 0, 0, 0};
    // firstPollAfter is when the whole reply has been read plus the 50 ms gap. It is 300 + 50 when
    // the payload or picture trails its header by 300 ms, and 10 + 50 when the reply is complete
    // at the first read, 10 ms after the request.
    const struct Case {
        const char* what;
        std::vector<ScriptedPiece> reply;   // to the second connection's format request
        std::int64_t firstPollAfter;        // ms after that request
        bool refused;                       // the sound road refuses the format
        std::string error;                  // told once; empty: none
    } cases[] = {
        {"format taken", FormatReply(300), 300 + 50, false, ""},
        {"format refused", FormatReply(300), 300 + 50, true, "Error opening audio device for output.\nBad device ID."},
        {"an empty reply", {{0, Wire(packet::EmptyReply())}}, 10 + 50, false, noFormat(0, 0)},
        {"a picture", {{0, Wire(packet::ImageReply(picture.size()))}, {300, picture}}, 300 + 50, false,
         noFormat(2, 50)},
        {"a format reply of size 0", {{0, Wire(sizeZeroFormat)}}, 10 + 50, false, noFormat(1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh link and view and an emptied recorder with no hook; the
        // session object itself is reused, having been stopped at the end of the case before.
        link = ScriptedLink();
        view = RecordingView();
        recording->Started.clear();
        recording->Played.clear();
        recording->BeforeStart = nullptr;
        // Connection 1 answers its first two polls with empty replies and leaves the third
        // unanswered. On connection 2 replies alternate between a picture and a 65-byte sound, so
        // six polls give three of each.
        link.script = [&](std::uint8_t kind, int index) -> std::vector<ScriptedPiece> {
            if (kind == packet::KindFormat)
                return link.Connected() && link.requests.back().connection == 2 ? c.reply : FormatReply();
            if (link.requests.back().connection == 1)
                return index <= 2 ? std::vector<ScriptedPiece>{{0, Wire(packet::EmptyReply())}} : std::vector<ScriptedPiece>{};
            if (index % 2 == 1)
                return {{0, Wire(packet::ImageReply(picture.size()), picture)}};
            return {{0, Wire(packet::SoundReply(gsm.size()), gsm)}};
        };
        Connect();
        RunUntil([&] { return Polls(1) == 3; });
        RunUntil([] { return false; }, 1000);   // poll 3 waits
        EXPECT_EQ(Polls(1), 3u);
        EXPECT_TRUE(session.Busy());
        // Stopping while poll 3 is outstanding is reported once as "Not connected.", and a further
        // second of scripted time shows that connection 1 sends nothing more.
        session.Stop();
        link.Disconnect();
        EXPECT_EQ(view.errors, std::vector<std::string>{"Not connected."});
        RunUntil([] { return false; }, 1000);
        EXPECT_EQ(Polls(1), 3u);

        // Lets the first Start, on connection 1, pass and throws on the second, the one for the
        // new connection.
        if (c.refused)
            recording->BeforeStart = [&] {
                if (recording->Started.size() == 1)
                    throw std::runtime_error("Error opening audio device for output.\nBad device ID.");
            };
        // t is the moment of the second format request, the base for firstPollAfter.
        const std::int64_t t = link.now;
        Connect();
        RunUntil([&] { return Polls(2) >= 6; });
        const auto requests = link.RequestsOf(2, packet::KindData);
        ASSERT_EQ(link.RequestsOf(2, packet::KindFormat).size(), 1u);
        // The first poll comes 50 ms after the whole reply, not before it.
        EXPECT_EQ(requests[0].time, t + c.firstPollAfter);
        // Once polling runs, every reply is complete at once, so polls follow each other by
        // exactly 50 ms.
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].time, requests[i - 1].time + 50) << i;
        EXPECT_EQ(view.pictures.size(), 3u);
        // In the error cases the message comes right after "Not connected.", sound is off and
        // nothing is played. Sound replies are still read, and their size is shown on panel 2.
        if (!c.error.empty()) {
            ASSERT_EQ(view.errors.size(), 2u);
            EXPECT_EQ(view.errors[1], c.error);
            EXPECT_FALSE(session.SoundOn());
            EXPECT_TRUE(recording->Played.empty());   // the sound of that connection goes nowhere
            EXPECT_EQ(view.panels[2].back(), "Audio:65");
        } else {
            EXPECT_EQ(view.errors.size(), 1u);
            // Started holds the format of both connections, the second being the default payload.
            ASSERT_EQ(recording->Started.size(), 2u);
            EXPECT_EQ(recording->Started[1], DefaultFormatPayload());
            EXPECT_EQ(recording->Played.size(), 3u);
        }
        // Polling goes on whether the format was taken, refused or missing.
        EXPECT_TRUE(session.Polling());
        session.Stop();
    }
}

TEST_F(SessionTest, AReplyCutOffInItsPayloadSaysItWasIncomplete)
{
    link.script = [&](std::uint8_t kind, int) -> std::vector<ScriptedPiece> {
        if (kind == packet::KindFormat)
            return FormatReply();
        // The header promises 1000 bytes and 10 follow; 5 ms later the flagged piece ends the
        // connection. The message must give both counts and the reason.
        return {{0, Wire(packet::ImageReply(1000), std::vector<std::uint8_t>(10, 0xAB))}, {5, {}, true}};
    };
    Connect();
    RunUntil([&] { return !view.errors.empty(); });
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0], "The server's reply was incomplete: 10 of its 1000 bytes arrived.\nConnection closed gracefully.");
    EXPECT_FALSE(session.Busy());
    EXPECT_FALSE(session.Polling());
    // Five more seconds of scripted time show that polling stays stopped and no second message
    // appears.
    RunUntil([] { return false; }, 5000);
    EXPECT_EQ(Polls(), 1u);
    EXPECT_EQ(view.errors.size(), 1u);
    EXPECT_TRUE(view.pictures.empty());
}

TEST_F(SessionTest, StoppingDuringAPollReportsItAndNothingMoreIsSent)
{
    link.script = [&](std::uint8_t kind, int) -> std::vector<ScriptedPiece> {
        if (kind == packet::KindFormat)
            return FormatReply();
        // Each poll's reply is held 3 s, so the session is still busy when Stop comes 100 ms in.
        return {{3000, Wire(packet::EmptyReply())}};
    };
    Connect();
    RunUntil([&] { return Polls() == 1; });
    RunUntil([] { return false; }, 100);
    ASSERT_TRUE(session.Busy());
    EXPECT_EQ(view.image, 1);
    session.Stop();
    link.Disconnect();
    EXPECT_EQ(view.errors, std::vector<std::string>{"Not connected."});
    // After the stop the session neither schedules a wake-up nor asks to read, so the held reply
    // is never taken in.
    EXPECT_FALSE(session.WakeAt().has_value());
    EXPECT_FALSE(session.WantsRead());
    // A stop while the window closes says nothing.
    Connect();
    RunUntil([&] { return Polls(2) == 1; });
    RunUntil([] { return false; }, 100);
    // The poll on the second connection is cut off the same way, yet errors still holds only
    // connection 1's message and connection 1's poll count is unchanged.
    session.Stop(true);
    EXPECT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(Polls(1), 1u);
}

TEST_F(SessionTest, AReadTimeOutBeforeTheHeaderStallsAndInsideAPayloadDropsTheConnection)
{
    // Reads give up after 200 ms of scripted time.
    link.readTimeout = 200;
    for (const bool inPayload : {false, true}) {
        SCOPED_TRACE(inPayload ? "in the payload" : "before the header");
        view = RecordingView();
        link.script = [&](std::uint8_t kind, int) -> std::vector<ScriptedPiece> {
            if (kind == packet::KindFormat)
                return FormatReply();
            if (!inPayload)
                return {};
            return {{0, Wire(packet::ImageReply(1000), std::vector<std::uint8_t>(10, 0xAB))}};
        };
        Connect();
        // Each pass connects anew, so the poll to check is on the latest connection's number.
        const int connection = link.requests.empty() ? 1 : link.requests.back().connection;
        RunUntil([&] { return !view.errors.empty(); });
        ASSERT_EQ(view.errors.size(), 1u);
        // The first poll of the run waits 20 / 4 ms; after a failed one nothing.
        EXPECT_EQ(link.reads.back() - link.RequestsOf(connection, packet::KindData)[0].time, (inPayload ? 0 : 5) + 200);
        RunUntil([] { return false; }, 5000);
        // One poll per connection: a failure on it ends polling, whether by stalling or by
        // dropping the connection.
        EXPECT_EQ(Polls(connection), 1u);
        if (inPayload) {
            EXPECT_EQ(view.errors[0], "The server's reply was incomplete: 10 of its 1000 bytes arrived.\nRead timed out.");
            EXPECT_FALSE(link.Connected());
            EXPECT_FALSE(session.Busy());
        } else {
            EXPECT_EQ(view.errors[0], "Read timed out.");
            EXPECT_TRUE(link.Connected());
            EXPECT_TRUE(session.Busy());   // stalled until the user connects again
            EXPECT_EQ(view.image, 1);
        }
    }
}

TEST_F(ViewerTest, FormatExchangeThenPollsFiftyMillisecondsApart)
{
    FakeServer server(FakeServer::Default);
    Open(server.Port());
    Click();
    // Start receiving the format payload marks the end of the format exchange.
    ASSERT_TRUE(WaitUntil([&] { return sound->Started.size() == 1; }));
    ASSERT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    ASSERT_EQ(sound->Started.size(), 1u);
    EXPECT_EQ(sound->Started[0], DefaultFormatPayload());
    EXPECT_TRUE(form->StatusText(3).startsWith("FormatInfo=")) << form->StatusText(3).toStdString();
    EXPECT_TRUE(form->StatusText(3).endsWith("[msec]"));
    EXPECT_EQ(form->StatusText(0), "Connected.");
    // A successful connect adds host and port to the history list; compare the empty list after
    // the refused connect in AFailedConnectShowsTwoBoxesAndLeavesTheItemChecked.
    EXPECT_EQ(form->edtHost->Items(), QStringList{QStringLiteral("127.0.0.1:%1").arg(server.Port())});

    ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() >= 8; }));
    const auto requests = server.Requests();
    // Requests are compared as whole eight-byte headers: the format request comes first, and every
    // poll carries one and the same header.
    EXPECT_EQ(requests[0].bytes, (std::array<std::uint8_t, 8>{1, 1, 0, 0, 0, 0, 0, 0}));
    const auto polls = Polls(server);
    // The lower bound of 45 ms rather than 50 leaves room for timer granularity and for Ms
    // truncating.
    for (std::size_t i = 0; i < polls.size(); ++i) {
        EXPECT_EQ(polls[i].bytes, (std::array<std::uint8_t, 8>{2, 0, 0, 0, 0, 0, 0, 0}));
        if (i > 0) {
            // Empty replies: no wait inside the poll, 50 ms between polls.
            EXPECT_GE(Ms(polls[i].time - polls[i - 1].time), 45) << i;
        }
    }
    // Every poll got an empty reply, and such replies leave RoundTrip at -1.
    EXPECT_EQ(form->Session->RoundTrip(), -1);
    EXPECT_TRUE(form->ConnectItem->isChecked());
    // The second click disconnects synchronously: the checks right after it run without waiting,
    // and only the server's view of the close is awaited.
    Click();
    EXPECT_FALSE(form->TCPClient.Connected());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->StatusText(0), "Disconnected.");
    ASSERT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == 1; }));
}

TEST_F(ViewerTest, RepliesOfSizeZeroChangeNothingAndSoundReachesTheRoad)
{
    const std::vector<std::uint8_t> gsm(585, 0x5A);
    const std::vector<std::uint8_t> odd(100, 0x11);
    // Replies by index: 0 is the format exchange, then a picture and a sound of size zero, a
    // 585-byte sound, a header of unknown kind with a payload, and a picture that cannot be
    // decoded; after that come empty replies.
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
    // Only the real sound reaches the road: the size-zero sound is not played, and the unknown
    // reply's payload is not treated as sound.
    EXPECT_EQ(sound->Played, std::vector<std::vector<std::uint8_t>>{gsm});
    EXPECT_EQ(form->StatusText(2), "Audio:585");
    // Panel 2 keeps 585 and panel 1 shows 100, so the size-zero replies never set either panel to
    // 0.
    EXPECT_EQ(form->StatusText(1), "Image:100");
    // No picture was ever decoded, so the view stays empty and no box is shown for it.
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
    // The 40 x 30 picture from poll 1 survives both the junk and the oversized JPEG, yet panel 1
    // shows the size of the last reply, the oversized one.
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
    // Every Play throws before storing, so each of the three sound replies gives one box.
    sound->BeforePlay = [&](std::size_t) { throw std::runtime_error("Error playing buffer."); };
    Click();
    ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() >= 6; }));
    EXPECT_EQ(ShownErrors().size(), 3);
    EXPECT_EQ(ShownErrors().value(0), "Error playing buffer.");
    // A failing play neither stops polling nor drops the connection.
    EXPECT_TRUE(form->Session->Polling());
    EXPECT_TRUE(form->TCPClient.Connected());
}

TEST_F(ViewerTest, AReadTimeOutStopsPollingButLeavesTheItemChecked)
{
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        // Every poll after the format exchange is left unanswered.
        FakeReply silent;
        silent.silent = true;
        return silent;
    });
    Open(server.Port());
    // Set after Open and before Click, so the 200 ms timeout applies to the reads of this
    // connection.
    form->TCPClient.ReadTimeout = 200;
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    EXPECT_EQ(ShownErrors().value(0), "Read timed out.");
    // Stalled: the session waits for nothing, so no new request can go out.
    EXPECT_FALSE(form->Session->WakeAt().has_value());
    EXPECT_FALSE(form->Session->WantsRead());
    EXPECT_EQ(Polls(server).size(), 1u);
    EXPECT_TRUE(form->ConnectItem->isChecked());
    EXPECT_TRUE(form->Session->Busy());
    EXPECT_TRUE(form->TCPClient.Connected());
    EXPECT_EQ(form->ConnectItemImage(), 1);
    // Two clicks connect again and the format exchange clears Busy.
    Click();
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !form->Session->Busy(); }));
    // Two connections on the server show that the second click opened a new socket rather than
    // going on with the stalled one.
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
    EXPECT_TRUE(ShownErrors().value(0).startsWith("The server's reply was incomplete: 10 of its 1000 bytes arrived.\nRead timed out."))
        << ShownErrors().value(0).toStdString();
    // Unlike a timeout before any header, a timeout in the middle of a payload closes the socket,
    // which the server sees as a close by its peer.
    ASSERT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == 1; }));
    EXPECT_FALSE(form->TCPClient.Connected());
    EXPECT_FALSE(form->Session->Busy());
    EXPECT_TRUE(form->ConnectItem->isChecked());
    // The item stays checked, but polling has ended and nothing is scheduled.
    EXPECT_FALSE(form->Session->Polling());
    EXPECT_FALSE(form->Session->WakeAt().has_value());
    EXPECT_EQ(Polls(server).size(), 1u);
    EXPECT_EQ(ShownErrors().size(), 1);
}

TEST_F(ViewerTest, TheServerClosingTheConnectionStopsPolling)
{
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        FakeReply close;
        // Index 1 gets an empty reply; index 2 makes the server close the connection instead of
        // answering.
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
    EXPECT_FALSE(form->Session->Polling());
    EXPECT_FALSE(form->Session->WakeAt().has_value());
    // Two polls: the one answered empty and the one answered by the close. Nothing is sent
    // afterwards, and the close gives only one box.
    EXPECT_EQ(Polls(server).size(), 2u);
    EXPECT_EQ(ShownErrors().size(), 1);
}

TEST_F(ViewerTest, AnOversizedReplyIsRefusedWithoutAllocatingIt)
{
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        // 0xFFFFFF00 is 4294967040, the number the message must quote.
        return FakeReply::Of(packet::ImageReply(0xFFFFFF00u)); // and not a byte of payload
    });
    Open(server.Port());
    // A peak growth under 64 * 1024 KiB, that is 64 MiB, shows that the claimed size of about 4
    // GiB was never allocated.
    const long before = PeakRssKiB();
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    EXPECT_TRUE(ShownErrors().value(0).contains("4294967040")) << ShownErrors().value(0).toStdString();
    // The refused reply also drops the connection after its single poll.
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
    // Runs every 10 ms and clicks exactly once, only while the first poll is outstanding; the 3 s
    // server delay keeps that window open.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!clicked && form->Session->Busy() && Polls(server).size() == 1) {
            clicked = true;
            Click(); // runs inside the poll's wait
        }
    });
    watcher.start(10);
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    EXPECT_TRUE(clicked);
    // The cut-off poll reports "Not connected.", and the item ends unchecked, unlike the failures
    // that leave it checked.
    EXPECT_EQ(ShownErrors().value(0), "Not connected.");
    EXPECT_FALSE(form->ConnectItem->isChecked());
    EXPECT_FALSE(form->TCPClient.Connected());
    ASSERT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == 1; }));
}

TEST_F(ViewerTest, AFailedConnectShowsTwoBoxesAndLeavesTheItemChecked)
{
    // A server is opened and closed only to get a port that nothing listens on afterwards, so the
    // connect is refused.
    int port = 0;
    {
        FakeServer probe(FakeServer::Default);
        port = probe.Port();
    }
    Open(port);
    Click();
    // Two boxes: the socket's refusal text, then "Not connected.".
    ASSERT_EQ(ShownErrors().size(), 2) << ShownErrors().join("\n").toStdString();
    EXPECT_TRUE(ShownErrors().value(0).contains("Connection refused")) << ShownErrors().value(0).toStdString();
    EXPECT_EQ(ShownErrors().value(1), "Not connected.");
    EXPECT_EQ(form->StatusText(0), "Disconnected.") << "panel 0 shows the client's state, not the attempt";
    EXPECT_TRUE(form->ConnectItem->isChecked());
    EXPECT_FALSE(form->Session->Polling());
    // The failed address is not added to the host history.
    EXPECT_TRUE(form->edtHost->Items().isEmpty());
}

TEST_F(ViewerTest, AConversionFailureShowsItsTextOnPanelThreeAndPollingGoesOn)
{
    const std::vector<std::uint8_t> gsm(65, 1);
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        // Poll 1 brings a 65-byte sound held 5 ms; later polls get empty replies.
        FakeReply reply = index == 1 ? FakeReply::Of(packet::SoundReply(gsm.size()), gsm) : FakeReply::Of(packet::EmptyReply());
        if (index == 1)
            reply.delay = 5ms;
        return reply;
    });
    Open(server.Port());
    QStringList panel3;
    // An EACMConversionError thrown from Play goes to panel 3 instead of to a box.
    sound->BeforePlay = [&](std::size_t) { throw EACMConversionError("The conversion stream reported an error."); };
    // Collects each panel 3 change in order; reading the panel at the end would only show the last
    // text.
    QObject::connect(form.get(), &TForm1::StatusTextChanged, [&](int index, const QString& text) {
        if (index == 3)
            panel3 << text;
    });
    Click();
    ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() >= 4; }));
    EXPECT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    // Play threw before storing, so nothing was recorded.
    EXPECT_TRUE(sound->Played.empty());
    ASSERT_GE(panel3.size(), 3);
    EXPECT_TRUE(panel3[0].startsWith("FormatInfo="));
    EXPECT_EQ(panel3[1], "The conversion stream reported an error.");
    EXPECT_TRUE(panel3[2].endsWith("ms")); // the duration replaced it in the same poll
    EXPECT_TRUE(form->TCPClient.Connected());
}

// A poll held on one connection, Connect unchecked and checked again, and a
// FormatReply whose payload comes 300 ms after its header: the viewer sends
// nothing before the payload and goes on in step; a format the sound road
// refuses is told once and the pictures go on.
TEST_F(ViewerTest, AReconnectAfterAHeldPollWaitsForTheFormatPayload)
{
    const auto jpeg = JpegBytes(32, 24);
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "format refused" : "format taken");
        ShownErrors().clear();
        // Connection 1 gets the default format exchange, empty replies to polls 1 and 2, and
        // silence for poll 3, so that poll stays held. Connection 2 gets a format header whose
        // payload follows 300 ms later, then pictures.
        FakeServer server([&](const FakeRequest& r, int index) {
            if (r.connection == 1) {
                if (index == 0)
                    return FakeServer::Default(r);
                FakeReply reply = FakeReply::Of(packet::EmptyReply());
                reply.silent = index == 3;
                return reply;
            }
            if (r.Kind() == packet::KindFormat) {
                FakeReply reply = FakeReply::Of(packet::FormatReply());
                reply.later = DefaultFormatPayload();
                reply.laterDelay = 300ms;
                return reply;
            }
            return FakeReply::Of(packet::ImageReply(jpeg.size()), jpeg);
        });
        Open(server.Port());
        if (refused)
            sound->BeforeStart = [&] {
                if (sound->Started.size() == 1)
                    throw std::runtime_error("Error opening audio device for output.\nBad device ID.");
            };
        Click();
        // Three polls with the session busy means poll 3 is the one held.
        ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() == 3 && form->Session->Busy(); }));
        // The first click unchecks while poll 3 is held; the second connects again.
        Click();
        EXPECT_EQ(ShownErrors(), QStringList{"Not connected."});
        Click();
        ASSERT_TRUE(WaitUntil([&] { return !form->ImageEnView1->Image().isNull() && Polls(server).size() >= 6; }))
            << ShownErrors().join("\n").toStdString();
        // This count staying at 0 is the check that nothing was sent before the format payload.
        EXPECT_EQ(server.EarlyRequests(), 0);
        EXPECT_EQ(form->StatusText(0), "Connected.");
        EXPECT_TRUE(form->TCPClient.Connected());
        EXPECT_EQ(form->ImageEnView1->Image().size(), QSize(32, 24));
        if (refused) {
            EXPECT_EQ(ShownErrors(), (QStringList{"Not connected.", "Error opening audio device for output.\nBad device ID."}));
            EXPECT_FALSE(form->Session->SoundOn());
        } else {
            EXPECT_EQ(ShownErrors(), QStringList{"Not connected."});
            ASSERT_EQ(sound->Started.size(), 2u);
            EXPECT_EQ(sound->Started[1], DefaultFormatPayload());
        }
        // The window is destroyed while this pass's server still exists; the next Open builds a
        // new window and recorder.
        form.reset();
    }
}

// A machine with no sound: the real sound road cannot open its device. The box
// comes once and the pictures are fetched all the same.
TEST_F(ViewerTest, WithoutASoundDeviceTheBoxComesOnceAndPicturesAreShown)
{
    const MapperGuard noDevice(false, "lumora_no_such_device");
    const auto jpeg = JpegBytes(40, 30);
    const std::vector<std::uint8_t> gsm(65 * 10, 1);
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        if (index % 2 == 0)
            return FakeReply::Of(packet::SoundReply(gsm.size()), gsm);
        return FakeReply::Of(packet::ImageReply(jpeg.size()), jpeg);
    });
    Open(server.Port());
    // Replaces the recorder from Open with the real device sound, so the fixture's sound pointer
    // no longer refers to the window's sound road and is not read here.
    form->Sound = MakeDeviceSound();
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !form->ImageEnView1->Image().isNull() && Polls(server).size() >= 6; }))
        << ShownErrors().join("\n").toStdString();
    // Exactly one box although several sound replies come: once opening fails, sound stays off and
    // later sound replies are only counted on panel 2.
    ASSERT_EQ(ShownErrors().size(), 1) << ShownErrors().join("\n").toStdString();
    EXPECT_TRUE(ShownErrors().value(0).startsWith("Error opening audio device for output.")) << ShownErrors().value(0).toStdString();
    EXPECT_FALSE(form->Session->SoundOn());
    EXPECT_EQ(form->StatusText(2), QStringLiteral("Audio:%1").arg(gsm.size()));
    EXPECT_TRUE(form->TCPClient.Connected());
}

TEST_F(ViewerTest, AReplyCutOffInItsPayloadIsReportedAsIncomplete)
{
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        FakeReply cut = FakeReply::Of(packet::ImageReply(1000), std::vector<std::uint8_t>(10, 0xAB));
        // The server closes right after the 10 bytes, so the reply ends by a close rather than by
        // a read timeout.
        cut.closeAfter = true;
        return cut;
    });
    Open(server.Port());
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !ShownErrors().isEmpty(); }));
    EXPECT_EQ(ShownErrors(), QStringList{"The server's reply was incomplete: 10 of its 1000 bytes arrived.\nConnection closed gracefully."});
    EXPECT_EQ(form->StatusText(0), "Disconnected.");
    EXPECT_FALSE(form->Session->Polling());
    // As with the other failures on an open connection, polling has stopped while the item stays
    // checked.
    EXPECT_TRUE(form->ConnectItem->isChecked());
}
