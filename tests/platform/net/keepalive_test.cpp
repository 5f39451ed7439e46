// Peers that vanish without a word: the accepted connection carries the
// keep-alive and unacknowledged-data limits, and a peer whose packets are
// dropped loses its connection while a live idle peer keeps its own.
#include "platform/net/TcpServer.h"

#include "support/RawSocket.h"
#include "support/TestSupport.h"

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using lumora::test::RawSocket;
using lumora::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

int IntOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t len = sizeof value;
    getsockopt(fd, level, name, &value, &len);
    return value;
}

TEST(TcpKeepAliveTest, AcceptedConnectionsFindAVanishedPeerInAboutTwoMinutes)
{
    lumora::net::TcpServer server;
    std::mutex lock;
    std::vector<int> options; // lock
    server.OnConnect = [&](lumora::net::TcpConnection& c) {
        const int fd = c.Handle();
        std::lock_guard guard(lock);
        options = {IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE),
                   IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT),
                   IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT)};
    };
    server.OnExecute = [](lumora::net::TcpConnection& c) {
        std::uint8_t b = 0;
        c.ReadExact(&b, 1);
    };
    server.Start();
    RawSocket peer(server.BoundPort());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        return !options.empty();
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(options, (std::vector<int>{1, 60, 10, 6, 120000}));
}

// Runs in a network namespace of its own (root only), so that a firewall rule
// can drop one peer's packets on that namespace's loopback and nowhere else.
class VanishedPeerTest : public ::testing::Test {
protected:
    // Called on the thread that entered the namespace: commands it starts run there too.
    static bool EnterOwnNetwork(std::string& why)
    {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("no network namespace here: ") + std::strerror(errno);
            return false;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        const bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
        ::close(fd);
        if (!up)
            why = "cannot bring up loopback in the namespace";
        return up;
    }
    // Drops, on the namespace's loopback, the packets to a port (toPort) and
    // optionally also those from it.
    static bool DropPackets(std::uint16_t port, bool fromPortToo)
    {
        const std::string p = std::to_string(port);
        std::string rules = "add table inet vanish\n"
                            "add chain inet vanish input { type filter hook input priority 0; policy accept; }\n"
                            "add rule inet vanish input tcp dport " + p + " drop\n";
        if (fromPortToo)
            rules += "add rule inet vanish input tcp sport " + p + " drop\n";
        return std::system(("printf '" + rules + "' | nft -f -").c_str()) == 0;
    }
    static std::uint16_t LocalPort(const RawSocket& s)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
};

TEST_F(VanishedPeerTest, APeerWhosePacketsAreDroppedLosesItsSlotAndALiveIdlePeerKeepsIt)
{
    if (std::system("command -v nft >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "nft is not installed";
    std::string skipped;
    std::thread inNamespace([&] {
        if (!EnterOwnNetwork(skipped))
            return;
        std::mutex lock;
        std::set<std::uint16_t> gone; // lock: peer ports whose connection ended
        std::atomic<bool> writing{false};
        lumora::net::TcpServer server;
        server.SetKeepAlive({1s, 1s, 2, 3000ms});
        server.OnExecute = [&](lumora::net::TcpConnection& c) {
            std::uint8_t b = 0;
            c.ReadExact(&b, 1);
            if (b == 'w') {
                writing = true;
                const std::vector<std::uint8_t> big(4 << 20, 0x55);
                c.Write(big.data(), big.size());
            } else if (b == 'x') {
                c.Write(&b, 1);
            }
        };
        server.OnDisconnect = [&](lumora::net::TcpConnection& c) {
            std::lock_guard guard(lock);
            gone.insert(c.Peer().Port);
        };
        server.Start();
        auto isGone = [&](const RawSocket& s) {
            std::lock_guard guard(lock);
            return gone.count(LocalPort(s)) > 0;
        };

        // One peer vanishes while idle; the replies to another never arrive.
        RawSocket idle(server.BoundPort());
        RawSocket reading(server.BoundPort());
        RawSocket live(server.BoundPort());
        ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 3; }));
        ASSERT_TRUE(DropPackets(LocalPort(idle), true));
        ASSERT_TRUE(DropPackets(LocalPort(reading), false));
        reading.Send(std::vector<std::uint8_t>{'w'});
        ASSERT_TRUE(WaitUntil([&] { return writing.load(); }));
        EXPECT_TRUE(WaitUntil([&] { return isGone(idle) && isGone(reading); }, 30s));
        EXPECT_FALSE(isGone(live));
        // A slot counts until its thread is through, a moment after the disconnect handler.
        EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
        live.Send(std::vector<std::uint8_t>{'x'}); // still served: its answer comes back
        EXPECT_EQ(live.Read(1, 30s), (std::vector<std::uint8_t>{'x'}));
        EXPECT_EQ(server.ConnectionCount(), 1);
        server.Stop();
    });
    inNamespace.join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

} // namespace
