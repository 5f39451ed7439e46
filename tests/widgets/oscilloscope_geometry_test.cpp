/*
 * Tests the oscilloscope's geometry functions. SampleOffset turns a 16-bit sample into a pixel
 * offset from a channel's middle line, with halves rounded to even. ChannelPoints spreads a chosen
 * number of points across a rectangle and picks a sample for each, writing coordinates into a
 * reused vector. ChannelRects splits the client area into left and right channel rectangles
 * according to the layout.
 */
#include "widgets/OscilloscopeGeometry.h"

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::oscilloscope;

TEST(OscilloscopeGeometryTest, SamplePositionsRoundHalvesToEven)
{
    // Height 200: H 100, middle 100.
    struct Case {
        std::int16_t sample;
        int half;
        int offset;
    } cases[] = {
        {32767, 100, 100}, // 99.997
        {-32768, 100, -100},
        {0, 100, 0},
        {20480, 4, 2},  // 2.5
        {28672, 4, 4},  // 3.5
        {-20480, 4, -2}, // −2.5
        {8192, 6, 2},   // 1.5
    };
    for (const auto& c : cases)
        EXPECT_EQ(SampleOffset(c.sample, c.half), c.offset) << c.sample << " over " << c.half;

    std::vector<TPoint> points;
    const std::int16_t samples[] = {32767, -32768};
    // With the middle at row 100, 32767 lands at 100 + 100 = 200 and -32768 at 0, so positive
    // samples are drawn further down.
    ChannelPoints(samples, 2, TRect{0, 0, 50, 200}, 10, ooHorizontal, points);
    EXPECT_EQ(points.front().Y, 200);
    EXPECT_EQ(points.back().Y, 0);
    // Vertically the sign runs to the right.
    ChannelPoints(samples, 2, TRect{0, 0, 200, 50}, 10, ooVertical, points);
    EXPECT_EQ(points.front().X, 200);
    EXPECT_EQ(points.back().X, 0);
}

TEST(OscilloscopeGeometryTest, PointsPickSamplesByStepAndEndOnTheFarEdge)
{
    std::vector<std::int16_t> samples(6000);
    std::vector<TPoint> points;

    // 100 samples over 200 points uses each sample twice (index k/2), and 199 gaps across width
    // 398 give a step of 2.
    ChannelPoints(samples.data(), 100, TRect{0, 0, 398, 40}, 200, ooHorizontal, points);
    ASSERT_EQ(points.size(), 200u);
    for (int k = 0; k < 200; ++k) {
        EXPECT_EQ(points[k].Sample, k / 2) << k;
        EXPECT_EQ(points[k].X, 2 * k) << k; // DX 2
    }

    // 6000 samples over 200 points picks every 30th sample; in these cases the index is k * count
    // / points, rounded down. The last point lands on the far edge at 209, and zero samples sit on
    // the middle row (5 + 45) / 2 = 25.
    ChannelPoints(samples.data(), 6000, TRect{10, 5, 209, 45}, 200, ooHorizontal, points);
    ASSERT_EQ(points.size(), 200u);
    for (int k = 0; k < 200; ++k)
        EXPECT_EQ(points[k].Sample, 30 * k) << k;
    EXPECT_EQ(points.front().X, 10);
    EXPECT_EQ(points.back().X, 209);
    EXPECT_EQ(points.front().Y, 25);

    // Vertically the points run from the top edge 3 to the bottom 300, and a zero sample sits at
    // the middle column 10.
    ChannelPoints(samples.data(), 7, TRect{0, 3, 20, 300}, 10, ooVertical, points);
    EXPECT_EQ(points.front().Y, 3);
    EXPECT_EQ(points.back().Y, 300);
    EXPECT_EQ(points.front().X, 10);
}

TEST(OscilloscopeGeometryTest, LayoutsSplitTheClientArea)
{
    // With odd height 41 the top rectangle gets 0..20 and the bottom takes the extra row, 20..41.
    auto rects = ChannelRects(olTopBottom, 80, 41); // HalfH 20
    EXPECT_EQ(rects.Left, (TRect{0, 0, 80, 20}));
    EXPECT_EQ(rects.Right, (TRect{0, 20, 80, 41}));
    // Left channel: middle row 10, points in rows 0 to 20; right: middle 30, rows 20 to 40.
    std::vector<TPoint> points;
    const std::int16_t extremes[] = {0, -32768, 32767};
    ChannelPoints(extremes, 3, *rects.Left, 10, ooHorizontal, points);
    EXPECT_EQ(points[0].Y, 10);
    // With 3 samples over 10 points, point 4 takes sample 4 * 3 / 10 = 1 (-32768, the top row) and
    // point 9 takes sample 2 (32767, the bottom row).
    EXPECT_EQ(points[4].Y, 0);
    EXPECT_EQ(points[9].Y, 20);
    ChannelPoints(extremes, 3, *rects.Right, 10, ooHorizontal, points);
    EXPECT_EQ(points[0].Y, 30);
    EXPECT_EQ(points[4].Y, 20);
    EXPECT_EQ(points[9].Y, 40);

    rects = ChannelRects(olLeftRight, 81, 40);
    // Width 81 splits at 40, the right channel taking the odd column.
    EXPECT_EQ(rects.Left, (TRect{0, 0, 40, 40}));
    EXPECT_EQ(rects.Right, (TRect{40, 0, 81, 40}));
    rects = ChannelRects(olLeftChannel, 80, 40);
    EXPECT_EQ(rects.Left, (TRect{0, 0, 80, 40}));
    // A single-channel layout gives the whole area to that channel and leaves the other rectangle
    // empty.
    EXPECT_FALSE(rects.Right);
    rects = ChannelRects(olRightChannel, 80, 40);
    EXPECT_FALSE(rects.Left);
    EXPECT_EQ(rects.Right, (TRect{0, 0, 80, 40}));
    rects = ChannelRects(olOverlay, 80, 40);
    // Overlay draws both channels in the same rectangle.
    EXPECT_EQ(rects.Left, rects.Right);
}
