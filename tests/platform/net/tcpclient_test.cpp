/*
 * Tests the TCP client against a loopback peer that accepts one connection and runs a scripted
 * exchange on it in its own thread. The cases cover a full connect, write, read and disconnect
 * cycle with its status texts, a read timeout that keeps the connection, a peer close that fails
 * the read, refused and unresolvable connects, and a disconnect from a Qt timer while a read
 * waits. Each test sets Port from its peer before Connect. The peer's destructor joins its thread,
 * so every script must end on its own, either through a flag set at the test's end or through the
 * client's close.
 */
#include "platform/net/TcpClient.h"
#include "support/RawSocket.h"
#include "support/TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using lumora::test::WaitUntil;

namespace {

// A loopback peer on an ephemeral port: accepts one connection and runs a script
// on it in its own thread.
class Peer {
public:
    // The listening socket is bound before the thread starts, so Port is valid as soon as the
    // constructor returns; the thread then waits up to ten seconds for one connection and returns
    // without running the script if none comes or accept fails.
    explicit Peer(std::function<void(int)> script)
    {
        const lumora::test::LoopbackSocket listening = lumora::test::BindLoopback(4);
        listen_ = listening.fd;
        port_ = listening.port;
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return;
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            script(fd);
            ::close(fd);
        });
    }
    // Joining before closing the listening socket keeps the thread from polling or accepting on a
    // descriptor that is already closed.
    ~Peer()
    {
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }

private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void SendAll(int fd, const std::string& s)
{
    ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}

// Returns fewer than n bytes when the peer closes, fails or stays silent for ten seconds. Asked
// for 8 and given 5 before a close, it returns a 5-byte string.
std::string RecvExactly(int fd, std::size_t n)
{
    std::string s(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t r = ::recv(fd, s.data() + got, n - got, 0);
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    s.resize(got);
    return s;
}

} // namespace

TEST(TcpClientTest, ConnectsWritesAndReadsExactlyAcrossFragmentsWithStatusTexts)
{
    std::string received;
    Peer peer([&](int fd) {
        received = RecvExactly(fd, 8);
        SendAll(fd, "abc");
        // The pause splits the reply into two arrivals, so ReadBuffer has to gather its 8 bytes
        // across them.
        std::this_thread::sleep_for(30ms);
        SendAll(fd, "defgh");
        RecvExactly(fd, 1); // stay until the client closes
    });
    lumora::net::TcpClient client;
    client.Port = peer.Port();
    std::vector<std::string> statuses;
    int connected = 0, disconnected = 0;
    client.OnStatus = [&](lumora::net::TcpStatus, const std::string& text) { statuses.push_back(text); };
    client.OnConnected = [&] { ++connected; };
    client.OnDisconnected = [&] { ++disconnected; };

    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(connected, 1);
    client.WriteBuffer("12345678", 8);
    char buf[8] = {};
    client.ReadBuffer(buf, 8);
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
    client.Disconnect();
    client.Disconnect(); // nothing left to close
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(received, "12345678");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Resolving hostname 127.0.0.1.", "Connecting to 127.0.0.1.",
                                                  "Connected.", "Disconnecting.", "Disconnected."}));
}

TEST(TcpClientTest, ReadTimeOutFailsAndKeepsTheConnection)
{
    std::atomic<bool> done{false};
    Peer peer([&](int fd) {
        WaitUntil([&] { return done.load(); }, 10s);
        (void)fd;
    });
    lumora::net::TcpClient client;
    client.Port = peer.Port();
    client.ReadTimeout = 150;
    client.Connect();
    char c;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(client.ReadBuffer(&c, 1), lumora::net::EReadTimeout);
    // The 100 ms floor sits below the 150 ms timeout, so it only proves the read waited instead of
    // failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
    EXPECT_TRUE(client.Connected());
    // Lets the peer's script return, so the destructor's join does not wait out the ten-second
    // limit.
    done = true;
}

TEST(TcpClientTest, PeerCloseFailsTheReadAndReportsTheDisconnection)
{
    Peer peer([&](int fd) { SendAll(fd, "ab"); });
    lumora::net::TcpClient client;
    client.Port = peer.Port();
    int disconnected = 0;
    client.OnDisconnected = [&] { ++disconnected; };
    client.Connect();
    char buf[4];
    // The peer sends two bytes and closes, so a four-byte read meets the end of the stream.
    EXPECT_THROW(client.ReadBuffer(buf, 4), lumora::net::EConnectionClosed);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(disconnected, 1);
    EXPECT_THROW(client.ReadBuffer(buf, 1), lumora::net::ENotConnected);
    EXPECT_THROW(client.WriteBuffer(buf, 1), lumora::net::ENotConnected);
}

TEST(TcpClientTest, RefusedConnectFailsWithTheSocketErrorAndUnknownHostWithItsName)
{
    // A port with nothing listening: bound, never listened on.
    const lumora::test::LoopbackSocket closed = lumora::test::BindLoopback(0);
    lumora::net::TcpClient client;
    client.Port = closed.port;
    try {
        client.Connect();
        FAIL() << "connected to a closed port";
    } catch (const lumora::net::ETcpError& e) {
        // The socket error's text must reach the exception message.
        EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
    }
    ::close(closed.fd);
    EXPECT_FALSE(client.Connected());

    client.Host = "no-such-host.invalid";
    try {
        client.Connect();
        FAIL() << "resolved an invalid name";
    } catch (const lumora::net::ETcpError& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-host.invalid"), std::string::npos) << e.what();
    }
}

TEST(TcpClientTest, EventsFlowWhileAReadWaitsAndADisconnectThenFailsIt)
{
    std::atomic<bool> done{false};
    Peer peer([&](int) { WaitUntil([&] { return done.load(); }, 10s); });
    lumora::net::TcpClient client;
    client.Port = peer.Port();
    client.Connect();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks == 3)
            client.Disconnect(); // as a click on the Connect item would
    });
    ticker.start(20);
    char c;
    // The read keeps Qt events flowing while it waits, so the timer ticks. On the third tick the
    // disconnect ends the wait with ENotConnected, which the tick count then confirms.
    EXPECT_THROW(client.ReadBuffer(&c, 1), lumora::net::ENotConnected);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(client.Connected());
    done = true;
}
