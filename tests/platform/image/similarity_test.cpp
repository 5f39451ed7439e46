/*
 * Checks the luminance-difference measure, its per-pixel map and its background worker. Cases with
 * known answers fix the score as one minus the mean per-pixel luminance difference over 255, with
 * the map holding each pixel's difference. Every available SIMD level is run against the scalar
 * kernel and must agree bit for bit. The worker tests require that a job gives exactly what the
 * direct call gives, whichever thread ran it, and that an optional row copy is finished before the
 * measure starts.
 */
#include "platform/image/ImageSimilarity.h"
#include "platform/image/SimilarityWorker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

using namespace lumora::image;

namespace {

// FillColor takes blue, green, red in that order, matching the 24-bit byte layout, so Solid(1, 1,
// 0, 0, 255) is pure red.
TIEBitmap Solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    TIEBitmap bmp(w, h, TIEPixelFormat::ie24RGB);
    bmp.FillColor(b, g, r);
    return bmp;
}

// Writes 3 * w bytes per row, which covers the pixels and never touches row padding.
TIEBitmap Random(int w, int h, unsigned seed)
{
    TIEBitmap bmp(w, h, TIEPixelFormat::ie24RGB);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            bmp.Scanline(y)[x] = std::uint8_t(rng());
    return bmp;
}

// Reads one byte per pixel, so it is only meaningful for 8-bit maps.
bool MapAll(const TIEBitmap& map, std::uint8_t value)
{
    for (int y = 0; y < map.Height(); ++y)
        for (int x = 0; x < map.Width(); ++x)
            if (map.Scanline(y)[x] != value)
                return false;
    return true;
}

// Scalar is always tested; SSE41 is added whenever any vector level is available, and AVX2 only
// when it is the best one.
std::vector<TSimdLevel> Levels()
{
    std::vector<TSimdLevel> levels{TSimdLevel::Scalar};
    if (BestSimdLevel() != TSimdLevel::Scalar)
        levels.push_back(TSimdLevel::SSE41);
    if (BestSimdLevel() == TSimdLevel::AVX2)
        levels.push_back(TSimdLevel::AVX2);
    return levels;
}

} // namespace

TEST(ImageSimilarity, LuminanceOfPrimaries)
{
    EXPECT_EQ(Luminance(255, 0, 0), 53);
    EXPECT_EQ(Luminance(0, 255, 0), 181);
    EXPECT_EQ(Luminance(0, 0, 255), 20);
}

TEST(ImageSimilarity, NumericCasesOnEveryKernel)
{
    struct Case {
        const char* name;
        TIEBitmap a, b;
        double expected;
        int mapValue; // every map pixel, or -1
    };
    TIEBitmap twoA = Solid(2, 1, 100, 100, 100);
    TIEBitmap twoB = twoA;
    // Bytes 3..5 are the second pixel, so only that pixel changes, by 10 luminance steps.
    twoB.Scanline(0)[3] = twoB.Scanline(0)[4] = twoB.Scanline(0)[5] = 110; // gray 110: luminance 110
    const TIEBitmap rnd = Random(41, 7, 1);
    std::vector<Case> cases;
    // Identical inputs give a score of 1 and an all-zero map, so the map holds differences rather
    // than similarities.
    cases.push_back({"identical", rnd, rnd, 1.0, 0});
    cases.push_back({"black/white", Solid(50, 9, 0, 0, 0), Solid(50, 9, 255, 255, 255), 0.0, 255});
    // Red has luminance 53 and green 181, a difference of 128, so the score is 1 - 128/255 and
    // every map pixel is 128.
    cases.push_back({"red/green", Solid(1, 1, 0, 0, 255), Solid(1, 1, 0, 255, 0), 1.0 - 128.0 / 255.0, 128});
    // One pixel differs by 10 and the other by 0, so the mean is 5 and the score is 1 - 5/255; the
    // map is uneven, so its value is not checked.
    cases.push_back({"2x1", twoA, twoB, 1.0 - (10.0 / 255.0) / 2.0, -1});
    for (TSimdLevel level : Levels()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A 0 x 0 map shows that the measure resizes the map to the compared area.
            TIEBitmap map(0, 0, TIEPixelFormat::ie8g);
            EXPECT_DOUBLE_EQ(ImageSimilarityUsing(level, c.a, c.b, &map), c.expected);
            EXPECT_EQ(map.Width(), c.a.Width());
            EXPECT_EQ(map.Height(), c.a.Height());
            if (c.mapValue >= 0) {
                EXPECT_TRUE(MapAll(map, std::uint8_t(c.mapValue)));
            }
        }
    }
    // Pins the two expected fractions as decimals, so a mistake in the expressions above would
    // show here too.
    EXPECT_NEAR(1.0 - 128.0 / 255.0, 0.49804, 1e-5);
    EXPECT_NEAR(1.0 - (10.0 / 255.0) / 2.0, 0.98039, 1e-5);
}

