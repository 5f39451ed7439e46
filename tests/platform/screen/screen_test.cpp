/*
 * Checks the screen capturer. The fast BGRX-to-BGR row converter must match its scalar version at
 * many pixel counts. Under an X server, desktop, client-area and foreground-window captures must
 * have the expected sizes and 24-bit format, and the pointer's arrow must be drawn only when
 * asked.
 */
#include "platform/screen/ScreenCapture.h"
#include "support/TestSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace lumora::screen;
using lumora::test::HaveDisplay;
using lumora::test::WaitUntil;

TEST(BgrxToBgr, MatchesThePlainLoopAtEveryLength)
{
    // A fixed seed gives the same random input on every run.
    std::mt19937 rng(5);
    // The counts include zero, small odd counts and full-row widths. For n = 5 there are 20 source
    // bytes and 15 output bytes, and the 16th byte must stay 0xee in both buffers.
    for (int n : {0, 1, 3, 5, 6, 7, 10, 11, 12, 19, 33, 640, 1921}) {
        std::vector<std::uint8_t> src(std::size_t(n) * 4);
        for (auto& b : src)
            b = std::uint8_t(rng());
        std::vector<std::uint8_t> fast(std::size_t(n) * 3 + 1, 0xee), plain(std::size_t(n) * 3 + 1, 0xee);
        BgrxToBgr(src.data(), fast.data(), n);
        BgrxToBgrScalar(src.data(), plain.data(), n);
        EXPECT_EQ(fast, plain) << n; // the guard byte after the row stays too
    }
}

class ScreenCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window-based captures rely on X, so other platforms and headless runs skip.
        if (!HaveDisplay() || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server";
    }
};

TEST_F(ScreenCapture, ThreeSourcesGiveDesktopWindowAndClientSizes)
{
    TScreenCapturer capturer;
    lumora::image::TIEBitmap pic;
    capturer.Capture(TCaptureSource::Desktop, pic);
    const QSize desktop = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(QSize(pic.Width(), pic.Height()), desktop);
    EXPECT_EQ(pic.PixelFormat(), lumora::image::TIEPixelFormat::ie24RGB);

    QWidget window;
    window.setWindowTitle("capture target");
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(200, 40, 90));
    window.setPalette(pal);
    window.setGeometry(300, 200, 321, 203);
    window.show();
    window.raise();
    window.activateWindow();
    // Waits until the client area reports 321 by 203 and the frame differs from the client size,
    // meaning the window is shown and decorated.
    ASSERT_TRUE(WaitUntil([&] {
        const TRect r = capturer.SourceRect(TCaptureSource::ClientArea);
        return r.Width == 321 && r.Height == 203 && window.frameGeometry().size() != window.size();
    })) << "the window never became active";
    QCursor::setPos(0, 0); // keep the arrow off the window

    capturer.Capture(TCaptureSource::ClientArea, pic);
    EXPECT_EQ(QSize(pic.Width(), pic.Height()), QSize(321, 203));
    ASSERT_TRUE(WaitUntil([&] {
        capturer.Capture(TCaptureSource::ClientArea, pic);
        // Pixel 160 of row 100 starts at byte 3 * 160. Its bytes come blue first, so 90, 40, 200
        // is the window colour (200, 40, 90).
        const std::uint8_t* p = pic.Scanline(100) + 3 * 160;
        return p[0] == 90 && p[1] == 40 && p[2] == 200;
    })) << "the window's colour never showed";

    capturer.Capture(TCaptureSource::ForegroundWindow, pic);
    EXPECT_EQ(QSize(pic.Width(), pic.Height()), window.frameGeometry().size());
    // The foreground-window capture includes the frame, so it is taller than the 203-pixel client
    // area.
    EXPECT_GT(pic.Height(), 203);
}

TEST_F(ScreenCapture, DrawsTheArrowAtThePointer)
{
    TScreenCapturer capturer;
    lumora::image::TIEBitmap with, without;
    // Other programs may draw on the same screen meanwhile: look only beside the pointer.
    const auto arrowDrawn = [&] {
        // Compares rows 500 to 519 over 30 pixels from x = 690, a band around the pointer at (700,
        // 500); the third argument turns arrow drawing on or off.
        QCursor::setPos(700, 500);
        capturer.Capture(TCaptureSource::Desktop, with, true);
        capturer.Capture(TCaptureSource::Desktop, without, false);
        for (int y = 500; y < 520; ++y)
            if (std::memcmp(with.Scanline(y) + 3 * 690, without.Scanline(y) + 3 * 690, 3 * 30) != 0)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil(arrowDrawn));
}
