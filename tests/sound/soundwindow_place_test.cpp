// The sound window as the operator first opens it under the test X server with
// its window manager: centred with its title bar on the screen, and back where
// it was at the next start, without creeping.
#include "common/IniFile.h"
#include "server/SoundInUnit.h"
#include "support/PrivateDesktop.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using lumora::TIniFile;
using lumora::test::TempDir;

TEST(SoundWindowPlaceTest, OpensCentredThenWhereItWasWithItsTitleBarOnScreen)
{
    if (!lumora::test::HaveDisplay())
        GTEST_SKIP() << "needs an X server with a window manager";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TempDir dir;
    const auto ini = dir.File("s.ini");
    {
        TSoundInForm form(ini);
        const QRect frame = lumora::test::ShownFrameFromOutside(form);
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
        first = lumora::test::ShownFrameFromOutside(form);
        EXPECT_EQ(first.topLeft(), area.topLeft());
    }
    TSoundInForm again(ini);
    EXPECT_EQ(lumora::test::ShownFrameFromOutside(again), first) << "the kept rectangle comes back unchanged";
}
