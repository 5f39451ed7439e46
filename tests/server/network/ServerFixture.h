#pragma once
// The stream service and its network window on a free port, as the program
// creates them, with a recording log in place of the main window, for tests
// that speak to the real service over loopback.
#include "server/CommonU.h"
#include "server/ServerLog.h"
#include "server/ServerSetUnit.h"
#include "server/StreamService.h"
#include "support/RawSocket.h"
#include "support/TestSupport.h"

#include <QPlainTextEdit>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

namespace lumora::test {

// What the main window shows of the service: its log memo and status panel 4.
class RecordedLog final : public IServerLog {
public:
    void AddLogLines(const QStringList& lines, std::int64_t droppedBefore) override
    {
        AppendLogLines(memo, lines, droppedBefore);
    }
    void ShowServerStatus(const QString& text) override { status = text; }
    QString ServerStatus() const override { return status; }
    QStringList Lines() const { return memo.toPlainText().split(QLatin1Char('\n')); }

    QPlainTextEdit memo;
    QString status;
};

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShownErrors().clear();
        WriteWholeFile(ini, "[Server]\nPort=" + std::to_string(port) + "\n");
        service.SetLog(&log);
        netForm = std::make_unique<TServerSetForm>(service, ini);
        ASSERT_TRUE(service.TCPServer.Active());
    }
    void TearDown() override { netForm.reset(); }

    TViewerRegistry& Viewers() { return service.Viewers; }

    // Connects and waits until the network window has registered the viewer.
    RawSocket Connect()
    {
        const std::size_t before = Viewers().ClientList.Count();
        RawSocket s(port);
        EXPECT_TRUE(WaitUntil([&] { return Viewers().ClientList.Count() > before; }));
        return s;
    }
    // A format request and its reply; returns once the server has recorded the
    // sound wish, which it does after the reply.
    RawSocket::Reply FormatExchange(RawSocket& viewer, std::uint8_t subKind)
    {
        viewer.Send(1, subKind);
        auto reply = viewer.ReadReply();
        EXPECT_TRUE(reply);
        EXPECT_TRUE(WaitUntil([&] {
            bool recorded = false;
            ForViewer(viewer, [&](TClient& c) {
                std::lock_guard lock(Viewers().SoundLock);
                recorded = c.SoundWanted == (subKind != 0);
            });
            return recorded;
        }));
        return reply.value_or(RawSocket::Reply{});
    }
    // Runs fn on the server's record of viewer (the connection whose peer port
    // is the viewer's own), with ClientList locked.
    template <typename F>
    void ForViewer(const RawSocket& viewer, F&& fn)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(viewer.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
        Viewers().ClientList.ForEach([&](TClient& c) {
            if (c.Thread != nullptr && c.Thread->Peer().Port == ntohs(a.sin_port))
                fn(c);
        });
    }
    // A poll request and its reply.
    RawSocket::Reply Poll(RawSocket& viewer)
    {
        viewer.Send(2);
        auto reply = viewer.ReadReply();
        EXPECT_TRUE(reply);
        return reply.value_or(RawSocket::Reply{});
    }
    QStringList LogLines() const { return log.Lines(); }
    QString Panel4() const { return log.status; }

    TempDir dir;
    std::string ini = dir.File("server.ini");
    std::uint16_t port = FreePort();
    RecordedLog log;
    TStreamService service;
    std::unique_ptr<TServerSetForm> netForm;
};

inline std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::uint8_t(first + i);
    return v;
}

} // namespace lumora::test
