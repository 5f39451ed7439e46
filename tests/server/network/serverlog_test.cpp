// The server log stays bounded: the hand-off from the network threads to the
// user-interface thread, the memo's limit with its count of dropped lines, and
// the real network window under a stream of format requests.
#include "server/network/ServerFixture.h"

#include "server/ServerLog.h"

#include <QPlainTextEdit>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

using namespace lumora;
using namespace lumora::test;

namespace {

TEST(LogHandOffTest, ManyThreadsWaitWithOneTakeAndAtMostTheBoundOfLines)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 20000;
    constexpr std::size_t Bound = 1000;
    TLogHandOff handOff(Bound);
    std::atomic<int> takesAsked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
                takesAsked += handOff.Add(QStringLiteral("%1 %2").arg(t).arg(i), i % 2 == 0 ? 1 : -1, i % 2 == 0) ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    takesAsked += handOff.Add(QStringLiteral("last\r\ntext"), 1, true) ? 1 : 0;
    EXPECT_EQ(takesAsked, 1); // nothing more is queued until the first Take
    EXPECT_EQ(handOff.Waiting(), Bound);

    const TLogHandOff::TBatch batch = handOff.Take();
    ASSERT_EQ(batch.Lines.size(), qsizetype(Bound));
    EXPECT_EQ(batch.Dropped, Threads * PerThread + 2 - std::int64_t(Bound));
    EXPECT_EQ(batch.CountChange, 1); // count changes are never dropped
    EXPECT_EQ(batch.ConnectionSteps, Threads * PerThread / 2 + 1);
    // The newest lines, the last text split in two, and each thread's lines in its own order.
    EXPECT_EQ(batch.Lines.mid(Bound - 2), (QStringList{QStringLiteral("last"), QStringLiteral("text")}));
    for (int t = 0; t < Threads; ++t) {
        const QStringList mine = batch.Lines.filter(QRegularExpression(QStringLiteral("^%1 ").arg(t)));
        for (qsizetype i = 1; i < mine.size(); ++i)
            EXPECT_EQ(mine[i].section(QLatin1Char(' '), 1).toInt(), mine[i - 1].section(QLatin1Char(' '), 1).toInt() + 1);
    }

    EXPECT_TRUE(handOff.Add(QStringLiteral("next")));
    EXPECT_FALSE(handOff.Add(QStringLiteral("and next")));
    const TLogHandOff::TBatch second = handOff.Take();
    EXPECT_EQ(second.Lines, (QStringList{QStringLiteral("next"), QStringLiteral("and next")}));
    EXPECT_EQ(second.Dropped, 0);
    EXPECT_EQ(second.ConnectionSteps, 0);
}

QStringList Lines(const QPlainTextEdit& memo)
{
    return memo.toPlainText().split(QLatin1Char('\n'));
}

QStringList Numbered(int from, int to)
{
    QStringList lines;
    for (int i = from; i <= to; ++i)
        lines << QString::number(i);
    return lines;
}

TEST(ServerLogMemoTest, KeepsTheNewestLinesUnderACountOfTheDroppedOnes)
{
    constexpr int Max = 5;
    struct Step {
        QStringList lines;
        std::int64_t droppedBefore;
        QStringList expected;
    };
    const QString note2 = DroppedLinesText(2);
    const std::vector<Step> steps = {
        {Numbered(1, 3), 0, Numbered(1, 3)},                                            // under the limit: no note
        {Numbered(4, 5), 0, Numbered(1, 5)},                                            // exactly at it
        {Numbered(6, 7), 0, QStringList{note2} + Numbered(3, 7)},                      // the oldest give way
        {Numbered(8, 8), 0, QStringList{DroppedLinesText(3)} + Numbered(4, 8)},       // the count grows
        {Numbered(20, 21), 11, QStringList{DroppedLinesText(19)} + Numbered(20, 21)}, // lines lost on the way: the older ones go too
        {Numbered(30, 40), 0, QStringList{DroppedLinesText(19 + 2 + 6)} + Numbered(36, 40)}, // a batch over the limit
        {{}, 4, QStringList{DroppedLinesText(27 + 5 + 4)}},                            // only dropped lines
        {Numbered(50, 50), 0, QStringList{DroppedLinesText(36)} + Numbered(50, 50)},
    };
    QPlainTextEdit memo;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        AppendLogLines(memo, steps[i].lines, steps[i].droppedBefore, Max);
        EXPECT_EQ(Lines(memo), steps[i].expected) << "step " << i << ": " << memo.toPlainText().toStdString();
    }

    // A memo cleared by hand starts again without a note.
    memo.clear();
    AppendLogLines(memo, Numbered(1, 2), 0, Max);
    EXPECT_EQ(Lines(memo), Numbered(1, 2));
    AppendLogLines(memo, Numbered(3, 7), 0, Max);
    EXPECT_EQ(Lines(memo), QStringList{DroppedLinesText(2)} + Numbered(3, 7));
}

