#include "platform/image/IEBitmap.h"
#include "platform/image/ImageQt.h"
#include "platform/image/Jpeg.h"
#include "platform/image/PictureLimits.h"
#include "support/JpegHeader.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

using namespace lumora::image;
using lumora::test::DeclareJpegSize;
using lumora::test::ScanBombJpeg;

namespace {

// A smooth gradient, so JPEG's loss stays small.
TIEBitmap Gradient(int w, int h)
{
    TIEBitmap bmp(w, h, TIEPixelFormat::ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bmp.Scanline(y) + 3 * x;
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = 128;
        }
    return bmp;
}

bool HasMarker(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == marker)
            return true;
    return false;
}

// A progressive JPEG of the picture (the server writes baseline ones only).
std::vector<std::uint8_t> ProgressiveJpeg(const TIEBitmap& picture)
{
    return lumora::test::CompressJpeg(
        picture.Width(), picture.Height(), 3,
        [&](int y) { return const_cast<JSAMPROW>(picture.Scanline(y)); },
        [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
}

} // namespace

TEST(TIEBitmap, AllocateKeepsPixelsOnlyForTheSameGeometry)
{
    TIEBitmap bmp(5, 2, TIEPixelFormat::ie24RGB);
    EXPECT_EQ(bmp.RowLen(), 16); // 15 bytes padded to 4
    bmp.Fill(42);
    bmp.Allocate(5, 2, TIEPixelFormat::ie24RGB);
    EXPECT_EQ(bmp.Scanline(1)[14], 42);
    bmp.Allocate(5, 2, TIEPixelFormat::ie8g);
    EXPECT_EQ(bmp.RowLen(), 8);
    EXPECT_EQ(bmp.Scanline(1)[4], 0);
    EXPECT_THROW(bmp.Allocate(-1, 2, TIEPixelFormat::ie24RGB), EImageError);
    EXPECT_THROW(bmp.Allocate(MaxPictureSide, MaxPictureSide, TIEPixelFormat::ie32RGB), EImageError);

    TIEBitmap copy;
    copy.Assign(Gradient(7, 3));
    EXPECT_EQ(copy.Width(), 7);
    EXPECT_EQ(copy.Scanline(2)[3 * 6 + 2], 128);
}

TEST(TIEBitmap, QImageWrapSharesTheRows)
{
    TIEBitmap bmp(6, 4, TIEPixelFormat::ie24RGB);
    QImage view = WrapAsQImage(bmp);
    ASSERT_EQ(view.format(), QImage::Format_BGR888);
    {
        QPainter painter(&view);
        painter.fillRect(0, 0, 6, 4, QColor(10, 20, 30));
    }
    EXPECT_EQ(bmp.Scanline(3)[0], 30); // blue first
    EXPECT_EQ(bmp.Scanline(3)[2], 10);
    EXPECT_EQ(ToQImage(bmp).pixel(5, 3), qRgb(10, 20, 30));

    TIEBitmap pal(2, 2, TIEPixelFormat::ie8p);
    pal.Palette()[1] = qRgb(255, 0, 0);
    pal.Scanline(0)[0] = 1;
    EXPECT_EQ(ToQImage(pal).pixel(0, 0), qRgb(255, 0, 0));

    TIEBitmap back;
    FromQImage(ToQImage(bmp), back);
    EXPECT_EQ(back.Width(), 6);
    EXPECT_EQ(back.Scanline(2)[1], 20);
}

TEST(Jpeg, EncodesAndDecodesBackToTheSameSize)
{
    const TIEBitmap src = Gradient(123, 45);
    TJpegEncoder encoder;
    std::vector<std::uint8_t> jpeg;
    encoder.Encode(src, 90, 0, jpeg);
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg[0], 0xff);
    EXPECT_EQ(jpeg[1], 0xd8);
    TIEBitmap back;
    LoadFromJpeg(jpeg.data(), jpeg.size(), back);
    ASSERT_EQ(back.Width(), 123);
    ASSERT_EQ(back.Height(), 45);
    EXPECT_EQ(back.PixelFormat(), TIEPixelFormat::ie24RGB);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(back.Scanline(20)[3 * 60 + c], src.Scanline(20)[3 * 60 + c], 6);
    const QImage shown = DecodeJpegToQImage(jpeg.data(), jpeg.size());
    EXPECT_EQ(shown.size(), QSize(123, 45));

    // The encoder is reused: a second, different picture comes out whole.
    encoder.Encode(Gradient(17, 9), 50, 0, jpeg);
    LoadFromJpeg(jpeg.data(), jpeg.size(), back);
    EXPECT_EQ(back.Width(), 17);
}

