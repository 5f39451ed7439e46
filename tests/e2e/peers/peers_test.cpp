// The whole server program against peers that are slow, silent, or come while
// it cannot accept: a reader too slow to take its picture within the idle
// limit keeps its connection while bytes move and loses it once nothing moves,
// a silent peer loses its own at the limit, and a listener whose wait fails
// rests, says so in the log and accepts again.
#include "common/Protocol.h"
#include "support/RawSocket.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using lumora::test::RawSocket;
using lumora::test::RunTool;
using lumora::test::TempDir;
using lumora::test::WaitUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::uint16_t LocalPort(const RawSocket& s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// True once the server's end of the connection from peerPort is no longer
// established (closed by the server; its last bytes may still wait to go).
bool ServerEndClosed(int serverPort, std::uint16_t peerPort)
{
    const QString filter = QStringLiteral("( sport = :%1 and dport = :%2 )").arg(serverPort).arg(peerPort);
    return RunTool(QStringLiteral("ss"), {QStringLiteral("-Htn"), QStringLiteral("state"), QStringLiteral("established"), filter})
        .isEmpty();
}

// Reads up to n bytes that come within the time-out; 0 when the connection ended.
long ReadSome(RawSocket& s, std::size_t n, std::chrono::milliseconds timeout)
{
    pollfd p{s.Fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return 0;
    std::vector<std::uint8_t> bytes(n);
    const ssize_t got = ::recv(s.Fd(), bytes.data(), n, 0);
    return got > 0 ? static_cast<long>(got) : 0;
}

std::uint32_t SizeOf(const std::vector<std::uint8_t>& head)
{
    return std::uint32_t(head[4]) | std::uint32_t(head[5]) << 8 | std::uint32_t(head[6]) << 16 | std::uint32_t(head[7]) << 24;
}

TEST(PeersTest, ASlowReaderKeepsItsConnectionWhileItsPictureTravelsAndSilentPeersAreCut)
{
    if (!lumora::test::HaveDesktopTools())
        GTEST_SKIP() << "needs the test X server and xdotool";
    constexpr auto Bound = 2s;
    TempDir dir;
    const int port = lumora::test::FreePort();
    lumora::test::TScreenServerProcess server(dir, port, {}, Bound);
    ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
    const auto p = static_cast<std::uint16_t>(port);
    // Noise on the screen makes the pictures as large as a busy screen's.
    QImage image(1280, 800, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random() | 0xff000000u);
    QLabel noise;
    noise.setPixmap(QPixmap::fromImage(image));
    noise.move(0, 0);
    noise.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&noise));
    server.StartStream();

    // How large the pictures are: the reader is paced to take one in three
    // limits, and its window to what it takes in a few reads.
    std::uint32_t pictureSize = 0;
    {
        RawSocket probe(p);
        ASSERT_TRUE(WaitUntil(
            [&] {
                probe.Send(lumora::packet::KindData);
                const auto reply = probe.ReadReply(30s);
                if (reply && reply->SubKind == lumora::packet::SubKindImage)
                    pictureSize = reply->Size;
                return pictureSize > 100000;
            },
            60s))
            << "no large picture came: " << pictureSize;
    }
    const std::size_t chunk = std::max<std::size_t>(1024, pictureSize / 120);

    const auto silentSince = Clock::now();
    RawSocket silent(p);
    RawSocket reader(p);
    reader.SetReceiveBuffer(static_cast<int>(4 * chunk));
    reader.Send(lumora::packet::KindData); // a new connection's first poll: the picture
    const auto head = reader.Read(8, 30s);
    ASSERT_TRUE(head);
    std::vector<Clock::time_point> reads{Clock::now()};
    for (std::size_t left = SizeOf(*head); left > 0;) {
        const long n = ReadSome(reader, std::min(left, chunk), 30s);
        if (n <= 0)
            break;
        reads.push_back(Clock::now());
        left -= static_cast<std::size_t>(n);
        std::this_thread::sleep_for(50ms);
    }
    reader.Send(lumora::packet::KindData);
    const bool kept = reader.ReadReply(30s).has_value();
    if (!kept) {
        // Closed while it read: only after a limit in which it took nothing.
        auto longestGap = Clock::duration::zero();
        for (std::size_t i = 1; i < reads.size(); ++i)
            longestGap = std::max(longestGap, reads[i] - reads[i - 1]);
        EXPECT_GE(longestGap, Bound / 2) << "closed while its reader kept taking bytes";
    }
    std::printf("a picture of %u bytes took %.1f s\n", pictureSize,
                std::chrono::duration<double>(reads.back() - reads.front()).count());
    EXPECT_GE(reads.back() - reads.front(), 2 * Bound) << "the picture travelled faster than meant";

    // The silent peer has gone, at the limit.
    EXPECT_TRUE(silent.ClosedWithoutByte(30s));
    EXPECT_GE(Clock::now() - silentSince, Bound);

    // Now it asks for a picture, takes a little of it and nothing more.
    if (kept) {
        reader.Send(lumora::packet::KindData);
        Clock::time_point stopped = Clock::now();
        for (int i = 0; i < 2 && ReadSome(reader, chunk, 30s) > 0; ++i)
            stopped = Clock::now();
        ASSERT_TRUE(WaitUntil([&] { return ServerEndClosed(port, LocalPort(reader)); }, 30s));
        EXPECT_GE(Clock::now() - stopped, Bound / 2);
    }
    EXPECT_TRUE(server.Close());
}