// One connection's repeats: the first as it is, the rest as one count once the
// interval has passed since the last line (at the next request or at the end).
TEST(RepeatSummaryTest, TheFirstEventIsLoggedAndTheRestCountedOnceAnInterval)
{
    using namespace std::chrono_literals;
    TRepeatSummary summary(60s);
    const TRepeatSummary::Clock::time_point t0{};
    enum Step { Event, Due, Flush };
    struct Case {
        Step step;
        std::chrono::milliseconds at;
        std::int64_t summed;
        bool single;
    };
    const Case cases[] = {
        {Event, 0ms, 0, true},          {Event, 10000ms, 0, false},  {Event, 59999ms, 0, false},
        {Due, 59999ms, 0, false},       {Due, 60000ms, 2, false},    {Due, 61000ms, 0, false},
        {Event, 70000ms, 0, false},     {Event, 120000ms, 2, false}, {Event, 121000ms, 0, false},
        {Due, 179000ms, 0, false},      {Flush, 200000ms, 1, false}, {Flush, 201000ms, 0, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        TRepeatSummary::TOutcome got;
        if (c.step == Event)
            got = summary.Event(t0 + c.at);
        else
            got.Summed = c.step == Due ? summary.Due(t0 + c.at) : summary.Flush();
        EXPECT_EQ(got.Summed, c.summed) << "step " << i;
        EXPECT_EQ(got.Single, c.single) << "step " << i;
    }
    EXPECT_EQ(RepeatedLineText(QStringLiteral("Send Format"), 12), QStringLiteral("Send Format (×12)"));
}

QString FixedTime()
{
    return QStringLiteral("12:00:00");
}

// One connection's lines: its format requests and its time held to the budget,
// each summed to at most one line a minute.
TEST(ConnectionLinesTest, FormatRepeatsAndTheBudgetCostALineAMinuteEach)
{
    using namespace std::chrono_literals;
    const QString peer = PeerText(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), 40000);
    EXPECT_EQ(peer, QStringLiteral("\"127.0.0.1\" 127.0.0.1:40000"));
    const QString held = QStringLiteral("12:00:00 Held to its request budget: \"127.0.0.1\" 127.0.0.1:40000");
    TConnectionLines lines(peer, &FixedTime);
    constexpr std::uint8_t F = packet::KindFormat, P = packet::KindData, U = 7;
    struct Step {
        std::uint8_t kind;
        std::int64_t count;
        bool held;
        std::chrono::milliseconds at;
        QStringList expected;
    };
    const Step steps[] = {
        {F, 1, false, 0ms, {QStringLiteral("Send Format")}},
        {P, 1, false, 1000ms, {}},
        {F, 1, false, 2000ms, {}},
        {F, 1, true, 3000ms, {held}}, // held: named at once
        {U, 1000, true, 4000ms, {}},
        {P, 1, true, 30000ms, {}},
        {F, 1, true, 61000ms, {QStringLiteral("Send Format (×3)")}},
        // A minute after the first line, still held: what it asked for meanwhile.
        {P, 1, true, 63000ms,
         {StillHeldLineText(FixedTime(), peer, 60, 1, 2, 1000)}},
        {P, 1, false, 70000ms, {}},
        {P, 1, true, 80000ms, {}},              // held again within the minute: no line
        {P, 1, true, 130000ms, {held}},         // a new time held: named as at first
        {F, 1, false, 140000ms, {QStringLiteral("Send Format (×1)")}},
        {F, 1, false, 150000ms, {}},
    };
    const TConnectionLines::Clock::time_point t0{};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        QStringList out;
        lines.Requests(steps[i].kind, steps[i].count, steps[i].held, t0 + steps[i].at, out);
        EXPECT_EQ(out, steps[i].expected) << "step " << i << ": " << out.join('|').toStdString();
    }
    QStringList end;
    lines.End(end);
    EXPECT_EQ(end, QStringList{QStringLiteral("Send Format (×1)")});
    EXPECT_EQ(StillHeldLineText(FixedTime(), peer, 60, 1, 2, 1000),
              QStringLiteral("12:00:00 Still held to its request budget: \"127.0.0.1\" 127.0.0.1:40000 "
                             "(in 60 s: 1 format, 2 poll, 1000 other requests)"));
}