TEST(ImageSimilarity, ComparesOnlyTheCommonTopLeftArea)
{
    TIEBitmap a = Solid(4, 3, 10, 10, 10);
    TIEBitmap b = Solid(6, 2, 10, 10, 10);
    a.Scanline(2)[0] = 255;                 // row outside b
    b.Scanline(0)[3 * 5] = 255;             // column outside a
    // The map starts 1 x 1 and palette-based; it is resized to the overlap (4 x 2 here), and its
    // pixel format is kept.
    TIEBitmap map(1, 1, TIEPixelFormat::ie8p);
    EXPECT_EQ(ImageSimilarity(a, b, &map), 1.0);
    EXPECT_EQ(map.Width(), 4);
    EXPECT_EQ(map.Height(), 2);
    EXPECT_EQ(map.PixelFormat(), TIEPixelFormat::ie8p);
}

TEST(ImageSimilarity, UnusableInputsAndMaps)
{
    const TIEBitmap pic = Random(8, 8, 2);
    // Inputs that are not 24-bit give 0 and leave the map untouched, even when only one side is
    // unusable.
    for (TIEPixelFormat f : {TIEPixelFormat::ie8g, TIEPixelFormat::ie32RGB}) {
        TIEBitmap other(8, 8, f);
        TIEBitmap map(2, 2, TIEPixelFormat::ie8g);
        map.Fill(7);
        EXPECT_EQ(ImageSimilarity(other, other, &map), 0.0);
        EXPECT_EQ(ImageSimilarity(pic, other, &map), 0.0);
        EXPECT_EQ(map.Width(), 2);
        EXPECT_TRUE(MapAll(map, 7));
    }
    // A 24-bit map is not used, but the measure still runs.
    TIEBitmap map24(3, 3, TIEPixelFormat::ie24RGB);
    map24.Fill(9);
    EXPECT_DOUBLE_EQ(ImageSimilarity(Solid(5, 5, 0, 0, 0), Solid(5, 5, 255, 255, 255), &map24), 0.0);
    EXPECT_EQ(map24.Width(), 3);
    EXPECT_EQ(map24.Scanline(2)[8], 9);
}

TEST(ImageSimilarity, EmptyCommonAreaGivesZero)
{
    TIEBitmap map(4, 4, TIEPixelFormat::ie8g);
    // A zero-width side empties the map; a null map is accepted on the other path.
    EXPECT_EQ(ImageSimilarity(TIEBitmap(0, 5, TIEPixelFormat::ie24RGB), Solid(5, 5, 1, 2, 3), &map), 0.0);
    EXPECT_EQ(map.Width(), 0);
    EXPECT_EQ(ImageSimilarity(Solid(5, 5, 1, 2, 3), TIEBitmap(5, 0, TIEPixelFormat::ie24RGB), nullptr), 0.0);
}

TEST(ImageSimilarity, VectorKernelsMatchTheScalarOneBitForBit)
{
    // These widths sit on either side of multiples of 16 and 32, so the vector loops run with
    // every tail length, and 640 is a full-width row.
    for (int w : {1, 15, 16, 17, 18, 33, 34, 35, 50, 66, 67, 97, 640}) {
        SCOPED_TRACE(w);
        const TIEBitmap a = Random(w, 5, unsigned(w));
        TIEBitmap b = Random(w, 5, unsigned(w) + 100);
        // Mostly equal rows with some changed pixels, as in real frames.
        for (int y = 0; y < 3; ++y)
            std::copy(a.Scanline(y), a.Scanline(y) + 3 * w, b.Scanline(y));
        // Flips one byte in row 1, the only difference among the three copied rows; rows 3 and 4
        // stay fully random.
        b.Scanline(1)[3 * (w / 2)] ^= 0xff;
        TIEBitmap scalarMap(0, 0, TIEPixelFormat::ie8g);
        const double scalar = ImageSimilarityUsing(TSimdLevel::Scalar, a, b, &scalarMap);
        for (TSimdLevel level : Levels()) {
            TIEBitmap map(0, 0, TIEPixelFormat::ie8g);
            EXPECT_EQ(ImageSimilarityUsing(level, a, b, &map), scalar);
            // Running without a map must not change the score.
            EXPECT_EQ(ImageSimilarityUsing(level, a, b, nullptr), scalar);
            for (int y = 0; y < 5; ++y)
                ASSERT_TRUE(std::equal(map.Scanline(y), map.Scanline(y) + w, scalarMap.Scanline(y))) << "row " << y;
        }
    }
}

