// The whole server under the test X server: the distribute button pressed with
// its Alt+E mnemonic starts a screen stream, and a viewer speaking the wire
// protocol over a plain socket receives a JPEG picture of the screen.
#include "common/Protocol.h"
#include "support/RawSocket.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

#include <QSize>

#include <gtest/gtest.h>

#include <glob.h>

#include <chrono>
#include <thread>
#include <vector>

using lumora::test::TempDir;

namespace {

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

    std::vector<std::uint8_t> jpeg;
    {
        // The viewer connects first; the server answers empty replies until a stream runs.
        lumora::test::RawSocket viewer(static_cast<std::uint16_t>(port));
        viewer.Send(lumora::packet::KindFormat, 0); // no sound wanted
        const auto format = viewer.ReadReply();
        ASSERT_TRUE(format);
        EXPECT_EQ(format->Kind, lumora::packet::KindFormat);
        EXPECT_EQ(format->Payload.size(), 512u);

        server.StartStream();

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (jpeg.empty() && std::chrono::steady_clock::now() < deadline) {
            viewer.Send(lumora::packet::KindData);
            const auto reply = viewer.ReadReply();
            ASSERT_TRUE(reply);
            ASSERT_LE(reply->Size, 64u << 20);
            if (reply->Kind == lumora::packet::KindData && reply->SubKind == lumora::packet::SubKindImage
                && !reply->Payload.empty())
                jpeg = reply->Payload;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_FALSE(jpeg.empty()) << "no picture arrived after Alt+E";
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    if (!HaveCamera()) {
        const QSize screen = lumora::test::DisplaySize();
        ASSERT_FALSE(screen.isEmpty());
        EXPECT_EQ(JpegSize(jpeg), std::make_pair(screen.width(), screen.height())) << "the whole screen";
    }

    EXPECT_TRUE(server.Close()) << "the server did not end when its window closed";
}
