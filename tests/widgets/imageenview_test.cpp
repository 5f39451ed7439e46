/*
 * Tests the picture viewer widget and the bicubic scaler it paints with. The scaler tests check
 * output size, flat colours, where edges land and exact pixel equality between the fast and scalar
 * forms, including one scaler object reused over changing sizes and forms. The widget tests check
 * where the picture is placed under auto-shrink and auto-stretch, and how a mouse drag in view
 * coordinates becomes a selection in picture pixels. They also check that the selection is cut to
 * a new picture, that a double-click raises DoubleClicked, and that every zoom filter paints over
 * the background colour.
 */
#include "widgets/TImageEnView.h"

#include "platform/image/ImageQt.h"
#include "platform/image/Jpeg.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

using lumora::TBicubicScaler;
using lumora::TImageEnView;
using lumora::TResampleFilter;

namespace {

QImage Scaled(const QImage& source, QSize size)
{
    // A fresh scaler per call, so no tables are carried over from an earlier size.
    TBicubicScaler scaler;
    QImage out;
    scaler.Scale(source, size, out, TBicubicScaler::Form::Best);
    return out;
}

} // namespace

TEST(ImageEnViewTest, BicubicKeepsFlatAreasAndFollowsEdges)
{
    QImage source(200, 100, QImage::Format_RGB32);
    source.fill(qRgb(10, 200, 90));
    // The right half, from column 100, turns red; the left half stays green, so there is one
    // vertical edge at the middle.
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            source.setPixel(x, y, qRgb(250, 20, 30));
    for (const QSize size : {QSize(50, 25), QSize(123, 77), QSize(400, 200), QSize(1, 1)}) {
        const QImage out = Scaled(source, size);
        ASSERT_EQ(out.size(), size);
        // At 1x1, columns 1 and width-2 do not lie inside the flat halves, so only the size is
        // checked.
        if (size.width() < 10)
            continue;
        // Columns 1 and width-2 map far from source column 100; at width 50, column 1 lies near
        // source column 4, deep in the green half.
        EXPECT_EQ(out.pixel(1, size.height() / 2), qRgb(10, 200, 90)) << size.width();
        EXPECT_EQ(out.pixel(size.width() - 2, size.height() / 2), qRgb(250, 20, 30)) << size.width();
        // The edge lies in the middle; values stay within the two colours' range there.
        const QRgb mid = out.pixel(size.width() / 2, size.height() / 2);
        // A ringing kernel would push red above 250 beside the edge, so only the upper bound is
        // tested.
        EXPECT_LE(qRed(mid), 250);
    }
}

TEST(ImageEnViewTest, TheFastBicubicFormGivesTheScalarFormsPixels)
{
    // Without SIMD support both forms would run the same code, so the comparison proves nothing
    // and the test is skipped.
    if (!TBicubicScaler::HasSimd())
        GTEST_SKIP() << "no AVX2 on this machine";
    // Noise with full-range steps makes the kernel overshoot and clamp.
    QImage source(333, 207, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            // A fixed seed and a linear congruential step make the noise the same on every run, so
            // a failing size reproduces.
            seed = seed * 1664525u + 1013904223u;
            // Cells of 9x7 pixels whose index sum is a multiple of 3 are magenta; the rest get
            // random RGB with the alpha byte forced opaque.
            source.setPixel(x, y, (x / 9 + y / 7) % 3 == 0 ? qRgb(255, 0, 255) : seed | 0xFF000000u);
        }
    // Shrinking (up to nearly the widest kernel), odd sizes, stretching.
    const QSize sizes[] = {{140, 88}, {333, 207}, {21, 13}, {101, 207}, {800, 450}, {41, 15}, {640, 399}};
    TBicubicScaler fast, scalar; // one scaler over all sizes: reused tables must not go stale
    for (const QSize size : sizes) {
        QImage a, b;
        // Called without a form, so the scaler picks its default form.
        fast.Scale(source, size, a);
        scalar.Scale(source, size, b, TBicubicScaler::Form::Scalar);
        ASSERT_EQ(a.size(), size);
        // QImage equality is exact, so the two forms must agree on every channel of every pixel.
        EXPECT_TRUE(a == b) << size.width() << "x" << size.height();
    }
}