// Ten minutes of 25 connections that flood the server with every kind of
// request while held to their budget (on a scripted clock): every connection
// and disconnection line stays in the log, and each peer is named as held.
TEST(ConnectionLinesTest, ATenMinuteFloodBy25PeersLeavesEveryConnectionInTheLog)
{
    using namespace std::chrono_literals;
    constexpr int Peers = 25;
    TLogHandOff handOff;
    std::vector<TConnectionLines> peers;
    for (int i = 0; i < Peers; ++i) {
        const QString peer = PeerText(QStringLiteral("10.0.0.%1").arg(i), QStringLiteral("10.0.0.%1").arg(i), 40000 + i);
        peers.emplace_back(peer, &FixedTime);
        handOff.Add(QStringLiteral("Connection from %1\nLocalname=x\nIPAddress=x\nPort=1\nfrom Peer=x\nfrom PeerPort=1\n").arg(i));
    }
    const TConnectionLines::Clock::time_point t0{};
    const std::uint8_t kinds[] = {packet::KindFormat, packet::KindData, 9};
    QStringList out;
    for (auto t = 0ms; t < 600s; t += 20ms) {
        for (int i = 0; i < Peers; ++i) {
            peers[std::size_t(i)].Requests(kinds[i % 3], i % 3 == 2 ? 5000 : 10, t >= 250ms, t0 + t, out);
            for (const QString& line : out)
                handOff.Add(line);
            out.clear();
        }
    }
    for (int i = 0; i < Peers; ++i) {
        peers[std::size_t(i)].End(out);
        for (const QString& line : out)
            handOff.Add(line);
        out.clear();
        handOff.Add(QStringLiteral("Disconnect from %1\n").arg(i));
    }
    const TLogHandOff::TBatch batch = handOff.Take();
    EXPECT_EQ(batch.Dropped, 0);
    for (int i = 0; i < Peers; ++i) {
        EXPECT_EQ(batch.Lines.count(QStringLiteral("Connection from %1").arg(i)), 1) << i;
        EXPECT_EQ(batch.Lines.count(QStringLiteral("Disconnect from %1").arg(i)), 1) << i;
        EXPECT_EQ(batch.Lines.filter(QStringLiteral("Held to its request budget: \"10.0.0.%1\"").arg(i)).size(), 1) << i;
    }
    // Some three lines a minute for each peer at most.
    EXPECT_LT(batch.Lines.size(), Peers * (8 + 3 * 10 + 1));
}

using ServerLogFloodTest = ServerFixture;

// A client that sends format requests without pause gets every reply, and the
// log sums them: a few lines that count every request, and one that names the
// client as held to its request budget, before the disconnection.
TEST_F(ServerLogFloodTest, FormatRequestsWithoutPauseAreSummedIntoFewLines)
{
    constexpr int Requests = 1500;
    const int before = LogLines().size(); // the host information
    std::optional<RawSocket> viewer = Connect();
    ASSERT_TRUE(WaitUntil([&] { return Panel4() == QStringLiteral("接続数:1"); }));
    const QString held = QStringLiteral(" Held to its request budget: \"127.0.0.1\" 127.0.0.1:%1")
                             .arg(LogLines().filter(QStringLiteral("from PeerPort=")).value(0).mid(14));
    std::thread sender([&] {
        std::vector<std::uint8_t> requests(8 * 100, 0);
        for (int j = 0; j < 100; ++j)
            requests[std::size_t(8 * j)] = 1, requests[std::size_t(8 * j + 1)] = 1;
        for (int i = 0; i < Requests; i += 100)
            viewer->Send(requests);
    });
    int replies = 0;
    while (replies < Requests && viewer->Read(8 + 512))
        ++replies;
    sender.join();
    ASSERT_EQ(replies, Requests);
    viewer.reset();
    ASSERT_TRUE(WaitUntil([&] { return Panel4() == QStringLiteral("未接続"); }));

    const QStringList lines = LogLines().mid(before + 7);
    const QRegularExpression summed(QStringLiteral("^Send Format \\(×(\\d+)\\)$"));
    std::int64_t counted = 0;
    int formatLines = 0;
    int heldLines = 0;
    qsizetype i = 0;
    for (; i < lines.size(); ++i) {
        const auto m = summed.match(lines[i]);
        if (lines[i] == QStringLiteral("Send Format") || m.hasMatch()) {
            counted += m.hasMatch() ? m.captured(1).toLongLong() : 1;
            ++formatLines;
        } else if (lines[i].endsWith(held)) {
            ++heldLines;
        } else {
            break;
        }
    }
    EXPECT_EQ(counted, Requests);
    EXPECT_LT(formatLines, Requests / 20);
    EXPECT_EQ(heldLines, 1) << lines.join('|').toStdString();
    ASSERT_EQ(lines.size(), i + 2) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[i].contains(QStringLiteral(" Disconnect from \""))) << lines.join('|').toStdString();
}

} // namespace
