// The viewer's keys as a user presses them (xdotool on the real program): the
// host box has the focus, yet Ctrl+C and Alt+C toggle the Connect item, also in
// full screen, Alt+H opens the home page, and neither types into the host text;
// Tab reaches the picture, whose menu opens with the Menu key and Shift+F10;
// F11 and Escape switch full screen; the history takes nothing from a window
// switch or a refused connection.
#include "client/FakeServer.h"
#include "common/IniFile.h"
#include "support/PrivateDesktop.h"
#include "support/RawSocket.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

using lumora::test::FakeServer;
using lumora::test::TempDir;
using lumora::test::TKeyboardUser;
using lumora::test::TPrivateDesktop;
using lumora::test::TProgramRun;
using lumora::test::WaitUntil;

TEST(ViewerKeysTest, ConnectAndHomeKeysWorkFromTheHostBoxAndInFullScreen)
{
    TPrivateDesktop desk({1280, 800});
    REQUIRE_DESKTOP(desk);
    TempDir dir;
    FakeServer server([](const lumora::test::FakeRequest& r, int i) { return FakeServer::Default(r, i); });

    // The home page goes to the desktop's opener; this one notes what it was given.
    const std::string opener = dir.File("xdg-open");
    lumora::test::WriteWholeFile(opener, "#!/bin/sh\necho \"$@\" >" + dir.File("opened") + "\n");
    ::chmod(opener.c_str(), 0755);
    QProcessEnvironment env = desk.Environment();
    env.insert(QStringLiteral("PATH"), QString::fromStdString(dir.Path()) + QStringLiteral(":") + env.value("PATH"));

    const std::string ini = dir.File("keys.ini");
    TProgramRun viewer(desk, "LumoraClient", ini, &env);
    ASSERT_FALSE(viewer.Window().isEmpty()) << viewer.Output();
    ASSERT_TRUE(desk.SettledPlace(viewer.Window()));
    auto key = [&](const char* keys) {
        desk.Tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QString::fromLatin1(keys)});
    };
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    key("ctrl+a");
    desk.Tool(QStringLiteral("xdotool"), {QStringLiteral("type"), host});

    struct Toggle {
        const char* keys;
    } toggles[] = {{"ctrl+c"}, {"alt+c"}};
    int connections = 0;
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.keys);
        key(t.keys);
        ++connections;
        EXPECT_TRUE(WaitUntil([&] { return server.Connections() == connections && !server.Requests().empty(); }))
            << "connected to the host typed";
        key(t.keys);
        EXPECT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == connections; })) << "disconnected again";
    }

    key("alt+h");
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(QString::fromStdString(dir.File("opened"))); }));
    EXPECT_TRUE(lumora::test::ReadWholeFile(dir.File("opened")).find("http") != std::string::npos);

    // Full screen (F11) hides the toolbar with the host box.
    key("F11");
    ASSERT_TRUE(WaitUntil([&] { return desk.WindowState(viewer.Window()).contains("_NET_WM_STATE_FULLSCREEN"); }, 30s))
        << "full screen";
    key("ctrl+c");
    EXPECT_TRUE(WaitUntil([&] { return server.Connections() == 3; })) << "Ctrl+C in full screen";
    key("ctrl+c");
    EXPECT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == 3; }));

    ASSERT_TRUE(viewer.Close()) << viewer.Output();
    // The host text was never typed into: every connection kept it in the history.
    const lumora::TIniFile back(ini);
    EXPECT_EQ(back.ReadString("HostAddress", "Item1", ""), host.toStdString());
    for (int i = 1; i <= 10; ++i) {
        const std::string item = back.ReadString("HostAddress", "Item" + std::to_string(i), "");
        EXPECT_TRUE(item.empty() || item == host.toStdString()) << item;
    }
}

