// The network window: log lines, status panel 4, port changes, a port in use,
// and a viewer that stops reading.
#include "server/network/ServerFixture.h"

#include "common/IniFile.h"
#include "server/LumoServerMainUnit.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QRegularExpression>
#include <QTimer>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

using NetworkWindowTest = ServerFixture;

QString HostInfoLine(int port)
{
    QStringList addresses;
    for (const auto& a : lumora::net::LocalAddresses())
        addresses << QString::fromStdString(a);
    return QStringLiteral("HostName = %1, IP address = %2 Port = %3")
        .arg(QString::fromStdString(lumora::net::LocalHostName()), addresses.join(QLatin1Char(',')))
        .arg(port);
}

TEST_F(NetworkWindowTest, AConfiguredPortShowsTheHostInformationOnPanel4AndInTheLog)
{
    EXPECT_EQ(Panel4(), HostInfoLine(port));
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("HostName = ") + QString::fromStdString(lumora::net::LocalHostName()));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("IP address = ")));
    EXPECT_EQ(lines[1].count(QLatin1Char(',')), int(lumora::net::LocalAddresses().size()) - 1);
    EXPECT_EQ(lines[2], QStringLiteral("Port = %1").arg(port));
    netForm->show(); // the main window's show step: the three lines again
    EXPECT_EQ(LogLines().size(), 6);
}

TEST_F(NetworkWindowTest, ConnectionsAreLoggedAndCountedInOrder)
{
    log.memo.clear();
    QStringList panel;
    auto waitPanel = [&](const QString& text) {
        EXPECT_TRUE(WaitUntil([&] { return Panel4() == text; })) << Panel4().toStdString();
        panel << Panel4();
    };
    auto first = std::make_unique<RawSocket>(Connect());
    waitPanel(QStringLiteral("接続数:1"));
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{1,2}:\d\d:\d\d Connection from "127\.0\.0\.1"$)")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Localname=") + QString::fromStdString(lumora::net::LocalHostName()));
    EXPECT_EQ(lines[2], QStringLiteral("IPAddress=127.0.0.1"));
    EXPECT_EQ(lines[3], QStringLiteral("Port=%1").arg(port));
    EXPECT_EQ(lines[4], QStringLiteral("from Peer=127.0.0.1"));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("from PeerPort=")));
    EXPECT_EQ(lines[6], QString());

    // A format request adds "Send Format"; a poll adds nothing.
    FormatExchange(*first, 1);
    Poll(*first);
    EXPECT_TRUE(WaitUntil([&] { return LogLines().contains(QStringLiteral("Send Format")); }));
    EXPECT_EQ(LogLines().count(QStringLiteral("Send Format")), 1);

    auto second = std::make_unique<RawSocket>(Connect());
    waitPanel(QStringLiteral("接続数:2"));
    first.reset();
    waitPanel(QStringLiteral("接続数:1"));
    second.reset();
    waitPanel(QStringLiteral("未接続"));
    EXPECT_EQ(service.ConnectionCount, 0);
    const QStringList all = LogLines();
    EXPECT_EQ(all.filter(QStringLiteral(" Disconnect from \"127.0.0.1\"")).size(), 2);
}

TEST_F(NetworkWindowTest, ChangePortClosesTheViewersAndListensOnTheNewPort)
{
    RawSocket a = Connect();
    RawSocket b = Connect();
    ASSERT_TRUE(WaitUntil([&] { return service.ConnectionCount == 2; }));
    const std::uint16_t newPort = FreePort();
    netForm->ChangePort(newPort);
    EXPECT_TRUE(a.ClosedWithoutByte());
    EXPECT_TRUE(b.ClosedWithoutByte());
    EXPECT_EQ(Panel4(), HostInfoLine(newPort)); // after the disconnections' texts
    EXPECT_EQ(LogLines().filter(QStringLiteral("Disconnect from")).size(), 2);
    EXPECT_EQ(service.ConnectionCount, 0);
    EXPECT_THROW(RawSocket{port}, std::runtime_error);
    RawSocket c(newPort);
    Poll(c);

    netForm.reset(); // saves the port
    EXPECT_EQ(TIniFile(ini).ReadInteger("Server", "Port", 0), newPort);
}

