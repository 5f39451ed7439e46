#include "platform/net/TcpServer.h"

#include "support/RawSocket.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <mutex>
#include <thread>

using lumora::test::RawSocket;
using lumora::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

struct Named : lumora::net::ConnectionState {
    std::uint8_t Name = 0;
};

// An echo server that counts its handler calls and keeps what its listener told.
struct EchoServer {
    lumora::net::TcpServer server;
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::mutex namesLock;
    std::vector<std::string> threadNames; // namesLock
    std::vector<std::string> listenEvents; // namesLock: "error: <text>" or "resumed"

    explicit EchoServer(int max = 0)
    {
        server.SetMaxConnections(max);
        server.OnListenError = [this](const std::string& error) {
            std::lock_guard lock(namesLock);
            listenEvents.push_back("error: " + error);
        };
        server.OnListenResumed = [this] {
            std::lock_guard lock(namesLock);
            listenEvents.push_back("resumed");
        };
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
    std::vector<std::string> ListenEvents()
    {
        std::lock_guard lock(namesLock);
        return listenEvents;
    }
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

// The id of this process's thread with the given name (0: none).
pid_t ThreadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

// User plus system time of a thread in clock ticks, from its stat file opened
// beforehand (reading it again from the start gives the current figures).
long long ThreadTicks(int statFd)
{
    char text[1024] = {};
    const ssize_t n = ::pread(statFd, text, sizeof text - 1, 0);
    if (n <= 0)
        return -1;
    const char* fields = std::strrchr(text, ')'); // the name may hold blanks
    long long utime = 0, stime = 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    if (fields == nullptr
        || std::sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

// Lowers the process's soft descriptor limit until destroyed.
struct DescriptorLimit {
    rlimit saved{};
    explicit DescriptorLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n - 1; // the listing's own
}

// Out of descriptors, the listening thread neither spins on the failing accept
// nor leaves connections waiting: each is served or closed at once.
TEST(TcpServerTest, WithoutDescriptorsWaitingConnectionsAreRefusedAndTheListenerRests)
{
    EchoServer echo;
    // One connection served first: the sanitizers' first look at a new thread
    // needs a descriptor of its own.
    RawSocket first(echo.Port());
    ASSERT_TRUE(Echoes(first, 1));
    constexpr int Clients = 5;
    std::vector<int> clients;
    for (int i = 0; i < Clients; ++i)
        clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    pid_t listener = 0;
    ASSERT_TRUE(WaitUntil([&] { return (listener = ThreadNamed("net-listen")) != 0; }));
    const int stat = ::open(("/proc/self/task/" + std::to_string(listener) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stat, 0);
    {
        // Room for one accepted connection.
        const DescriptorLimit limit(static_cast<rlim_t>(OpenDescriptors() + 1));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(echo.Port());
        for (int fd : clients)
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

        const long long hz = ::sysconf(_SC_CLK_TCK);
        const long long ticks0 = ThreadTicks(stat);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        const long long ticks1 = ThreadTicks(stat);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_GE(ticks0, 0);
        EXPECT_LT(double(ticks1 - ticks0) / double(hz) / wall, 0.2) << "the listening thread's share of a processor";

        // Each client is echoed or sees its connection closed; none waits.
        int served = 0;
        for (int fd : clients) {
            const std::uint8_t b = 7;
            ::send(fd, &b, 1, MSG_NOSIGNAL);
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10000), 1) << "a connection neither served nor refused";
            std::uint8_t back = 0;
            served += ::recv(fd, &back, 1, 0) == 1 ? 1 : 0;
        }
        EXPECT_GE(served, 1);
        EXPECT_LT(served, Clients) << "the limit left room for every connection";
    }
    // With descriptors again, connections are served as before.
    EXPECT_TRUE(Echoes(first, 2));
    RawSocket late(echo.Port());
    EXPECT_TRUE(Echoes(late, 42));
    // The owner was told once that accepting failed, and once that it works again.
    EXPECT_EQ(echo.ListenEvents(), (std::vector<std::string>{"error: accept: Too many open files", "resumed"}));
    ::close(stat);
    for (int fd : clients)
        ::close(fd);
}

// When the listener's own wait fails (here: a descriptor limit below the
// count it waits on), it does not end: it rests, tells the owner once, and
// accepts again once the wait works. The limit holds for every thread of the
// process, so the case runs in a copy of this program without a window system
// connection (whose reader thread would fail as well).
TEST(TcpServerTest, AListenerWhoseWaitFailsRestsAndAcceptsAgain)
{
    if (qEnvironmentVariableIsEmpty("LUMORA_OWN_PROCESS")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMORA_OWN_PROCESS"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=TcpServerTest.AListenerWhoseWaitFailsRestsAndAcceptsAgain")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    EchoServer echo;
    {
        // Nothing else may wait on descriptors meanwhile: no event loop here.
        const DescriptorLimit limit(1);
        for (int i = 0; i < 1000 && echo.ListenEvents().empty(); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms); // a few failed waits, each told or not
    }
    ASSERT_TRUE(WaitUntil([&] { return echo.ListenEvents().size() == 2; }));
    EXPECT_EQ(echo.ListenEvents(), (std::vector<std::string>{"error: poll: Invalid argument", "resumed"}));
    EXPECT_TRUE(echo.server.Active());
    RawSocket viewer(echo.Port());
    EXPECT_TRUE(Echoes(viewer, 7));
}

// All places taken: a newcomer takes the place of the connection held to its
// budget longest, if that has been held long enough, else it is refused.
TEST(TcpServerTest, ANewcomerTakesThePlaceOfTheConnectionHeldLongest)
{
    std::mutex lock;
    std::vector<std::string> events; // lock: "connect <byte>" and "disconnect <byte>"
    lumora::net::TcpServer server; // after what its handlers use: it runs them until destroyed
    server.SetMaxConnections(3);
    server.OnExecute = [&](lumora::net::TcpConnection& c) {
        // A request: its name (one byte) and since how many seconds it is held (255: not held).
        std::uint8_t request[2] = {};
        c.ReadExact(request, 2);
        if (request[1] == 255)
            c.SetHeldSince(std::nullopt);
        else
            c.SetHeldSince(std::chrono::steady_clock::now() - std::chrono::seconds(request[1]));
        auto state = std::make_unique<Named>();
        state->Name = request[0];
        if (c.State<Named>() == nullptr) {
            std::lock_guard guard(lock);
            events.push_back("connect " + std::string(1, char(request[0])));
        }
        c.SetState(std::move(state));
        c.Write(request, 1);
    };
    server.OnDisconnect = [&](lumora::net::TcpConnection& c) {
        if (auto* named = c.State<Named>()) {
            std::lock_guard guard(lock);
            events.push_back("disconnect " + std::string(1, char(named->Name)));
        }
    };
    server.Start();
    auto open = [&](char name, std::uint8_t heldSeconds) {
        auto s = std::make_unique<RawSocket>(server.BoundPort());
        s->Send(std::vector<std::uint8_t>{std::uint8_t(name), heldSeconds});
        const auto back = s->Read(1);
        EXPECT_TRUE(back && (*back)[0] == std::uint8_t(name)) << name;
        return s;
    };
    auto eventList = [&] {
        std::lock_guard guard(lock);
        return events;
    };
    const auto recently = std::uint8_t(lumora::net::TcpServer::EvictAfter.count() - 2);
    auto a = open('a', 10);
    auto b = open('b', 20);
    auto c = open('c', recently);
    auto d = open('d', 255); // b goes, d gets its place
    auto e = open('e', 255); // then a
    EXPECT_TRUE(b->ClosedWithoutByte());
    EXPECT_TRUE(a->ClosedWithoutByte());
    // c has not been held long enough, d and e are not held: refused.
    RawSocket f(server.BoundPort());
    f.Send(std::vector<std::uint8_t>{'f', 255});
    EXPECT_TRUE(f.ClosedWithoutByte());
    for (auto* s : {c.get(), d.get(), e.get()}) {
        s->Send(std::vector<std::uint8_t>{'x', 255});
        EXPECT_TRUE(s->Read(1)) << "a connection that was not held lost its place";
    }
    // Each one that made room ended before its newcomer started.
    EXPECT_EQ(eventList(), (std::vector<std::string>{"connect a", "connect b", "connect c", "disconnect b", "connect d",
                                                     "disconnect a", "connect e"}));
    EXPECT_EQ(server.ConnectionCount(), 3);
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