TEST(ViewerKeysTest, TabReachesThePictureWhoseMenuOpensByKeyAndF11SwitchesFullScreen)
{
    TPrivateDesktop desk({1280, 800});
    REQUIRE_DESKTOP(desk);
    TempDir dir;
    TProgramRun viewer(desk, "LumoraClient", dir.File("menu.ini"));
    ASSERT_FALSE(viewer.Window().isEmpty()) << viewer.Output();
    const auto normal = desk.SettledPlace(viewer.Window());
    ASSERT_TRUE(normal);
    const TKeyboardUser user(desk);
    ASSERT_TRUE(user.Activate(viewer.Window()));

    // From the host box, Tab goes on to the picture. Its menu's last item opens
    // the time-out dialog; the host box's own menu ends with "select all".
    user.Press(QStringLiteral("Tab"));
    for (const char* keys : {"Menu", "shift+F10"}) {
        SCOPED_TRACE(keys);
        user.Press(QString::fromLatin1(keys));
        user.Press(QStringLiteral("Up Return"));
        const QString dialog = user.WaitForActiveNamed(QStringLiteral("^タイムアウト設定$"));
        ASSERT_FALSE(dialog.isEmpty()) << "the picture's menu did not open";
        user.Press(QStringLiteral("Escape"));
        ASSERT_TRUE(WaitUntil([&] { return !desk.Place(dialog); }, 30s));
        ASSERT_TRUE(user.Activate(viewer.Window()));
    }

    // F11 gives full screen, Escape the window as it was.
    user.Press(QStringLiteral("F11"));
    EXPECT_TRUE(WaitUntil([&] { return desk.WindowState(viewer.Window()).contains("_NET_WM_STATE_FULLSCREEN"); }, 30s));
    user.Press(QStringLiteral("Escape"));
    EXPECT_TRUE(WaitUntil([&] { return desk.WindowState(viewer.Window()).isEmpty(); }, 30s));
    EXPECT_EQ(desk.SettledPlace(viewer.Window()), normal);
    ASSERT_TRUE(viewer.Close()) << viewer.Output();
}

TEST(ViewerKeysTest, SwitchingWindowsOrARefusedConnectionAddsNothingToTheHistory)
{
    TPrivateDesktop desk({1280, 800});
    REQUIRE_DESKTOP(desk);
    TempDir dir;
    const std::string ini = dir.File("history.ini");
    TProgramRun viewer(desk, "LumoraClient", ini);
    ASSERT_FALSE(viewer.Window().isEmpty()) << viewer.Output();
    ASSERT_TRUE(desk.SettledPlace(viewer.Window()));
    const TKeyboardUser user(desk);

    // Another window takes the keyboard and gives it back, twice.
    TProgramRun other(desk, "LumoraClient", dir.File("other.ini"));
    ASSERT_FALSE(other.Window().isEmpty()) << other.Output();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(user.Activate(other.Window()));
        ASSERT_TRUE(user.Activate(viewer.Window()));
    }

    // A host that refuses: its two boxes take the keyboard and give it back.
    const lumora::test::LoopbackSocket refusing = lumora::test::BindLoopback(0);
    user.Press(QStringLiteral("ctrl+a"));
    user.Type(QStringLiteral("127.0.0.1:%1").arg(refusing.port));
    user.Press(QStringLiteral("ctrl+c"));
    for (int box = 0; box < 2; ++box) {
        const QString shown = user.WaitForActiveNamed(QStringLiteral("^Kiri's Lumora Client$"));
        ASSERT_FALSE(shown.isEmpty()) << "box " << box;
        user.Press(QStringLiteral("Return"));
        ASSERT_TRUE(WaitUntil([&] { return !desk.Place(shown); }, 30s));
    }
    ::close(refusing.fd);
    ASSERT_TRUE(user.Activate(viewer.Window()));

    ASSERT_TRUE(viewer.Close()) << viewer.Output();
    ASSERT_TRUE(other.Close()) << other.Output();
    const lumora::TIniFile back(ini);
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(back.ReadString("HostAddress", "Item" + std::to_string(i), "?"), "") << i;
}