// One scaler switching forms: the fast form's tables must follow the size even
// when a scalar call in between already changed it (ASan reads past them otherwise).
TEST(ImageEnViewTest, SwitchingFormsOnOneScalerKeepsTheFastTablesForTheCurrentSize)
{
    QImage source(333, 207, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(x & 255, (y * 3) & 255, (x ^ y) & 255));
    // reference always runs scalar. In steps 2 and 3, a scalar call at 200x88 changes the size,
    // then a Best call follows at the same size; tables rebuilt only when the size changes between
    // Best calls would still be for 140x88 there.
    TBicubicScaler mixed, reference;
    const std::pair<QSize, TBicubicScaler::Form> steps[] = {{{140, 88}, TBicubicScaler::Form::Best},
        {{200, 88}, TBicubicScaler::Form::Scalar}, {{200, 88}, TBicubicScaler::Form::Best},
        {{140, 120}, TBicubicScaler::Form::Scalar}, {{140, 88}, TBicubicScaler::Form::Best}};
    for (const auto& [size, form] : steps) {
        QImage a, b;
        mixed.Scale(source, size, a, form);
        reference.Scale(source, size, b, TBicubicScaler::Form::Scalar);
        ASSERT_EQ(a.size(), size);
        EXPECT_TRUE(a == b) << size.width() << "x" << size.height();
    }
}

// A picture as the viewer gets it: four coloured quarters, JPEG coded and decoded.
TEST(ImageEnViewTest, ADecodedPictureFittedToTheViewKeepsItsColoursAndEdges)
{
    QImage pattern(1920, 1080, QImage::Format_RGB32);
    // Indexed by (y >= 540 ? 2 : 0) + (x >= 960 ? 1 : 0): red top-left, green top-right, blue
    // bottom-left, near-white bottom-right.
    const QRgb quarter[4] = {qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(40, 50, 210), qRgb(240, 240, 240)};
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            pattern.setPixel(x, y, quarter[(y >= 540 ? 2 : 0) + (x >= 960 ? 1 : 0)]);
    lumora::image::TIEBitmap bitmap;
    lumora::image::FromQImage(pattern, bitmap);
    const std::vector<std::uint8_t> jpeg = lumora::image::SaveToJpeg(bitmap, 90, 0);
    const QImage decoded = lumora::image::DecodeJpegToQImage(jpeg.data(), jpeg.size());

    // Scaling 1920x1080 to 800x450 divides by 2.4, so source column 960 lands at 400 and row 540
    // at 225.
    const QImage out = Scaled(decoded, QSize(800, 450));
    ASSERT_EQ(out.size(), QSize(800, 450));
    // A tolerance of 6 per channel absorbs JPEG loss at quality 90.
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6
            && std::abs(qBlue(a) - qBlue(b)) <= 6;
    };
    for (int q = 0; q < 4; ++q) {
        // Quarter q starts at x 400 when q is odd and at y 225 when q >= 2, e.g. q 3 at (400,
        // 225).
        const int x0 = q % 2 ? 400 : 0, y0 = q / 2 ? 225 : 0;
        // Everything but the 3 pixels beside an edge is the quarter's colour.
        for (int y = y0 + 3; y < y0 + 222; y += 7)
            for (int x = x0 + 3; x < x0 + 397; x += 5)
                ASSERT_TRUE(near(out.pixel(x, y), quarter[q])) << q << " at " << x << "," << y;
    }
    // The edges stay where they were, sharp: halfway between the two sides at
    // the boundary, on its side one pixel further.
    const QRgb left = out.pixel(398, 100), right = out.pixel(401, 100);
    EXPECT_TRUE(near(left, quarter[0]) || near(out.pixel(397, 100), quarter[0]));
    // At row 100 the vertical edge runs from red to green, so red must drop between columns 399
    // and 400.
    EXPECT_GT(qRed(out.pixel(399, 100)), qRed(out.pixel(400, 100)));
    EXPECT_LT(qGreen(left), qGreen(right));
    // At column 200 the horizontal edge runs from red above to blue below, so row 226 must be
    // bluer than row 223.
    EXPECT_GT(qBlue(out.pixel(200, 226)), qBlue(out.pixel(200, 223)));
}

