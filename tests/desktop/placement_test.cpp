// Both programs on X servers of their own at the screen sizes users have, with
// the window manager: where the whole window (frame and title bar included) lands
// at first start and from stored rectangles, what is written back, that the
// server's network window stays out of the window manager's lists, and that the
// viewer's full screen gives its window back.
#include "common/IniFile.h"
#include "support/PrivateDesktop.h"
#include "support/RawSocket.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using lumora::TIniFile;
using lumora::test::TempDir;
using lumora::test::TPrivateDesktop;
using lumora::test::TProgramRun;
using lumora::test::TWindowPlace;

namespace {

struct Stored {
    long long left, top, right, bottom;
};

// The INI section both programs keep their main window's rectangle in.
std::string RectText(const Stored& rect, bool maximized = false)
{
    return "[LumoMainForm]\nLeft=" + std::to_string(rect.left) + "\nTop=" + std::to_string(rect.top)
         + "\nRight=" + std::to_string(rect.right) + "\nBottom=" + std::to_string(rect.bottom)
         + "\nMaximized=" + (maximized ? "1" : "0") + "\n";
}

std::string ServerIni(const TempDir& dir, const std::string& name, const std::optional<Stored>& rect = {},
                      bool maximized = false)
{
    static int serial = 0;
    const std::string path = dir.File(name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".ini");
    std::string text = "[Server]\nPort=" + std::to_string(lumora::test::FreePort()) + "\n";
    if (rect)
        text += RectText(*rect, maximized);
    lumora::test::WriteWholeFile(path, text);
    return path;
}

QRect SavedRect(const std::string& ini)
{
    const TIniFile back(ini);
    const int left = back.ReadInteger("LumoMainForm", "Left", -1);
    const int top = back.ReadInteger("LumoMainForm", "Top", -1);
    return QRect(left, top, back.ReadInteger("LumoMainForm", "Right", -1) - left,
                 back.ReadInteger("LumoMainForm", "Bottom", -1) - top);
}

QString Describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

TEST(ServerPlacementTest, FirstStartShowsTheWholeWindowWithItsStatusBarOnCommonScreens)
{
    struct Case {
        QSize screen;
        std::optional<QPoint> frameAt; // the design position, where it fits
    } cases[] = {{{1920, 1080}, QPoint(310, 150)}, {{1280, 800}, {}}, {{1024, 768}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.width());
        TPrivateDesktop desk(c.screen);
        REQUIRE_DESKTOP(desk);
        TempDir dir;
        const std::string ini = ServerIni(dir, "first");
        TProgramRun server(desk, "LumoraServer", ini);
        ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
        const auto place = desk.SettledPlace(server.Window());
        ASSERT_TRUE(place);
        // The client area ends with the status bar: the whole frame on the screen shows it.
        EXPECT_TRUE(QRect(QPoint(), c.screen).contains(place->Frame())) << Describe(place->Frame()).toStdString();
        EXPECT_GT(place->extents.top(), 0) << "framed by the window manager";
        if (c.frameAt) {
            EXPECT_EQ(place->Frame().topLeft(), *c.frameAt);
        }
        EXPECT_EQ(place->client.width(), 800);

        // The network window runs, shown, but no task bar or window switcher lists it.
        const QString net = desk.Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                                  QStringLiteral("^Server$")});
        ASSERT_FALSE(net.isEmpty());
        EXPECT_TRUE(desk.Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), net}).contains("IsViewable"));
        const QString hexNet = QStringLiteral("0x%1").arg(net.toULongLong(), 0, 16);
        EXPECT_FALSE(desk.ClientList().contains(hexNet)) << desk.ClientList().toStdString();
        // Alt+Tab cannot take the focus from the main window to it.
        desk.Tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+Tab")});
        ASSERT_TRUE(desk.WindowManagerCaughtUp());
        EXPECT_EQ(desk.Tool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}), server.Window());

        ASSERT_TRUE(server.Close()) << server.Output();
        EXPECT_EQ(SavedRect(ini), place->client) << "the rectangle shown is the one kept";
    }
}