TEST(AttachedImageSimilarity, UsesTheProcessorsPictureAndSignalsTheEnd)
{
    TIEBitmap map(2, 2, TIEPixelFormat::ie8g);
    map.Fill(3);
    TImageEnProc proc;
    std::vector<int> events;
    proc.OnProgress = [&](int percent) { events.push_back(percent); };
    proc.OnFinishWork = [&] { events.push_back(-1); };
    const TIEBitmap other = Solid(4, 4, 255, 255, 255);
    // Without an attached bitmap the call returns 0, fires no events and leaves the map alone.
    EXPECT_EQ(AttachedImageSimilarity(proc, other, &map), 0.0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(map.Width(), 2);
    EXPECT_TRUE(MapAll(map, 3));

    TIEBitmap live = Solid(4, 4, 0, 0, 0);
    proc.AttachedBitmap = &live;
    EXPECT_EQ(AttachedImageSimilarity(proc, other, &map), 0.0);
    EXPECT_EQ(map.Width(), 4);
    EXPECT_TRUE(MapAll(map, 255));
    // One measurement reports 100 percent and then the finish event, recorded here as -1.
    EXPECT_EQ(events, (std::vector<int>{100, -1}));
}

// The helper gives what the direct measure gives, map included, whether its
// thread or the waiting caller ran the job; dropped and unfinished jobs leave
// nothing behind.
TEST(SimilarityWorker, GivesTheDirectMeasureWhoeverRunsTheJob)
{
    // Two jobs in turn, so that a result or map left from the job before shows;
    // pictures large enough that the caller often finds the thread at work.
    const TIEBitmap a = Random(640, 241, 3), b[2] = {Random(640, 241, 4), Random(640, 241, 6)}, c = Random(640, 120, 5);
    // Reference maps come from the direct call; the worker's map is compared against them byte for
    // byte, including row padding.
    TIEBitmap expectedMap[2] = {TIEBitmap(0, 0, TIEPixelFormat::ie8g), TIEBitmap(0, 0, TIEPixelFormat::ie8g)};
    const double expected[2] = {ImageSimilarity(a, b[0], &expectedMap[0]), ImageSimilarity(a, b[1], &expectedMap[1])};
    ASSERT_NE(expected[0], expected[1]);
    TSimilarityWorker worker;
    TIEBitmap map(0, 0, TIEPixelFormat::ie8g);
    for (int i = 0; i < 100; ++i) {
        const int j = i % 2;
        worker.Start(a, b[j], &map);
        // In half the iterations the caller is busy elsewhere, so either the worker thread or Wait
        // may end up running the job.
        if (i % 4 < 2)
            ImageSimilarity(c, c, nullptr); // the thread takes the job meanwhile, or the caller does
        ASSERT_EQ(worker.Wait(), expected[j]) << i;
        ASSERT_EQ(0, std::memcmp(map.Bits(), expectedMap[j].Bits(), expectedMap[j].ByteSize())) << i;
    }
    worker.Start(c, c, nullptr);
    // Settle drops the unread result; the following Wait must return the new job's value.
    worker.Settle(); // dropped: the next job's result is its own
    worker.Start(a, b[0], nullptr);
    EXPECT_EQ(worker.Wait(), expected[0]);
    {
        // Destroying a worker that has a pending job, which writes into map, must not fail.
        TSimilarityWorker pending; // destroyed with a job it may not have begun
        pending.Start(a, b[0], &map);
    }
}

// A job with a copy fills every row of the copy outside the bands the caller
// keeps, before it measures the copy.
TEST(SimilarityWorker, CopiesTheRowsOutsideTheKeptBandsBeforeItMeasures)
{
    using TRows = TSimilarityWorker::TRows;
    const struct {
        const char* name;
        // Bands are half-open [From, To) row ranges; an empty TRows keeps nothing.
        std::array<TRows, 2> kept;
    } cases[] = {
        {"no band", {}},
        {"one at the top", {TRows{0, 5}, TRows{}}},
        {"one in the middle, one at the bottom", {TRows{10, 12}, TRows{40, 48}}},
        {"given in reverse", {TRows{40, 48}, TRows{10, 12}}},
        {"overlapping", {TRows{8, 20}, TRows{15, 30}}},
        {"beyond the picture", {TRows{-5, 2}, TRows{46, 99}}},
    };
    const TIEBitmap source = Random(33, 48, 9);
    TSimilarityWorker worker;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIEBitmap copy(33, 48, TIEPixelFormat::ie24RGB);
        // Filling with 0xAA makes kept rows differ from the random source, so the row check below
        // can tell copied rows from kept ones.
        copy.Fill(0xAA);
        // The copy spec names the source, the destination and the bands to keep; the destination
        // is also the first picture measured.
        worker.Start(copy, source, nullptr, {&source, &copy, c.kept});
        const double measured = worker.Wait();
        EXPECT_EQ(measured, ImageSimilarity(copy, source, nullptr)) << "the copy is measured once made";
        for (int y = 0; y < 48; ++y) {
            bool inBand = false;
            for (const TRows& band : c.kept)
                inBand = inBand || (y >= band.From && y < band.To);
            // Compares only the 99 pixel bytes of each row, leaving out padding.
            const bool copied = std::memcmp(copy.Scanline(y), source.Scanline(y), 33 * 3) == 0;
            EXPECT_EQ(copied, !inBand) << "row " << y;
        }
    }
}