TEST(Jpeg, QualityZeroActsAsOneAndTablesStayBaseline)
{
    const TIEBitmap src = Gradient(64, 64);
    EXPECT_EQ(SaveToJpeg(src, 0, 0), SaveToJpeg(src, 1, 0));
    for (int q : {0, 1, 25, 50, 100}) {
        const auto jpeg = SaveToJpeg(src, q, 0);
        EXPECT_TRUE(HasMarker(jpeg, 0xc0)) << q; // SOF0: baseline
        EXPECT_FALSE(HasMarker(jpeg, 0xc1)) << q;
    }
    EXPECT_NE(SaveToJpeg(src, 50, 0), SaveToJpeg(src, 50, 80)); // smoothing takes effect
    EXPECT_LT(SaveToJpeg(src, 10, 0).size(), SaveToJpeg(src, 95, 0).size());
    TIEBitmap gray(16, 16, TIEPixelFormat::ie8g);
    TIEBitmap back;
    const auto jpeg = SaveToJpeg(gray, 50, 0);
    LoadFromJpeg(jpeg.data(), jpeg.size(), back);
    EXPECT_EQ(back.Width(), 16);
    EXPECT_THROW(SaveToJpeg(TIEBitmap(4, 4, TIEPixelFormat::ie32RGB), 50, 0), EImageError);
}

TEST(Jpeg, BrokenInputRaisesInsteadOfCrashing)
{
    const auto good = SaveToJpeg(Gradient(40, 30), 50, 0);
    TIEBitmap out;
    const std::vector<std::uint8_t> garbage(500, 0x5a);
    EXPECT_THROW(LoadFromJpeg(garbage.data(), garbage.size(), out), EImageError);
    EXPECT_THROW(LoadFromJpeg(good.data(), 3, out), EImageError);
    EXPECT_THROW(LoadFromJpeg(nullptr, 0, out), EImageError);
    // Cut in the middle of the header.
    EXPECT_THROW(LoadFromJpeg(good.data(), 60, out), EImageError);
    // Cut inside the picture data: libjpeg fills the rest and warns; that is not an error.
    EXPECT_NO_THROW(LoadFromJpeg(good.data(), good.size() - 40, out));
    EXPECT_EQ(out.Width(), 40);

    // A header that claims a huge picture is refused before anything is allocated.
    auto huge = good;
    DeclareJpegSize(huge, 0xfe00 | 40, 0xfe00 | 30); // high bytes 0xfe: some 65000 x 65000
    try {
        LoadFromJpeg(huge.data(), huge.size(), out);
        ADD_FAILURE() << "no error";
    } catch (const EImageError& e) {
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
}

TEST(Jpeg, ASmallFileDeclaringAHugePictureIsRefusedBeforeDecoding)
{
    // A few hundred bytes that declare 8000 x 8000 (within the pixel bound):
    // decoding them would zero and convert a whole 64-megapixel picture, and
    // hold its coefficients when progressive.
    auto progressive = ProgressiveJpeg(Gradient(16, 16));
    ASSERT_LT(progressive.size(), 2000u);
    auto baseline = SaveToJpeg(Gradient(16, 16), 50, 0);
    DeclareJpegSize(progressive, 8000, 8000);
    DeclareJpegSize(baseline, 8000, 8000);
    TIEBitmap out;
    for (const auto* bytes : {&progressive, &baseline}) {
        try {
            LoadFromJpeg(bytes->data(), bytes->size(), out);
            ADD_FAILURE() << "decoded " << out.Width() << "x" << out.Height();
        } catch (const EImageError& e) {
            EXPECT_NE(std::string(e.what()).find("too short"), std::string::npos) << e.what();
        }
    }
    // The same files with their true size decode, progressive too.
    const auto real = ProgressiveJpeg(Gradient(16, 16));
    LoadFromJpeg(real.data(), real.size(), out);
    EXPECT_EQ(out.Width(), 16);
}

// Scans that walk every block with nothing but end-of-block runs cost time and
// add nothing: the decoder abandons a file once its scans would walk the blocks
// more than a fixed number of times, before the scan that goes over, and still
// decodes files with a few scans more than the common scripts.
TEST(Jpeg, ScansThatWouldWalkTheBlocksTooOftenAreAbandoned)
{
    struct Case {
        int acScans;
        int afterStart; // a byte after the start marker, or -1
        bool decodes;
    };
    const Case cases[] = {{12, -1, true}, {15, -1, true}, {16, -1, false}, {499, -1, false}, {20000, 0, false}};
    for (const Case& c : cases) {
        const auto jpeg = ScanBombJpeg(256, 192, c.acScans, c.afterStart);
        std::string refusal;
        QImage shown;
        TIEBitmap picture;
        try {
            LoadFromJpeg(jpeg.data(), jpeg.size(), picture);
        } catch (const EImageError& e) {
            refusal = e.what();
        }
        try {
            shown = DecodeJpegToQImage(jpeg.data(), jpeg.size());
        } catch (const EImageError& e) {
            EXPECT_EQ(refusal, e.what()) << "the two outputs share one decoder";
        }
        if (c.decodes) {
            EXPECT_EQ(refusal, "") << c.acScans;
            EXPECT_EQ(picture.Width(), 256);
            EXPECT_EQ(shown.size(), QSize(256, 192));
        } else {
            EXPECT_EQ(refusal, "JPEG: the scans cost too much to decode") << c.acScans;
            EXPECT_TRUE(shown.isNull());
        }
    }
}
