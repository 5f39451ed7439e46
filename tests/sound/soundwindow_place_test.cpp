// The sound window as the operator first opens it under the test X server with
// its window manager: centred with its title bar on the screen, and back where
// it was at the next start, without creeping.
#include "common/IniFile.h"
#include "server/SoundInUnit.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using lumora::TIniFile;
using lumora::test::TempDir;

namespace {

// Shows the window and returns its frame once the window manager has framed it.
QRect ShownFrame(QWidget& w)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, 20000))
        return {};
    lumora::test::WaitUntil([&] { return w.frameGeometry() != w.geometry(); }, std::chrono::seconds(10));
    QTest::qWait(300);
    return w.frameGeometry();
}

} // namespace

TEST(SoundWindowPlaceTest, OpensCentredThenWhereItWasWithItsTitleBarOnScreen)
{
    if (!lumora::test::HaveDisplay())
        GTEST_SKIP() << "needs an X server with a window manager";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TempDir dir;
    const auto ini = dir.File("s.ini");
    {
        TSoundInForm form(ini);
        const QRect frame = ShownFrame(form);
        EXPECT_TRUE(area.contains(frame));
        EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
    }
    // Stored at the corner, as windows placed by their client area used to be.
    TIniFile file(ini);
    file.WriteInteger("LumoSoundForm", "Left", 0);
    file.WriteInteger("LumoSoundForm", "Top", 0);
    QRect first;
    {
        TSoundInForm form(ini);
        first = ShownFrame(form);
        EXPECT_EQ(first.topLeft(), area.topLeft());
    }
    TSoundInForm again(ini);
    EXPECT_EQ(ShownFrame(again), first) << "the kept rectangle comes back unchanged";
}
