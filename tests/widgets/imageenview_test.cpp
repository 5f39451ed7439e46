#include "widgets/TImageEnView.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using lumora::TImageEnView;
using lumora::TResampleFilter;

TEST(ImageEnViewTest, BicubicKeepsFlatAreasAndFollowsEdges)
{
    QImage source(200, 100, QImage::Format_RGB32);
    source.fill(qRgb(10, 200, 90));
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            source.setPixel(x, y, qRgb(250, 20, 30));
    for (const QSize size : {QSize(50, 25), QSize(123, 77), QSize(400, 200), QSize(1, 1)}) {
        const QImage out = TImageEnView::ResampleBicubic(source, size);
        ASSERT_EQ(out.size(), size);
        if (size.width() < 10)
            continue;
        EXPECT_EQ(out.pixel(1, size.height() / 2), qRgb(10, 200, 90)) << size.width();
        EXPECT_EQ(out.pixel(size.width() - 2, size.height() / 2), qRgb(250, 20, 30)) << size.width();
        // The edge lies in the middle; values stay within the two colours' range there.
        const QRgb mid = out.pixel(size.width() / 2, size.height() / 2);
        EXPECT_LE(qRed(mid), 250);
    }
}

TEST(ImageEnViewTest, PicturesAreCentredAndShrunkOrStretchedOnlyWhenAsked)
{
    TImageEnView view;
    view.resize(200, 100);
    view.SetImage(QImage(400, 100, QImage::Format_RGB888));
    EXPECT_EQ(view.ImageRect(), QRect(-100, 0, 400, 100));
    view.SetAutoShrink(true);
    EXPECT_EQ(view.ImageRect(), QRect(0, 25, 200, 50));
    view.SetImage(QImage(50, 50, QImage::Format_RGB888));
    EXPECT_EQ(view.ImageRect(), QRect(75, 25, 50, 50));
    view.SetAutoStretch(true);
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
    EXPECT_EQ(view.ImageRect(), QRect(0, 100, 400, 200)); // scaled by 2, centred
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(20, 120));
    QTest::mouseMove(&view, QPoint(120, 220));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(120, 220));
    EXPECT_EQ(view.Selection(), QRect(10, 10, 50, 50));
    // A new picture keeps the selection, cut to its size.
    view.SetImage(QImage(30, 30, QImage::Format_RGB32));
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
    for (TResampleFilter f : {TResampleFilter::rfNone, TResampleFilter::rfFastLinear, TResampleFilter::rfBicubic}) {
        view.SetZoomFilter(f);
        QImage screen(300, 100, QImage::Format_RGB32);
        screen.fill(Qt::white);
        view.render(&screen);
        EXPECT_EQ(screen.pixel(10, 50), qRgb(0, 0, 0));
        EXPECT_EQ(screen.pixel(150, 50), qRgb(200, 100, 50));
    }
}