TEST(ServerPlacementTest, StoredRectanglesComeBackWhollyOnTheScreen)
{
    const QSize screen(1280, 800);
    TPrivateDesktop desk(screen);
    REQUIRE_DESKTOP(desk);
    TempDir dir;
    struct Case {
        const char* what;
        Stored rect;
        QSize client; // expected client size; empty: as the first start gives it
    } cases[] = {
        {"title bar above the screen", {100, -100, 900, 600}, {800, 700}},
        {"partly left of the screen", {-300, 50, 500, 750}, {800, 700}},
        {"wholly off the screen", {3000, 2000, 3800, 2700}, {800, 700}},
        {"larger than the screen", {0, 0, 1600, 1200}, {}},
        {"extreme edges", {-2147483648LL, -2147483648LL, 2147483647LL, 2147483647LL}, {}},
        {"right of left", {700, 100, 200, 600}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ini = ServerIni(dir, "stored", c.rect);
        TProgramRun server(desk, "LumoraServer", ini);
        ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
        const auto place = desk.SettledPlace(server.Window());
        ASSERT_TRUE(place);
        EXPECT_TRUE(QRect(QPoint(), screen).contains(place->Frame())) << Describe(place->Frame()).toStdString();
        if (!c.client.isEmpty()) {
            EXPECT_EQ(place->client.size(), c.client);
        }
        if (c.rect.right - c.rect.left >= screen.width() && c.rect.left >= 0) {
            EXPECT_EQ(place->Frame().size(), screen) << "shrunk to the screen";
        }
        ASSERT_TRUE(server.Close()) << server.Output();
        EXPECT_EQ(SavedRect(ini), place->client);
    }
}

TEST(ServerPlacementTest, MaximizedWindowKeepsItsNormalRectangleAcrossARun)
{
    TPrivateDesktop desk({1280, 800});
    REQUIRE_DESKTOP(desk);
    TempDir dir;
    const std::string ini = ServerIni(dir, "max", Stored{100, 100, 900, 780}, true);
    TProgramRun server(desk, "LumoraServer", ini);
    ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
    ASSERT_TRUE(desk.SettledPlace(server.Window()));
    const QString state = desk.Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), server.Window(), QStringLiteral("_NET_WM_STATE")});
    EXPECT_TRUE(state.contains("_NET_WM_STATE_MAXIMIZED_VERT") && state.contains("_NET_WM_STATE_MAXIMIZED_HORZ"))
        << state.toStdString();
    ASSERT_TRUE(server.Close()) << server.Output();
    EXPECT_TRUE(TIniFile(ini).ReadBool("LumoMainForm", "Maximized", false));
    EXPECT_EQ(SavedRect(ini), QRect(100, 100, 800, 680));
}

TEST(ViewerPlacementTest, WindowOpensCentredOrWhereStoredWithItsTitleBarOnScreen)
{
    const QSize screen(1024, 768);
    TPrivateDesktop desk(screen);
    REQUIRE_DESKTOP(desk);
    TempDir dir;
    struct Case {
        const char* what;
        std::optional<Stored> rect;
    } cases[] = {{"first start", {}}, {"client area stored at the corner", Stored{0, 0, 391, 257}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ini = dir.File("viewer-" + std::to_string(::getpid()) + (c.rect ? "-s" : "-f") + ".ini");
        if (c.rect)
            lumora::test::WriteWholeFile(ini, RectText(*c.rect));
        TProgramRun viewer(desk, "LumoraClient", ini);
        ASSERT_FALSE(viewer.Window().isEmpty()) << viewer.Output();
        const auto place = desk.SettledPlace(viewer.Window());
        ASSERT_TRUE(place);
        const QRect frame = place->Frame();
        EXPECT_TRUE(QRect(QPoint(), screen).contains(frame)) << Describe(frame).toStdString();
        if (c.rect) {
            EXPECT_EQ(frame.topLeft(), QPoint(0, 0));
        } else {
            EXPECT_LE(std::abs(frame.center().x() - screen.width() / 2), 2) << Describe(frame).toStdString();
            EXPECT_LE(std::abs(frame.center().y() - screen.height() / 2), 2) << Describe(frame).toStdString();
        }
        ASSERT_TRUE(viewer.Close()) << viewer.Output();
        EXPECT_EQ(SavedRect(ini), place->client);
    }
}

namespace {

// What the viewer's client area shows from outside: its tool bar and status bar
// (light rows at its top and bottom around the black picture), or the black
// picture alone, as in full screen.
enum class TBars { Shown, None, Other };

TBars BarsOf(const TPrivateDesktop& desk, const QRect& client)
{
    const QImage shot = desk.Grab(client);
    if (shot.isNull())
        return TBars::Other;
    auto light = [&](int y) { return qGray(shot.pixel(shot.width() / 2, y)) > 128; };
    auto dark = [&](int y) { return qGray(shot.pixel(shot.width() / 2, y)) < 32; };
    const int top = 5, middle = shot.height() / 2, bottom = shot.height() - 5;
    if (light(top) && dark(middle) && light(bottom))
        return TBars::Shown;
    if (dark(top) && dark(middle) && dark(bottom))
        return TBars::None;
    return TBars::Other;
}

bool HasState(const TPrivateDesktop& desk, const QString& window, const char* state)
{
    return desk.WindowState(window).contains(QString::fromLatin1("_NET_WM_STATE_") + state);
}

// A double click on the picture, until the window manager shows the full-screen
// state switched. Two clicks that a busy machine delivered too far apart switch
// nothing; they are made again only after a wait that no answer takes.
bool SwitchFullScreen(const TPrivateDesktop& desk, const QString& window)
{
    const bool wasFull = HasState(desk, window, "FULLSCREEN");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto place = desk.Place(window);
        if (!place)
            return false;
        desk.DoubleClick(place->client.center());
        if (lumora::test::WaitUntil([&] { return HasState(desk, window, "FULLSCREEN") != wasFull; }, std::chrono::seconds(20)))
            return true;
    }
    return false;
}

} // namespace