TEST(NetworkWindowPortInUseTest, APortInUseIsReportedAndTheWindowRunsOn)
{
    ShownErrors().clear();
    lumora::net::TcpServer other;
    other.Start();
    TempDir dir;
    std::string ini = dir.File("server.ini");
    WriteWholeFile(ini, "[Server]\nPort=" + std::to_string(other.BoundPort()) + "\n");
    RecordedLog log;
    TStreamService service;
    service.SetLog(&log);
    auto netForm = std::make_unique<TServerSetForm>(service, ini);
    EXPECT_EQ(ShownErrors(), QStringList{QStringLiteral("Could not bind socket. Address and port are already in use.")});
    EXPECT_FALSE(service.TCPServer.Active());
    EXPECT_EQ(log.status, QString());

    // A free port set now is listened on at once, shown and saved.
    const std::uint16_t free = FreePort();
    netForm->ChangePort(free);
    EXPECT_TRUE(service.TCPServer.Active());
    EXPECT_EQ(log.status, HostInfoLine(free));
    RawSocket viewer(free);
    viewer.Send(2);
    EXPECT_TRUE(WaitUntil([&] { return service.ConnectionCount == 1; }));

    // A port that cannot be bound: reported, nothing listens, and panel 4 names no port.
    ShownErrors().clear();
    const int taken = other.BoundPort();
    for (const int bad : {taken, 70000, 0}) {
        EXPECT_THROW(netForm->ChangePort(bad), std::exception);
        EXPECT_FALSE(service.TCPServer.Active()) << bad;
        EXPECT_FALSE(log.status.startsWith(QStringLiteral("HostName = "))) << bad;
    }
    EXPECT_THROW(RawSocket{free}, std::runtime_error);
    netForm.reset();
    EXPECT_EQ(TIniFile(ini).ReadInteger("Server", "Port", 0), 0) << "the port set last is saved";
}

// A viewer that asks for a huge picture and stops reading keeps its own
// network thread in the write; the other viewers, the user-interface thread's
// hand-off and the shut-down go on.
TEST_F(NetworkWindowTest, AViewerThatStopsReadingDelaysNobody)
{
    RawSocket stuck = Connect();
    stuck.SetReceiveBuffer(4096);
    RawSocket other = Connect();
    Viewers().StoreFrame(std::vector<std::uint8_t>(32 << 20, 0x55));
    Viewers().MarkFrameReady(true);
    stuck.Send(2); // its reply cannot leave the server
    other.Send(2);
    const auto big = other.ReadReply(30s);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->Size, 32u << 20);

    const auto small = Bytes(2000, 3);
    const auto block = Bytes(65, 9);
    for (int i = 0; i < 20; ++i) {
        Viewers().StoreFrame(small);
        Viewers().MarkFrameReady(true);
        Viewers().QueueSound(block.data(), 65, 13434);
        EXPECT_EQ(Poll(other).Kind, 2);
        QCoreApplication::processEvents();
    }
    netForm.reset(); // the stop wakes the stuck writer
    EXPECT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join(QLatin1Char('\n')).toStdString();
}

// Peers with which nothing moves for the idle bound lose their connection and
// are logged like any disconnection: one that never asks, and one that asked
// for a picture and never reads it. A viewer that polls keeps its own: the
// server may close it only after a bound in which it asked nothing (a poller
// whose thread got no processor for that long is idle too, and connects again).
TEST_F(NetworkWindowTest, IdlePeersAreClosedAfterTheBoundAndPollingViewersStay)
{
    using Clock = std::chrono::steady_clock;
    EXPECT_EQ(service.TCPServer.IdleLimit(), std::chrono::milliseconds(TStreamService::IdleLimit));
    constexpr auto Bound = 2s;
    service.TCPServer.SetIdleLimit(Bound);
    RawSocket idle = Connect();
    RawSocket stuck = Connect();
    stuck.SetReceiveBuffer(4096);
    Viewers().StoreFrame(std::vector<std::uint8_t>(8 << 20, 0x55));
    Viewers().MarkFrameReady(true);
    stuck.Send(2); // the reply cannot all leave the server while nobody reads

    // The viewer polls every 50 ms and reads each reply whole, until told to stop.
    std::atomic<bool> pollingOn{true};
    std::atomic<bool> keptThreeBounds{false}; // one connection lasted three bounds of polling
    std::atomic<int> closedEarly{0};          // closed less than a bound after a request
    std::atomic<int> reconnects{0};
    std::thread poller([&] {
        while (pollingOn) {
            RawSocket viewer(port);
            const auto opened = Clock::now();
            auto lastAsked = opened; // the latest request that was answered
            for (;;) {
                const auto asking = Clock::now();
                viewer.Send(2);
                if (!viewer.ReadReply(30s))
                    break;
                lastAsked = asking;
                if (Clock::now() - opened >= 3 * Bound)
                    keptThreeBounds = true;
                if (!pollingOn)
                    return;
                std::this_thread::sleep_for(50ms);
            }
            if (Clock::now() - lastAsked < Bound)
                ++closedEarly;
            ++reconnects;
        }
    });
    const auto disconnects = [&] { return LogLines().filter(QStringLiteral(" Disconnect from \"127.0.0.1\"")).size(); };
    const bool done = WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return (disconnects() >= 2 && keptThreeBounds) || closedEarly > 0;
        },
        90s);
    pollingOn = false;
    poller.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(closedEarly, 0) << "a polling viewer was closed";
    EXPECT_TRUE(idle.ClosedWithoutByte());
    // The idle and the stuck peer, the poller's connections that went a bound
    // without a request, and its last one, closed as it stopped.
    EXPECT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return disconnects() == 3 + reconnects;
    }));
}

