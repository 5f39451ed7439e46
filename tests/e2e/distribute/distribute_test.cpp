// The whole server under the test X server: the distribute button pressed with
// its Alt+E mnemonic starts a screen stream, and a viewer speaking the wire
// protocol over a plain socket receives a JPEG picture of the screen.
#include "common/Protocol.h"
#include "support/RawSocket.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

using lumora::TPacketHeader;
using lumora::test::RunTool;
using lumora::test::TempDir;

namespace {

// Exactly n bytes within the time-out, or false.
bool ReadExact(int fd, std::uint8_t* out, std::size_t n, int timeoutMs)
{
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool Exchange(int fd, const TPacketHeader& request, TPacketHeader& reply, std::vector<std::uint8_t>& payload)
{
    const auto bytes = request.Encode();
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        return false;
    std::uint8_t head[TPacketHeader::WireSize];
    if (!ReadExact(fd, head, sizeof head, 10000))
        return false;
    reply = TPacketHeader::Decode(head);
    if (reply.Size > (64u << 20))
        return false;
    payload.resize(reply.Size);
    return ReadExact(fd, payload.data(), payload.size(), 10000);
}

// Width and height from a baseline JPEG's frame header (0, 0 when there is none).
std::pair<int, int> JpegSize(const std::vector<std::uint8_t>& j)
{
    for (std::size_t i = 2; i + 9 < j.size();) {
        if (j[i] != 0xFF)
            return {0, 0};
        const std::uint8_t marker = j[i + 1];
        const std::size_t len = (j[i + 2] << 8) | j[i + 3];
        if (marker == 0xC0)
            return {(j[i + 7] << 8) | j[i + 8], (j[i + 5] << 8) | j[i + 6]};
        i += 2 + len;
    }
    return {0, 0};
}

bool HaveCamera()
{
    glob_t g{};
    const bool any = ::glob("/dev/video*", 0, nullptr, &g) == 0 && g.gl_pathc > 0;
    globfree(&g);
    return any;
}

} // namespace

TEST(DistributeTest, AltEStartsTheStreamAndAViewerReceivesTheScreen)
{
    if (!lumora::test::HaveDesktopTools())
        GTEST_SKIP() << "needs the test X server and xdotool";
    TempDir dir;
    const int port = lumora::test::FreePort();
    ASSERT_GT(port, 0);
    lumora::test::TScreenServerProcess server(dir, port);
    ASSERT_FALSE(server.Window().isEmpty()) << server.Output();

    // The viewer connects first; the server answers empty replies until a stream runs.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    TPacketHeader reply;
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(Exchange(fd, lumora::packet::FormatRequest(false), reply, payload));
    EXPECT_EQ(reply.Kind, lumora::packet::KindFormat);
    EXPECT_EQ(payload.size(), 512u);

    server.StartStream();

    std::vector<std::uint8_t> jpeg;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (jpeg.empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(Exchange(fd, lumora::packet::PollRequest(), reply, payload));
        if (reply.Kind == lumora::packet::KindData && reply.SubKind == lumora::packet::SubKindImage && !payload.empty())
            jpeg = payload;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    ASSERT_FALSE(jpeg.empty()) << "no picture arrived after Alt+E";
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    if (!HaveCamera()) {
        const QStringList screen = RunTool(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}).split(' ');
        ASSERT_EQ(screen.size(), 2);
        EXPECT_EQ(JpegSize(jpeg), std::make_pair(screen[0].toInt(), screen[1].toInt())) << "the whole screen";
    }

    EXPECT_TRUE(server.Close()) << "the server did not end when its window closed";
}
