// The viewer against the whole server program under the test X server: the
// server streams the screen (started with its Alt+E mnemonic) and the viewer
// shows pictures of the screen's size.
#include "client/LumoClientMainUnit.h"
#include "support/TestSupport.h"
#include "widgets/TImageEnView.h"
#include "widgets/TLUCombo.h"

#include <QAction>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using lumora::test::TempDir;
using lumora::test::WaitUntil;

namespace {

QString RunTool(const QString& program, const QStringList& args, int timeoutMs = 10000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// The sound road is not under test here (the server streams no sound).
class NoSound : public TViewerSound {
public:
    void Start(const std::uint8_t*, std::size_t) override {}
    void Play(const std::uint8_t*, std::size_t) override {}
};

} // namespace

TEST(ViewerE2eTest, TheViewerShowsTheServersScreenStream)
{
    if (!lumora::test::HaveDisplay()
        || RunTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v xdotool")}).isEmpty())
        GTEST_SKIP() << "needs the test X server and xdotool";
    lumora::test::ShownErrors().clear();
    TempDir dir;
    const std::string name = "viewer-e2e-" + std::to_string(::getpid()) + ".ini";
    const int port = FreePort();
    ASSERT_GT(port, 0);
    // The whole desktop, every frame sent, no sound.
    lumora::test::WriteWholeFile(dir.File(name), "[Server]\nPort=" + std::to_string(port)
                                                     + "\n[RadioGroup1]\nItemIndex=2\n[ScreenCaptureSource]\nItemIndex=0\n"
                                                       "[SoundInclude]\nChecked=0\n");
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(LUMORA_BINARY_DIR "/bin/LumoraServer"), {QString::fromStdString(dir.File(name))});
    ASSERT_TRUE(server.waitForStarted());
    QString window;
    for (int i = 0; i < 300 && window.isEmpty(); ++i) {
        window = RunTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QString::fromStdString(name)})
                     .section(QLatin1Char('\n'), 0, 0);
        if (window.isEmpty())
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(window.isEmpty()) << server.readAll().toStdString();
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+e")});

    const std::string viewerIni = dir.File("viewer.ini");
    char prog[] = "LumoraClient";
    char* argv[] = {prog, const_cast<char*>(viewerIni.c_str())};
    {
        TForm1 viewer(2, argv);
        viewer.Sound = std::make_unique<NoSound>();
        viewer.edtHost->setEditText(QStringLiteral("127.0.0.1:%1").arg(port));
        viewer.ConnectItem->trigger();
        ASSERT_TRUE(lumora::test::ShownErrors().isEmpty()) << lumora::test::ShownErrors().join("\n").toStdString();
        const QStringList screen = RunTool(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}).split(' ');
        ASSERT_EQ(screen.size(), 2);
        const QSize size(screen[0].toInt(), screen[1].toInt());
        EXPECT_TRUE(WaitUntil([&] { return viewer.ImageEnView1->Image().size() == size; }, 30s))
            << viewer.ImageEnView1->Image().width() << "x" << viewer.ImageEnView1->Image().height();
        EXPECT_TRUE(viewer.StatusText(1).startsWith("Image:"));
        viewer.ConnectItem->trigger();
    }
    EXPECT_TRUE(lumora::test::ShownErrors().isEmpty()) << lumora::test::ShownErrors().join("\n").toStdString();

    RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
    if (!server.waitForFinished(20000)) {
        server.kill();
        server.waitForFinished();
    }
}
