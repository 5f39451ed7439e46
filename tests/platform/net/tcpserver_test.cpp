#include "platform/net/TcpServer.h"

#include "support/RawSocket.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <mutex>
#include <thread>

using lumora::test::RawSocket;
using lumora::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// An echo server that counts its handler calls.
struct EchoServer {
    lumora::net::TcpServer server;
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::mutex namesLock;
    std::vector<std::string> threadNames; // namesLock

    explicit EchoServer(int max = 0)
    {
        server.SetMaxConnections(max);
        server.OnConnect = [this](lumora::net::TcpConnection&) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(namesLock);
            threadNames.emplace_back(name);
            ++connects;
        };
        server.OnExecute = [](lumora::net::TcpConnection& c) {
            std::uint8_t b = 0;
            c.ReadExact(&b, 1);
            c.Write(&b, 1);
        };
        server.OnDisconnect = [this](lumora::net::TcpConnection&) { ++disconnects; };
        server.Start();
    }
    std::uint16_t Port() const { return server.BoundPort(); }
};

bool Echoes(RawSocket& s, std::uint8_t value)
{
    s.Send(std::vector<std::uint8_t>{value});
    const auto back = s.Read(1);
    return back && (*back)[0] == value;
}

TEST(TcpServerTest, EachConnectionRunsConnectExecuteDisconnectOnANamedThread)
{
    EchoServer echo;
    {
        RawSocket a(echo.Port());
        RawSocket b(echo.Port());
        EXPECT_TRUE(Echoes(a, 1));
        EXPECT_TRUE(Echoes(b, 2));
        EXPECT_TRUE(Echoes(a, 3));
        EXPECT_EQ(echo.connects, 2);
        EXPECT_EQ(echo.disconnects, 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return echo.disconnects == 2; }));
    EXPECT_TRUE(WaitUntil([&] { return echo.server.ConnectionCount() == 0; }));
    std::lock_guard lock(echo.namesLock);
    for (const std::string& name : echo.threadNames)
        EXPECT_EQ(name, "net-conn");
}

TEST(TcpServerTest, AConnectionOverTheLimitIsClosedWithoutAByteOrAHandler)
{
    EchoServer echo(3);
    std::vector<RawSocket> open;
    for (int i = 0; i < 3; ++i) {
        open.emplace_back(echo.Port());
        ASSERT_TRUE(Echoes(open.back(), std::uint8_t(i)));
    }
    RawSocket extra(echo.Port());
    extra.Send(std::vector<std::uint8_t>{9});
    EXPECT_TRUE(extra.ClosedWithoutByte());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Echoes(open[std::size_t(i)], std::uint8_t(10 + i)));
    EXPECT_EQ(echo.connects, 3);
    EXPECT_EQ(echo.disconnects, 0);

    // A place that frees up is taken by the next connection.
    open.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return echo.server.ConnectionCount() == 2; }));
    RawSocket late(echo.Port());
    EXPECT_TRUE(Echoes(late, 42));
}

TEST(TcpServerTest, StopWakesReadersAndStuckWritersAndRunsEveryDisconnect)
{
    lumora::net::TcpServer server;
    std::atomic<int> disconnects{0};
    std::atomic<int> writing{0};
    server.OnExecute = [&](lumora::net::TcpConnection& c) {
        std::uint8_t b = 0;
        c.ReadExact(&b, 1);
        if (b == 'w') {
            // Write far more than any socket buffer holds to a peer that never reads.
            std::vector<std::uint8_t> big(64 << 20);
            ++writing;
            c.Write(big.data(), big.size());
        }
    };
    server.OnDisconnect = [&](lumora::net::TcpConnection&) { ++disconnects; };
    server.Start();
    RawSocket reader(server.BoundPort());
    RawSocket stuck(server.BoundPort());
    stuck.Send(std::vector<std::uint8_t>{'w'});
    ASSERT_TRUE(WaitUntil([&] { return writing == 1; }));

    server.Stop(); // raises if a thread does not end in time
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(disconnects, 2);
    EXPECT_EQ(server.ConnectionCount(), 0);
    EXPECT_TRUE(reader.ClosedWithoutByte());
    EXPECT_THROW(RawSocket{server.BoundPort()}, std::runtime_error);
}

TEST(TcpServerTest, StopFailsWithTerminateThreadTimeoutWhenAHandlerHangs)
{
    lumora::net::TcpServer server;
    std::atomic<bool> release{false};
    std::atomic<int> connected{0};
    server.OnConnect = [&](lumora::net::TcpConnection&) { ++connected; };
    server.OnExecute = [](lumora::net::TcpConnection& c) {
        std::uint8_t b = 0;
        c.ReadExact(&b, 1);
    };
    server.OnDisconnect = [&](lumora::net::TcpConnection&) {
        while (!release)
            std::this_thread::sleep_for(1ms);
    };
    server.SetStopTimeout(100ms);
    server.Start();
    RawSocket viewer(server.BoundPort());
    ASSERT_TRUE(WaitUntil([&] { return connected == 1; }));
    try {
        server.Stop();
        ADD_FAILURE() << "Stop returned";
    } catch (const lumora::net::ESocketError& e) {
        EXPECT_STREQ(e.what(), "Terminate Thread Timeout");
    }
    release = true;
    server.Stop(); // the late thread is joined now
    EXPECT_EQ(server.ConnectionCount(), 0);
}

TEST(TcpServerTest, APortInUseCannotBeBoundAndAStoppedPortCanBeBoundAgain)
{
    EchoServer first;
    lumora::net::TcpServer second;
    second.SetPort(first.Port());
    try {
        second.Start();
        ADD_FAILURE() << "Start returned";
    } catch (const lumora::net::ESocketError& e) {
        EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(second.Active());

    {
        RawSocket viewer(first.Port());
        ASSERT_TRUE(Echoes(viewer, 5));
        first.server.Stop();
    }
    second.Start();
    EXPECT_TRUE(second.Active());
    second.Stop();
}

TEST(TcpServerTest, AFailingHandlerIsReportedOnStderrButAClosedConnectionIsNot)
{
    lumora::net::TcpServer server;
    std::atomic<int> disconnects{0};
    server.OnExecute = [](lumora::net::TcpConnection& c) {
        std::uint8_t b = 0;
        c.ReadExact(&b, 1);
        if (b == 'x')
            throw std::logic_error("bad request");
    };
    server.OnDisconnect = [&](lumora::net::TcpConnection&) {
        if (++disconnects == 2)
            throw std::runtime_error("cleanup");
    };
    server.Start();
    testing::internal::CaptureStderr();
    RawSocket{server.BoundPort()}; // closed by the peer: the normal end
    ASSERT_TRUE(WaitUntil([&] { return disconnects == 1; }));
    RawSocket failing(server.BoundPort());
    failing.Send(std::vector<std::uint8_t>{'x'});
    EXPECT_TRUE(failing.ClosedWithoutByte());
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
    server.Stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "TcpServer: connect/execute handler failed: bad request\n"
        "TcpServer: disconnect handler failed: cleanup\n");
}

TEST(TcpServerTest, HostInformationNamesTheHostAndItsIPv4Addresses)
{
    EXPECT_FALSE(lumora::net::LocalHostName().empty());
    const auto addresses = lumora::net::LocalAddresses();
    ASSERT_FALSE(addresses.empty());
    for (const std::string& a : addresses) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, a.c_str(), &parsed), 1) << a;
    }
}

} // namespace
