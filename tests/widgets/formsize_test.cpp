/*
 * Tests TFormSize, which keeps a window's rectangle in an INI section. Tables of cases check its
 * pure helpers ClampToArea and StoredRect. Other tests check the INI round trip, in which Restore
 * reads Left, Top, Right and Bottom and the keeper's destruction writes them back, then where a
 * shown window lands and how a maximized state is saved and restored. Tests that show windows need
 * an X server and skip without one. The last test checks that RunGuarded reports a thrown
 * exception through the error sink installed by the test main.
 */
#include "common/IniFile.h"
#include "support/PrivateDesktop.h"
#include "support/TestSupport.h"
#include "widgets/HandlerGuard.h"
#include "widgets/TFormSize.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using lumora::TFormSize;
using lumora::TIniFile;
using lumora::test::TempDir;

TEST(FormSizeTest, ClampKeepsTheFrameInsideTheArea)
{
    // In a 1280 x 800 area, the frame {900, 500, 800, 600} ends at 1700 and 1100, so it moves left
    // by 420 and up by 300 to 480, 200. In the fifth case only the bottom, 849, is over, by 49,
    // which gives a top of 101.
    const QRect area(0, 0, 1280, 800);
    struct Case {
        QRect in;
        QSize minimum;
        QRect out;
    } cases[] = {
        {{100, 100, 800, 600}, {}, {100, 100, 800, 600}},
        {{900, 500, 800, 600}, {}, {480, 200, 800, 600}},     // moved back by the excess
        {{-50, -20, 400, 300}, {}, {0, 0, 400, 300}},          // title bar above the screen
        {{10, 10, 4000, 3000}, {}, {0, 0, 1280, 800}},         // larger than the desktop
        {{300, 150, 802, 699}, {802, 699}, {300, 101, 802, 699}},
        {{300, 300, 600, 400}, {1400, 900}, {0, 0, 1400, 900}}, // cannot fit: title bar stays
    };
    // The input position is streamed so that a failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(TFormSize::ClampToArea(c.in, area, c.minimum), c.out) << c.in.x() << "," << c.in.y();
}

TEST(FormSizeTest, StoredEdgesThatCannotBeAWindowGiveNoRectangle)
{
    // Edges are 64-bit so that the full int32 range, and differences beyond it, can be passed in.
    constexpr std::int64_t Min = INT32_MIN;
    constexpr std::int64_t Max = INT32_MAX;
    struct Case {
        std::int64_t left, top, right, bottom;
        std::optional<QRect> out;
    } cases[] = {
        {100, 50, 900, 650, QRect(100, 50, 800, 600)},
        {-300, -100, 500, 600, QRect(-300, -100, 800, 700)},
        {Min, 0, Max, 600, std::nullopt},
        {0, Min, 800, Max, std::nullopt},
        {Max, Max, Max, Max, std::nullopt},
        {Min, Min, Min + 800, Min + 600, std::nullopt},
        {700, 100, 200, 600, std::nullopt},  // right of left
        {100, 100, 100, 600, std::nullopt},  // no width
    };
    // Right and bottom are exclusive: 100 to 900 gives width 800. Edges whose difference exceeds
    // int32, a zero or negative size, and a rectangle at the int32 minimum all give nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(TFormSize::StoredRect(c.left, c.top, c.right, c.bottom), c.out) << c.left << "," << c.top;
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
        // The keeper is owned by w, so destroying w at the end of the block deletes the keeper,
        // which writes the rectangle back.
        auto* keeper = new TFormSize(&w, "Win");
        keeper->SetIniFileName(QString::fromStdString(ini));
        keeper->Restore();
        // Left 120 and right 620 give width 500; top 80 and bottom 480 give height 400.
        EXPECT_EQ(w.geometry(), QRect(120, 80, 500, 400));
        w.setGeometry(130, 90, 410, 310);
    }
    TIniFile back(ini);
    EXPECT_EQ(back.ReadInteger("Win", "Left", 0), 130);
    EXPECT_EQ(back.ReadInteger("Win", "Top", 0), 90);
    // 130 + 410 = 540 and 90 + 310 = 400, so the geometry set last is the one saved.
    EXPECT_EQ(back.ReadInteger("Win", "Right", 0), 540);
    EXPECT_EQ(back.ReadInteger("Win", "Bottom", 0), 400);
    // A default of true would pass only if the key were missing, so reading false proves it was
    // written.
    EXPECT_FALSE(back.ReadBool("Win", "Maximized", true));
}

TEST(FormSizeTest, ShownFrameLandsAtTheDesignPositionCentredOrPulledOnScreen)
{
    if (!lumora::test::HaveDisplay())
        GTEST_SKIP() << "needs an X server with a window manager";
    // availableGeometry leaves out panels; this is the area the frame must fit inside.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TempDir dir;
    struct Case {
        const char* what;
        std::optional<QPoint> design;
        const char* stored;       // INI text, or none
        std::optional<QPoint> frameAt;  // none: centred
    } cases[] = {
        {"design position", QPoint(310, 150), nullptr, QPoint(310, 150)},
        {"no design position", std::nullopt, nullptr, std::nullopt},
        {"client stored at the corner", QPoint(310, 150), "Left=0\nTop=0\nRight=300\nBottom=200\n", area.topLeft()},
        {"stored with right of left", QPoint(310, 150), "Left=900\nTop=0\nRight=300\nBottom=200\n", QPoint(310, 150)},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own INI file, so one case's stored rectangle cannot leak into the
        // next.
        const std::string ini = dir.File("p" + std::to_string(++serial) + ".ini");
        if (c.stored)
            lumora::test::WriteWholeFile(ini, std::string("[Win]\n") + c.stored);
        QWidget w;
        w.resize(300, 200);
        TFormSize keeper(&w, "Win");
        if (c.design)
            keeper.SetDesignPosition(*c.design);
        keeper.SetIniFileName(QString::fromStdString(ini));
        keeper.Restore();
        // Restore's placement is measured from outside, as the window manager shows it.
        const QRect frame = lumora::test::ShownFrameFromOutside(w);
        ASSERT_FALSE(frame.isEmpty());
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
        if (c.frameAt) {
            EXPECT_EQ(frame.topLeft(), *c.frameAt);
        } else {
            // Centring may be off by one pixel in each direction because of halving.
            EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
            EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
        }
    }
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
        // The window manager and the keeper have placed the window before it is
        // maximized, so the normal rectangle is settled.
        ASSERT_FALSE(lumora::test::ShownFrameFromOutside(w).isNull());
        // The normal rectangle is read before maximizing; the saved width must match it, not the
        // maximized width.
        const QRect normal = w.geometry();
        w.showMaximized();
        // The window manager may take a while to maximize, hence the 20-second wait and the check
        // that the width grew past 400.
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
    // A fresh widget and keeper that read the same file come up maximized.
    EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
}

TEST(HandlerGuardTest, AnEscapedExceptionIsShownAndTheProgramGoesOn)
{
    // ShownErrors is a process-wide list, cleared here so messages from earlier tests do not
    // count.
    lumora::test::ShownErrors().clear();
    // RunGuarded returns false when the action throws and true when it returns, and the second
    // call must add no message.
    EXPECT_FALSE(lumora::RunGuarded([] { throw std::runtime_error("Bad device ID."); }));
    EXPECT_TRUE(lumora::RunGuarded([] {}));
    ASSERT_EQ(lumora::test::ShownErrors().size(), 1);
    EXPECT_EQ(lumora::test::ShownErrors().front(), QStringLiteral("Bad device ID."));
}
