// The viewer's keys as a user presses them (xdotool on the real program): the
// host box has the focus, yet Ctrl+C and Alt+C toggle the Connect item, also in
// full screen, Alt+H opens the home page, and neither types into the host text.
#include "client/FakeServer.h"
#include "common/IniFile.h"
#include "support/PrivateDesktop.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using lumora::test::FakeServer;
using lumora::test::TempDir;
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

    // Full screen: a double click on the picture hides the toolbar with the host box.
    // The window is made anew without its frame, so it is looked up by its name.
    const auto place = desk.Place(viewer.Window());
    ASSERT_TRUE(place);
    const QPoint middle = place->client.center();
    QString full;
    auto isFullScreen = [&] {
        full = desk.Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), QStringLiteral("keys\\.ini")})
                   .section(QLatin1Char('\n'), 0, 0);
        const auto p = desk.Place(full);
        return p && p->client.size() == desk.Screen();
    };
    // On a busy machine the two clicks may come too far apart to be a double click.
    for (int attempt = 0; attempt < 3 && !isFullScreen(); ++attempt) {
        desk.Tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y()),
                                              QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                              QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
        for (int i = 0; i < 30 && !isFullScreen(); ++i)
            TPrivateDesktop::Sleep(100);
    }
    ASSERT_TRUE(isFullScreen()) << "full screen";
    key("ctrl+c");
    EXPECT_TRUE(WaitUntil([&] { return server.Connections() == 3; })) << "Ctrl+C in full screen";
    key("ctrl+c");
    EXPECT_TRUE(WaitUntil([&] { return server.ClosedByPeer() == 3; }));

    ASSERT_TRUE(viewer.Close(full)) << viewer.Output();
    // The host text was never typed into: every connection kept it in the history.
    const lumora::TIniFile back(ini);
    EXPECT_EQ(back.ReadString("HostAddress", "Item1", ""), host.toStdString());
    for (int i = 1; i <= 10; ++i) {
        const std::string item = back.ReadString("HostAddress", "Item" + std::to_string(i), "");
        EXPECT_TRUE(item.empty() || item == host.toStdString()) << item;
    }
}
