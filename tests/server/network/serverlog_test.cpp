// The server log stays bounded: the hand-off from the network threads to the
// user-interface thread, the memo's limit with its count of dropped lines, and
// the real network window under a stream of format requests.
#include "server/network/ServerFixture.h"

#include "server/ServerLog.h"

#include <QPlainTextEdit>
#include <QRegularExpression>

#include <atomic>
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

using ServerLogFloodTest = ServerFixture;

// A client that sends format requests without pause: the memo, and the log
// file written at close, keep the newest lines and count the others.
TEST_F(ServerLogFloodTest, FormatRequestsWithoutEndLeaveABoundedLog)
{
    constexpr int Requests = 2 * MaxLogLines + 500;
    const int before = LogLines().size(); // the host information
    RawSocket viewer = Connect();
    ASSERT_TRUE(WaitUntil([&] { return Panel4() == QStringLiteral("接続数:1"); }));
    std::thread sender([&] {
        for (int i = 0; i < Requests; i += 100) {
            std::vector<std::uint8_t> requests(8 * 100, 0);
            for (int j = 0; j < 100; ++j)
                requests[std::size_t(8 * j)] = 1, requests[std::size_t(8 * j + 1)] = 1;
            viewer.Send(requests);
        }
    });
    int replies = 0;
    while (replies < Requests && viewer.Read(8 + 512))
        ++replies;
    sender.join();
    ASSERT_EQ(replies, Requests);

    const std::int64_t total = before + 7 + Requests;
    const QString note = DroppedLinesText(total - MaxLogLines);
    EXPECT_TRUE(WaitUntil([&] { return LogLines().value(0) == note; })) << LogLines().value(0).toStdString();
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), MaxLogLines + 1);
    EXPECT_EQ(lines.count(QStringLiteral("Send Format")), MaxLogLines);

    mainForm->close();
    const std::string log = ReadWholeFile(dir.File("server.log"));
    EXPECT_EQ(log.rfind(note.toStdString() + "\r\nSend Format\r\n", 0), 0u);
    EXPECT_LT(log.size(), std::size_t(MaxLogLines) * 20);
}

} // namespace
