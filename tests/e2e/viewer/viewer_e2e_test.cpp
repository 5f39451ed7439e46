// The viewer against the whole server program under the test X server: the
// server streams the screen (started with its Alt+E mnemonic) and the viewer
// shows pictures of the screen's size.
#include "client/LumoClientMainUnit.h"
#include "support/RawSocket.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"
#include "support/ViewerWindow.h"
#include "widgets/TImageEnView.h"

#include <QAction>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using lumora::test::TempDir;
using lumora::test::WaitUntil;

namespace {

// The sound road is not under test here (the server streams no sound).
class NoSound : public TViewerSound {
public:
    void Start(const std::uint8_t*, std::size_t) override {}
    void Play(const std::uint8_t*, std::size_t) override {}
};

} // namespace

TEST(ViewerE2eTest, TheViewerShowsTheServersScreenStream)
{
    if (!lumora::test::HaveDesktopTools())
        GTEST_SKIP() << "needs the test X server and xdotool";
    lumora::test::ShownErrors().clear();
    TempDir dir;
    const int port = lumora::test::FreePort();
    lumora::test::TScreenServerProcess server(dir, port);
    ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
    server.StartStream();

    {
        const auto viewer = lumora::test::OpenViewer(dir.File("viewer.ini"), port);
        viewer->Sound = std::make_unique<NoSound>();
        viewer->ConnectItem->trigger();
        ASSERT_TRUE(lumora::test::ShownErrors().isEmpty()) << lumora::test::ShownErrors().join("\n").toStdString();
        const QSize size = lumora::test::DisplaySize();
        ASSERT_FALSE(size.isEmpty());
        EXPECT_TRUE(WaitUntil([&] { return viewer->ImageEnView1->Image().size() == size; }, 30s))
            << viewer->ImageEnView1->Image().width() << "x" << viewer->ImageEnView1->Image().height();
        EXPECT_TRUE(viewer->StatusText(1).startsWith("Image:"));
        viewer->ConnectItem->trigger();
    }
    EXPECT_TRUE(lumora::test::ShownErrorsButDisconnection().isEmpty())
        << lumora::test::ShownErrors().join("\n").toStdString();

    EXPECT_TRUE(server.Close());
}