TEST(ImageEnViewTest, PicturesAreCentredAndShrunkOrStretchedOnlyWhenAsked)
{
    TImageEnView view;
    view.resize(200, 100);
    view.SetImage(QImage(400, 100, QImage::Format_RGB888));
    // Without shrinking, the 400-wide picture is centred in 200 columns: x = (200 - 400) / 2 =
    // -100.
    EXPECT_EQ(view.ImageRect(), QRect(-100, 0, 400, 100));
    view.SetAutoShrink(true);
    // Shrinking by 0.5 gives 200x50, centred vertically at y = (100 - 50) / 2 = 25.
    EXPECT_EQ(view.ImageRect(), QRect(0, 25, 200, 50));
    view.SetImage(QImage(50, 50, QImage::Format_RGB888));
    // A 50x50 picture already fits, so auto-shrink leaves its size and only centres it.
    EXPECT_EQ(view.ImageRect(), QRect(75, 25, 50, 50));
    view.SetAutoStretch(true);
    // Stretching scales by min(200/50, 100/50) = 2 to 100x100, centred at x 50.
    EXPECT_EQ(view.ImageRect(), QRect(50, 0, 100, 100));
}

TEST(ImageEnViewTest, DragSelectsPicturePixelsAndTheFitKeepsTheAspect)
{
    TImageEnView view;
    view.SetAutoShrink(true);
    view.SetAutoStretch(true);
    view.SetMouseSelect(true);
    view.resize(400, 400);
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::green);
    view.SetImage(picture);
    // 200x100 in 400x400 scales by 2 to 400x200, and y = (400 - 200) / 2 = 100.
    EXPECT_EQ(view.ImageRect(), QRect(0, 100, 400, 200)); // scaled by 2, centred
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 120));
    QTest::mouseMove(&view, QPoint(120, 220));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(120, 220));
    // View point (20,120) maps to ((20-0)/2, (120-100)/2) = (10,10) and (120,220) maps to (60,60),
    // giving a 50x50 rectangle.
    EXPECT_EQ(view.Selection(), QRect(10, 10, 50, 50));
    // A new picture keeps the selection, cut to its size.
    view.SetImage(QImage(30, 30, QImage::Format_RGB32));
    // The 30x30 picture ends at 30, so the 10..60 span is cut to 10..30, a size of 20.
    EXPECT_EQ(view.Selection(), QRect(10, 10, 20, 20));
    QSignalSpy doubleClicks(&view, &TImageEnView::DoubleClicked);
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(50, 200));
    EXPECT_EQ(doubleClicks.count(), 1);
}

TEST(ImageEnViewTest, EachFilterPaintsThePictureOverABlackGround)
{
    TImageEnView view;
    view.SetBackground(Qt::black);
    view.SetAutoShrink(true);
    view.SetAutoStretch(true);
    view.resize(300, 100);
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(qRgb(200, 100, 50));
    view.SetImage(picture);
    // The picture is one flat colour, so every filter must reproduce it exactly inside the picture
    // area.
    for (TResampleFilter f : {TResampleFilter::rfNone, TResampleFilter::rfFastLinear, TResampleFilter::rfBicubic}) {
        view.SetZoomFilter(f);
        QImage screen(300, 100, QImage::Format_RGB32);
        screen.fill(Qt::white);
        // The target starts white, so black at column 10, outside the stretched 100x100 picture
        // centred at x 100..200, proves the view painted its background there.
        view.render(&screen);
        EXPECT_EQ(screen.pixel(10, 50), qRgb(0, 0, 0));
        EXPECT_EQ(screen.pixel(150, 50), qRgb(200, 100, 50));
    }
}