// Thirty peers flood the server and leave with their requests still queued:
// their places are free again within seconds, and a new viewer is served. A
// request of an unknown kind gets no reply, so nothing but reading the backlog
// shows that its peer has gone; a peer that asked for replies is reset by its
// system at the first reply after it left.
TEST_F(NetworkWindowTest, PeersThatFloodedAndLeftFreeTheirPlacesAtOnce)
{
    const std::uint8_t kinds[] = {7, packet::KindFormat, packet::KindData};
    std::size_t backlog = 0;
    for (int i = 0; i < TStreamService::MaxConnections; ++i)
        backlog += FloodUntilFullAndClose(port, kinds[i % 3]);
    std::printf("%zu MB sent before the peers left\n", backlog >> 20);
    const auto disconnects = [&] { return LogLines().filter(QStringLiteral(" Disconnect from \"127.0.0.1\"")).size(); };
    EXPECT_TRUE(WaitUntil([&] { return disconnects() == TStreamService::MaxConnections; }, 30s)) << disconnects();
    RawSocket viewer = Connect();
    EXPECT_EQ(Poll(viewer).Kind, packet::KindData);
    EXPECT_TRUE(WaitUntil([&] { return Panel4() == QStringLiteral("接続数:1"); }));
}

// The port dialog of the main window: the operator's text decides the port.
class PortDialogTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        mainForm = std::make_unique<TLumoMainForm>(2, argv, &service.Viewers);
        mainForm->SetNetworkWindow(netForm.get());
        service.SetLog(mainForm.get());
    }
    void TearDown() override
    {
        service.SetLog(&log);
        mainForm.reset();
        ServerFixture::TearDown();
    }
    // The main window's panel 4 now.
    QString Panel4() const { return mainForm->StatusText(4); }

    // Answers the next dialog with text (or cancels it when text is empty).
    void Answer(const QString& text)
    {
        QTimer::singleShot(0, [this, text] {
            auto* dialog = mainForm->findChild<QInputDialog*>(QStringLiteral("PortDialog"));
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ポート番号の設定"));
            EXPECT_EQ(dialog->labelText(), QStringLiteral("ポート番号"));
            proposed = dialog->textValue();
            if (text.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setTextValue(text);
                dialog->accept();
            }
        });
        mainForm->PortButtonClick();
    }
    QString proposed;
    char prog[16] = "LumoraServer";
    char* argv[2] = {prog, ini.data()};
    std::unique_ptr<TLumoMainForm> mainForm;
};

TEST_F(PortDialogTest, ANumberChangesThePortAndOtherTextsKeepIt)
{
    const std::uint16_t newPort = FreePort();
    Answer(QString::number(newPort));
    EXPECT_EQ(proposed, QString::number(port));
    EXPECT_EQ(netForm->Port(), newPort);
    EXPECT_EQ(service.TCPServer.BoundPort(), newPort);

    Answer(QStringLiteral("abc")); // not a number: the same port, the server restarted
    EXPECT_EQ(netForm->Port(), newPort);
    EXPECT_TRUE(service.TCPServer.Active());
    EXPECT_EQ(Panel4(), HostInfoLine(newPort));
    EXPECT_TRUE(ShownErrors().isEmpty());
}

TEST_F(PortDialogTest, CancelChangesNothingAndAPortOutOfRangeIsRefused)
{
    mainForm->SetStatusText(QStringLiteral("before"), 4);
    Answer(QString());
    EXPECT_EQ(netForm->Port(), port);
    EXPECT_EQ(Panel4(), QStringLiteral("before"));

    for (const char* text : {"0", "65536", "-5"}) {
        ShownErrors().clear();
        Answer(QString::fromLatin1(text));
        EXPECT_EQ(netForm->Port(), port) << text;
        EXPECT_EQ(ShownErrors().size(), 1) << text;
        EXPECT_EQ(Panel4(), QStringLiteral("before"));
    }
    EXPECT_TRUE(service.TCPServer.Active());
}

} // namespace