// Full screen and back by double clicks, several times from a normal and from a
// maximized window: full screen covers the screen without frame or bars, and
// leaving it gives the normal window at its place and size with its frame and
// bars, also when it was maximized before. That rectangle is kept, and the next
// start shows the window there.
TEST(ViewerPlacementTest, FullScreenGivesTheNormalWindowBackEachTime)
{
    const QSize screen(1280, 800);
    TPrivateDesktop desk(screen);
    REQUIRE_DESKTOP(desk);
    TempDir dir;
    const std::string ini = dir.File("full-" + std::to_string(::getpid()) + ".ini");
    lumora::test::WriteWholeFile(ini, RectText({300, 200, 691, 457}));
    std::optional<TWindowPlace> normal;
    {
        TProgramRun viewer(desk, "LumoraClient", ini);
        ASSERT_FALSE(viewer.Window().isEmpty()) << viewer.Output();
        const QString window = viewer.Window();
        normal = desk.SettledPlace(window);
        ASSERT_TRUE(normal);
        EXPECT_EQ(normal->client, QRect(300, 200, 391, 257)) << Describe(normal->client).toStdString();
        EXPECT_EQ(BarsOf(desk, normal->client), TBars::Shown);

        for (const bool maximized : {false, true}) {
            for (int round = 1; round <= 3; ++round) {
                SCOPED_TRACE(std::string(maximized ? "maximized" : "normal") + " window, round " + std::to_string(round));
                if (maximized) {
                    desk.Tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-r"), window, QStringLiteral("-b"),
                                                         QStringLiteral("add,maximized_vert,maximized_horz")});
                    ASSERT_TRUE(lumora::test::WaitUntil(
                        [&] { return HasState(desk, window, "MAXIMIZED_VERT") && HasState(desk, window, "MAXIMIZED_HORZ"); },
                        std::chrono::seconds(30)));
                    ASSERT_TRUE(desk.SettledPlace(window));
                }
                ASSERT_TRUE(SwitchFullScreen(desk, window)) << "full screen";
                const auto full = desk.SettledPlace(window);
                ASSERT_TRUE(full);
                EXPECT_EQ(full->client, QRect(QPoint(), screen)) << Describe(full->client).toStdString();
                EXPECT_TRUE(full->extents.isNull()) << "no frame";
                EXPECT_EQ(BarsOf(desk, full->client), TBars::None);

                ASSERT_TRUE(SwitchFullScreen(desk, window)) << "back";
                const auto back = desk.SettledPlace(window);
                ASSERT_TRUE(back);
                EXPECT_EQ(back->client, normal->client) << Describe(back->client).toStdString();
                EXPECT_EQ(back->extents, normal->extents) << "framed again";
                EXPECT_EQ(desk.WindowState(window), QString()) << "a normal window";
                EXPECT_EQ(BarsOf(desk, back->client), TBars::Shown);
            }
        }
        ASSERT_TRUE(viewer.Close()) << viewer.Output();
    }
    EXPECT_EQ(SavedRect(ini), normal->client);
    EXPECT_FALSE(TIniFile(ini).ReadBool("LumoMainForm", "Maximized", true));

    TProgramRun again(desk, "LumoraClient", ini);
    ASSERT_FALSE(again.Window().isEmpty()) << again.Output();
    EXPECT_EQ(desk.SettledPlace(again.Window()), normal) << "the next start at the same place";
    ASSERT_TRUE(again.Close()) << again.Output();
}
