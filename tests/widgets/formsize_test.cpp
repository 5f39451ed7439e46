#include "common/IniFile.h"
#include "support/TestSupport.h"
#include "widgets/HandlerGuard.h"
#include "widgets/TFormSize.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using lumora::TFormSize;
using lumora::TIniFile;
using lumora::test::TempDir;

TEST(FormSizeTest, ClampKeepsTheRectangleInsideTheArea)
{
    const QRect area(0, 0, 1920, 1080);
    struct Case {
        QRect in, out;
    } cases[] = {
        {{100, 100, 800, 600}, {100, 100, 800, 600}},
        {{1500, 900, 800, 600}, {1120, 480, 800, 600}},   // moved back by the excess
        {{-50, -20, 400, 300}, {0, 0, 400, 300}},
        {{10, 10, 4000, 3000}, {0, 0, 1920, 1080}},       // larger than the desktop
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFormSize::ClampToArea(c.in, area), c.out) << c.in.x() << "," << c.in.y();
}

TEST(FormSizeTest, RestoreReadsTheRectangleAndDestructionWritesItBack)
{
    TempDir dir;
    const std::string ini = dir.File("g.ini");
    TIniFile(ini).WriteInteger("Win", "Left", 120);
    TIniFile(ini).WriteInteger("Win", "Top", 80);
    TIniFile(ini).WriteInteger("Win", "Right", 620);
    TIniFile(ini).WriteInteger("Win", "Bottom", 480);
    {
        QWidget w;
        w.setGeometry(10, 10, 300, 200);
        auto* keeper = new TFormSize(&w, "Win");
        keeper->SetIniFileName(QString::fromStdString(ini));
        keeper->Restore();
        EXPECT_EQ(w.geometry(), QRect(120, 80, 500, 400));
        w.setGeometry(130, 90, 410, 310);
    }
    TIniFile back(ini);
    EXPECT_EQ(back.ReadInteger("Win", "Left", 0), 130);
    EXPECT_EQ(back.ReadInteger("Win", "Top", 0), 90);
    EXPECT_EQ(back.ReadInteger("Win", "Right", 0), 540);
    EXPECT_EQ(back.ReadInteger("Win", "Bottom", 0), 400);
    EXPECT_FALSE(back.ReadBool("Win", "Maximized", true));
}

TEST(FormSizeTest, MissingKeysKeepTheDesignBoundsAndOffDesktopIsPulledBack)
{
    TempDir dir;
    const std::string ini = dir.File("h.ini");
    QWidget w;
    w.setGeometry(40, 50, 300, 200);
    TFormSize keeper(&w, "Win");
    keeper.SetIniFileName(QString::fromStdString(ini));
    keeper.Restore();
    EXPECT_EQ(w.geometry(), QRect(40, 50, 300, 200));

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TIniFile(ini).WriteInteger("Win", "Left", area.right() + 500);
    TIniFile(ini).WriteInteger("Win", "Right", area.right() + 800);
    keeper.Restore();
    EXPECT_TRUE(area.contains(w.geometry())) << "restored inside the desktop";
    EXPECT_EQ(w.geometry().width(), 300);
}

TEST(FormSizeTest, MaximizedRoundTripKeepsTheNormalRectangle)
{
    if (!lumora::test::HaveDisplay())
        GTEST_SKIP() << "needs an X server with a window manager";
    TempDir dir;
    const std::string ini = dir.File("m.ini");
    {
        QWidget w;
        w.setGeometry(100, 100, 400, 300);
        auto* keeper = new TFormSize(&w, "Win");
        keeper->SetIniFileName(QString::fromStdString(ini));
        w.show();
        // Let the window manager place the window before it is maximized, so
        // the normal rectangle is settled.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 20000));
        QTest::qWait(200);
        const QRect normal = w.geometry();
        w.showMaximized();
        ASSERT_TRUE(lumora::test::WaitUntil(
            [&] { return (w.windowState() & Qt::WindowMaximized) && w.geometry().width() > 400; },
            std::chrono::seconds(20)));
        keeper->Save();
        TIniFile back(ini);
        EXPECT_TRUE(back.ReadBool("Win", "Maximized", false));
        EXPECT_EQ(back.ReadInteger("Win", "Right", 0) - back.ReadInteger("Win", "Left", 0), normal.width());
    }
    QWidget again;
    again.setGeometry(0, 0, 200, 100);
    TFormSize keeper(&again, "Win");
    keeper.SetIniFileName(QString::fromStdString(ini));
    keeper.Restore();
    EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
}

TEST(HandlerGuardTest, AnEscapedExceptionIsShownAndTheProgramGoesOn)
{
    lumora::test::ShownErrors().clear();
    EXPECT_FALSE(lumora::RunGuarded([] { throw std::runtime_error("Bad device ID."); }));
    EXPECT_TRUE(lumora::RunGuarded([] {}));
    ASSERT_EQ(lumora::test::ShownErrors().size(), 1);
    EXPECT_EQ(lumora::test::ShownErrors().front(), QStringLiteral("Bad device ID."));
}