// The id of the process's thread with the given name (empty: none).
std::string ThreadOf(qint64 pid, const std::string& name)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed().toStdString() == name)
            return task.toStdString();
    }
    return {};
}

// The listener's wait fails when the descriptor limit is below the count it
// waits on (prlimit from outside). It does not end: it rests, the log says so
// once, and it serves viewers again once the limit is back.
TEST(PeersTest, AListenerWhoseWaitFailsRestsTellsTheLogAndAcceptsAgain)
{
    if (!lumora::test::HaveDesktopTools())
        GTEST_SKIP() << "needs the test X server and xdotool";
    if (RunTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v prlimit")}).isEmpty())
        GTEST_SKIP() << "needs prlimit";
    TempDir dir;
    const int port = lumora::test::FreePort();
    lumora::test::TScreenServerProcess server(dir, port);
    ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
    const QString pid = QString::number(server.Pid());
    const std::string listener = ThreadOf(server.Pid(), "net-listen");
    ASSERT_FALSE(listener.empty());
    const QString soft = RunTool(QStringLiteral("prlimit"), {QStringLiteral("--pid"), pid, QStringLiteral("--nofile"),
                                                             QStringLiteral("--output=SOFT"), QStringLiteral("--noheadings")});
    ASSERT_FALSE(soft.isEmpty());

    RunTool(QStringLiteral("prlimit"), {QStringLiteral("--pid"), pid, QStringLiteral("--nofile=1:")});
    // The listener rests: its thread waits on the stop event alone (poll of 1
    // descriptor for 100 ms) instead of on the port and the stop event.
    const std::string syscall = "/proc/" + std::to_string(server.Pid()) + "/task/" + listener + "/syscall";
    std::string seen;
    const bool rested = WaitUntil(
        [&] {
            std::getline(std::ifstream(syscall), seen);
            std::string number, fds, count, timeout;
            std::istringstream(seen) >> number >> fds >> count >> timeout;
            return number == "7" && count == "0x1" && timeout == "0x64";
        },
        30s);
    RunTool(QStringLiteral("prlimit"), {QStringLiteral("--pid"), pid, QStringLiteral("--nofile=") + soft + ":"});
    ASSERT_TRUE(rested) << "the listener did not rest; it was at: " << seen << "; limit now "
                        << RunTool(QStringLiteral("prlimit"), {QStringLiteral("--pid"), pid}).toStdString() << "; "
                        << server.Output();

    RawSocket viewer(static_cast<std::uint16_t>(port));
    viewer.Send(lumora::packet::KindData);
    const auto reply = viewer.ReadReply(30s);
    ASSERT_TRUE(reply) << "the listener does not serve again";
    EXPECT_EQ(reply->Kind, lumora::packet::KindData);
    EXPECT_TRUE(server.Close());
    const QStringList log =
        QString::fromStdString(lumora::test::ReadWholeFile(server.LogFile())).split(QRegularExpression(QStringLiteral("\\r?\\n")));
    const QStringList failed = log.filter(QStringLiteral(" Not accepting connections ("));
    ASSERT_EQ(failed.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(failed[0].endsWith(QStringLiteral(" Not accepting connections (poll: Invalid argument); trying again")))
        << failed[0].toStdString();
    EXPECT_EQ(log.filter(QStringLiteral(" Accepting connections again")).size(), 1);
}

} // namespace
