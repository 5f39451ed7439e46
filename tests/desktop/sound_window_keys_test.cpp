// The server's sound window as a keyboard user meets it (xdotool on the real
// program): its dialogs give the keyboard back to it, its WAV browse takes a
// name that does not exist yet (and gives it ".wav"), a mnemonic passes a
// disabled list over, and
// both programs carry window icons of their own.
#include "common/IniFile.h"
#include "support/PrivateDesktop.h"
#include "support/RawSocket.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using lumora::test::TempDir;
using lumora::test::TKeyboardUser;
using lumora::test::TPrivateDesktop;
using lumora::test::TProgramRun;
using lumora::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

// A screen-only server without sound or detection whose WAV file lies in dir,
// on a port of its own: a server already on the default port (another program
// on the machine) would greet it with a box that takes the keyboard.
std::string ServerIni(const TempDir& dir)
{
    const std::string ini = dir.File("soundkeys.ini");
    lumora::test::WriteWholeFile(ini, "[Server]\nPort=" + std::to_string(lumora::test::FreePort())
                                          + "\n[RadioGroup1]\nItemIndex=2\n[ScreenCaptureSource]\nItemIndex=0\n"
                                      "[SoundInclude]\nChecked=0\n[WavFilenameEdit]\nText="
                                          + dir.File("cap.wav") + "\n");
    return ini;
}

// Shows the sound window from the main window's settings page: the quality box
// by its mnemonic, then Tab to the sound-settings button. Returns the sound
// window's id once it has the keyboard.
QString OpenSoundWindow(const TKeyboardUser& user, const QString& main)
{
    if (!user.Activate(main))
        return {};
    user.Press(QStringLiteral("alt+q Tab Tab Tab space"));
    return user.WaitForActiveNamed(QStringLiteral("^音声$"));
}


// A desktop of the test's own with the server on it.
class SoundWindowKeysTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_DESKTOP(desk); }

    // Starts the server and shows its sound window by keys; returns the sound
    // window's id once it has the keyboard (empty when it did not come).
    QString StartServerWithSoundWindow()
    {
        server = std::make_unique<TProgramRun>(desk, "LumoraServer", ini);
        if (server->Window().isEmpty() || !desk.SettledPlace(server->Window()))
            return {};
        return OpenSoundWindow(user, server->Window());
    }

    TPrivateDesktop desk{QSize(1280, 800)};
    TempDir dir;
    const std::string ini = ServerIni(dir);
    const TKeyboardUser user{desk};
    std::unique_ptr<TProgramRun> server;
};

} // namespace

TEST_F(SoundWindowKeysTest, DialogsOpenedByKeyGiveTheKeyboardBackToTheSoundWindow)
{
    // Keys from the sound window as it first takes the keyboard (on the input
    // format button, the first in its tab order).
    const struct Dialog {
        const char* what;
        const char* openKeys;
        const char* title;
    } dialogs[] = {
        {"codec chooser", "alt+f", "^音声Codecの選択$"},
        {"input-format chooser", "space", "^入力形式の選択$"},
        {"WAV browse", "Tab Tab Tab Tab Tab space", "^開く$"},
    };
    for (const Dialog& d : dialogs) {
        for (const char* closeKey : {"Escape", "Return"}) {
            SCOPED_TRACE(std::string(d.what) + " closed with " + closeKey);
            const QString sound = StartServerWithSoundWindow();
            ASSERT_FALSE(sound.isEmpty()) << "the sound window did not take the keyboard; " << server->Output();

            user.Press(QString::fromLatin1(d.openKeys));
            const QString dialog = user.WaitForActiveNamed(QString::fromUtf8(d.title));
            ASSERT_FALSE(dialog.isEmpty()) << "the dialog did not open; active: " << user.Active().toStdString();
            user.Press(QString::fromLatin1(closeKey));
            EXPECT_TRUE(user.WaitForActive(sound))
                << "active afterwards: " << user.Active().toStdString() << ", main window "
                << server->Window().toStdString() << ", sound window " << sound.toStdString();
            ASSERT_TRUE(server->Close()) << server->Output();
        }
    }
}

