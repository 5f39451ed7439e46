// The idle limit counts time in which nothing moved: no request read and no
// byte taken by the peer. A silent peer and one that never reads lose their
// connection at the limit; a reader too slow to take its reply within the
// limit keeps it while bytes move.
#include "platform/net/TcpServer.h"

#include "support/RawSocket.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using lumora::test::RawSocket;
using lumora::test::WaitUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto Bound = 2s;

std::uint16_t LocalPort(const RawSocket& s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Answers a byte n with n * 16 KiB, and keeps, per peer port, when the server
// last read a request and when it ended the connection.
struct ReplyServer {
    lumora::net::TcpServer server;
    std::mutex lock;
    std::map<std::uint16_t, Clock::time_point> lastRequest; // lock
    std::map<std::uint16_t, Clock::time_point> ended;       // lock

    ReplyServer()
    {
        server.SetIdleLimit(Bound);
        server.OnConnect = [this](lumora::net::TcpConnection& c) {
            std::lock_guard guard(lock);
            lastRequest[c.Peer().Port] = Clock::now();
        };
        server.OnExecute = [this](lumora::net::TcpConnection& c) {
            std::uint8_t n = 0;
            c.ReadExact(&n, 1);
            {
                std::lock_guard guard(lock);
                lastRequest[c.Peer().Port] = Clock::now();
            }
            const std::vector<std::uint8_t> reply(std::size_t(n) * 16 * 1024, n);
            c.Write(reply.data(), reply.size());
        };
        server.OnDisconnect = [this](lumora::net::TcpConnection& c) {
            std::lock_guard guard(lock);
            ended[c.Peer().Port] = Clock::now();
        };
        server.Start();
    }
    std::optional<Clock::time_point> Ended(const RawSocket& s)
    {
        std::lock_guard guard(lock);
        const auto it = ended.find(LocalPort(s));
        return it != ended.end() ? std::optional(it->second) : std::nullopt;
    }
    Clock::time_point LastRequest(const RawSocket& s)
    {
        std::lock_guard guard(lock);
        return lastRequest[LocalPort(s)];
    }
};

// Reads up to chunk bytes when any are there within the time-out; 0 when the
// connection ended, -1 when nothing came.
long ReadSome(RawSocket& s, std::size_t chunk, std::chrono::milliseconds timeout)
{
    pollfd p{s.Fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return -1;
    std::vector<std::uint8_t> bytes(chunk);
    const ssize_t n = ::recv(s.Fd(), bytes.data(), chunk, 0);
    return n > 0 ? static_cast<long>(n) : 0;
}

TEST(IdleLimitTest, ASilentPeerAndOneThatNeverReadsAreCutAtTheLimit)
{
    ReplyServer replies;
    const auto start = Clock::now();
    RawSocket silent(replies.server.BoundPort());
    RawSocket stuck(replies.server.BoundPort());
    stuck.SetReceiveBuffer(4096);
    const auto asked = Clock::now();
    stuck.Send(std::vector<std::uint8_t>{255}); // 4 MiB that it never takes
    ASSERT_TRUE(WaitUntil([&] { return replies.Ended(silent) && replies.Ended(stuck); }, 60s));
    // Not before the limit: the server, not the moment, decides when.
    EXPECT_GE(*replies.Ended(silent) - start, Bound);
    EXPECT_GE(*replies.Ended(stuck) - asked, Bound);
    EXPECT_TRUE(silent.ClosedWithoutByte());
}

// The reader takes 2 KiB every 50 ms of a reply that needs more than two
// limits' time. The server may close it only after a limit in which the reader
// took nothing (a reader thread that got no processor for that long is idle
// too); once the reader stops for good, it is closed.
TEST(IdleLimitTest, ASlowReaderKeepsItsConnectionWhileBytesMoveAndLosesItOnceNothingMoves)
{
    ReplyServer replies;
    RawSocket reader(replies.server.BoundPort());
    reader.SetReceiveBuffer(4096);
    constexpr std::uint8_t Sixteenths = 12; // 192 KiB: at least 96 reads
    std::vector<Clock::time_point> reads{Clock::now()};
    reader.Send(std::vector<std::uint8_t>{Sixteenths});
    for (std::size_t left = std::size_t(Sixteenths) * 16 * 1024; left > 0;) {
        const long n = ReadSome(reader, std::min<std::size_t>(left, 2048), 30s);
        if (n <= 0)
            break; // closed (or nothing came): the server's end time tells
        reads.push_back(Clock::now());
        left -= static_cast<std::size_t>(n);
        std::this_thread::sleep_for(50ms);
    }
    if (const auto end = replies.Ended(reader)) {
        // Closed meanwhile: only after a limit without a read.
        auto longestGap = Clock::duration::zero();
        auto last = reads.front();
        for (const auto read : reads) {
            if (read > *end)
                break;
            longestGap = std::max(longestGap, read - last);
            last = read;
        }
        longestGap = std::max(longestGap, *end - last);
        EXPECT_GE(longestGap, Bound / 2) << "closed while its reader kept taking bytes";
    }
    EXPECT_GE(reads.back() - reads.front(), 2 * Bound) << "the reply went faster than meant";

    // A second reply of which it takes a little, then nothing.
    reader.Send(std::vector<std::uint8_t>{Sixteenths});
    Clock::time_point stopped = Clock::now();
    for (int i = 0; i < 4 && ReadSome(reader, 2048, 30s) > 0; ++i)
        stopped = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return replies.Ended(reader).has_value(); }, 60s));
    EXPECT_GE(*replies.Ended(reader) - stopped, Bound / 2);
}

} // namespace