TEST_F(SoundWindowKeysTest, WavBrowseTakesANewNameAndAltSAfterAStopOpensTheScreenPage)
{
    const QString sound = StartServerWithSoundWindow();
    ASSERT_FALSE(sound.isEmpty()) << "the sound window did not take the keyboard; " << server->Output();
    user.Press(QStringLiteral("Tab Tab Tab Tab Tab space"));
    ASSERT_FALSE(user.WaitForActiveNamed(QStringLiteral("^開く$")).isEmpty());
    // A name typed without an extension gets ".wav".
    user.Press(QStringLiteral("ctrl+a"));
    user.Type(QStringLiteral("newrec"));
    user.Press(QStringLiteral("Return"));
    ASSERT_TRUE(user.WaitForActive(sound)) << "the dialog refused the new name or kept the keyboard";

    // A stream started and stopped leaves the camera's source list disabled (no
    // camera here); one Alt+S then opens the screen page. The distribute button
    // (top left) is clicked: a click acts before the next key is read, where its
    // mnemonic would act only some time later.
    const QString main = server->Window();
    ASSERT_TRUE(user.Activate(main));
    for (int i = 0; i < 2; ++i)
        desk.Tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("30"),
                                              QStringLiteral("20"), QStringLiteral("click"), QStringLiteral("1")});
    user.Press(QStringLiteral("alt+s"));
    ASSERT_TRUE(server->Close()) << server->Output();

    const lumora::TIniFile saved(ini);
    EXPECT_EQ(saved.ReadString("WavFilenameEdit", "Text", ""), dir.File("newrec.wav"));
    EXPECT_EQ(saved.ReadInteger("Page2", "tabIndex", -1), 1) << "the screen page after one Alt+S";
}

TEST_F(SoundWindowKeysTest, EachProgramShowsAWindowIconOfItsOwn)
{
    const QString sound = StartServerWithSoundWindow();
    ASSERT_FALSE(sound.isEmpty()) << "the sound window did not take the keyboard; " << server->Output();
    TProgramRun viewer(desk, "LumoraClient", dir.File("viewer.ini"));
    ASSERT_FALSE(viewer.Window().isEmpty()) << viewer.Output();

    // What task bars and window switchers show: _NET_WM_ICON. A window without
    // an icon of its own carries Qt's, as a plain window of this test does.
    auto icon = [](const TPrivateDesktop& display, const QString& window) {
        return display.Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_ICON")});
    };
    QWidget plain;
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    const QString qtIcon = icon(TPrivateDesktop(lumora::test::TCurrentDisplay{}), QString::number(plain.winId()));
    ASSERT_TRUE(qtIcon.startsWith(QStringLiteral("_NET_WM_ICON(CARDINAL)"))) << qtIcon.left(200).toStdString();

    const QString serverIcon = icon(desk, server->Window());
    EXPECT_TRUE(serverIcon.startsWith(QStringLiteral("_NET_WM_ICON(CARDINAL)"))) << serverIcon.left(200).toStdString();
    EXPECT_TRUE(serverIcon != qtIcon) << "the server shows Qt's icon";
    EXPECT_EQ(icon(desk, sound), serverIcon) << "the sound window is the server's too";
    const QString viewerIcon = icon(desk, viewer.Window());
    EXPECT_TRUE(viewerIcon.startsWith(QStringLiteral("_NET_WM_ICON(CARDINAL)"))) << viewerIcon.left(200).toStdString();
    EXPECT_TRUE(viewerIcon != qtIcon) << "the viewer shows Qt's icon";
    EXPECT_TRUE(viewerIcon != serverIcon) << "the viewer's icon is the server's";
}
