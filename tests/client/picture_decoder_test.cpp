// What the viewer makes of a picture payload: JPEG through the checked decoder
// whatever follows its start marker, a few lossless formats from their content,
// and nothing decoded for a size its bytes cannot carry.
#include "client/PictureDecoder.h"
#include "support/JpegHeader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

using lumora::DecodePicture;
using namespace lumora::test;

namespace {

QImage Quarters(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x < w / 2 ? (y < h / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255))
                                           : (y < h / 2 ? qRgb(0, 255, 0) : qRgb(255, 255, 255)));
    return image;
}

std::vector<std::uint8_t> Saved(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return {bytes.begin(), bytes.end()};
}

QImage Decoded(const std::vector<std::uint8_t>& bytes)
{
    return DecodePicture(bytes.data(), bytes.size());
}

void PutBig32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of a header declaring width x height and an empty data chunk.
std::vector<std::uint8_t> BarePngHeader(int width, int height)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0, 0, 0, 0, 0, // size, 8-bit RGB, CRC
                                     0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E, // no data
                                     0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    PutBig32(&png[16], std::uint32_t(width));
    PutBig32(&png[20], std::uint32_t(height));
    PutBig32(&png[29], Crc32(&png[12], 17));
    return png;
}

// A BMP file header and information header declaring width x height, no pixels.
std::vector<std::uint8_t> BareBmpHeader(int width, int height)
{
    auto bmp = Saved(QImage(4, 4, QImage::Format_RGB32), "BMP");
    bmp.resize(54);
    for (int i = 0; i < 4; ++i) {
        bmp[std::size_t(18 + i)] = std::uint8_t(width >> (8 * i));
        bmp[std::size_t(22 + i)] = std::uint8_t(height >> (8 * i));
    }
    return bmp;
}

// A run-length coded BMP of width x height whose data is one end-of-bitmap code:
// a reader fills the whole picture with the first colour from 64 bytes.
std::vector<std::uint8_t> EmptyRleBmp(int width, int height)
{
    std::vector<std::uint8_t> bmp(64, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 64);
    put32(10, 62);   // pixel data offset
    put32(14, 40);   // information header size
    put32(18, std::uint32_t(width));
    put32(22, std::uint32_t(height));
    bmp[26] = 1;     // planes
    bmp[28] = 8;     // bits per pixel
    put32(30, 1);    // run-length coded, 8 bits
    put32(34, 2);    // data size
    put32(46, 2);    // colours used
    put32(54, 0x00FF0000); // second colour red; the first is black
    bmp[62] = 0;     // end of bitmap
    bmp[63] = 1;
    return bmp;
}

// A GIF's screen and first image descriptor declaring width x height, no pixels.
std::vector<std::uint8_t> BareGifHeader(int width, int height)
{
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                     0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x3B};
    for (const std::size_t at : {std::size_t(6), std::size_t(24)}) {
        gif[at] = std::uint8_t(width);
        gif[at + 1] = std::uint8_t(width >> 8);
        gif[at + 2] = std::uint8_t(height);
        gif[at + 3] = std::uint8_t(height >> 8);
    }
    return gif;
}

// A GIF of the picture in up to four colours (Qt writes none). Its LZW codes
// stay three bits wide: a clear code before every second pixel keeps the table
// from growing.
std::vector<std::uint8_t> Gif(const QImage& picture)
{
    const QRgb palette[4] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(255, 255, 255)};
    const int w = picture.width(), h = picture.height();
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(w), std::uint8_t(w >> 8),
                                     std::uint8_t(h), std::uint8_t(h >> 8), 0x81, 0, 0};
    for (const QRgb c : palette)
        gif.insert(gif.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h),
                           std::uint8_t(h >> 8), 0, 2});
    std::vector<std::uint8_t> codes;
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](int code) {
        bits |= std::uint32_t(code) << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8)
            codes.push_back(std::uint8_t(bits));
    };
    for (int i = 0; i < w * h; ++i) {
        if (i % 2 == 0)
            put(4); // clear
        const QRgb c = picture.pixel(i % w, i / w);
        put(int(std::find(std::begin(palette), std::end(palette), c) - std::begin(palette)));
    }
    put(5); // end
    if (count > 0)
        codes.push_back(std::uint8_t(bits));
    for (std::size_t i = 0; i < codes.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - i);
        gif.push_back(std::uint8_t(n));
        gif.insert(gif.end(), codes.begin() + std::ptrdiff_t(i), codes.begin() + std::ptrdiff_t(i + n));
    }
    gif.push_back(0);
    gif.push_back(0x3B);
    return gif;
}

} // namespace

TEST(PictureDecoderTest, JpegAndTheLosslessFormatsShowTheirPixels)
{
    const QImage picture = Quarters(64, 48);
    auto jpeg = Saved(picture, "JPG");
    auto shifted = jpeg; // a stray byte after the start marker: still a JPEG to libjpeg
    shifted.insert(shifted.begin() + 2, 0x00);
    for (const auto& [name, bytes] : {std::pair{"jpeg", jpeg}, std::pair{"jpeg FF D8 00", shifted},
             std::pair{"png", Saved(picture, "PNG")}, std::pair{"bmp", Saved(picture, "BMP")},
             std::pair{"gif", Gif(picture)}}) {
        const QImage shown = Decoded(bytes);
        ASSERT_EQ(shown.size(), QSize(64, 48)) << name;
        for (const QPoint at : {QPoint(8, 8), QPoint(56, 8), QPoint(8, 40), QPoint(56, 40)}) {
            const QRgb want = picture.pixel(at), got = shown.pixel(at);
            EXPECT_NEAR(qRed(got), qRed(want), 12) << name;
            EXPECT_NEAR(qGreen(got), qGreen(want), 12) << name;
            EXPECT_NEAR(qBlue(got), qBlue(want), 12) << name;
        }
    }
}

// Each of these made the viewer spend seconds, or tens of megabytes, per poll.
// A stray byte after the start marker once sent the bytes to a reader without
// the decoder's limits: Qt's own JPEG reader decodes every one of these scans.
TEST(PictureDecoderTest, ScanBombsAndBareHeadersAreRefusedWhateverFollowsTheStartMarker)
{
    const auto small = Saved(Quarters(16, 16), "JPG");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"499 AC scans", ScanBombJpeg(256, 192, 499)},
        {"1920x1080 in 99 scans", ProgressiveSceneJpeg(1920, 1080, 99)},
        {"FF D8 00 and 100 AC scans", ScanBombJpeg(256, 192, 100, 0x00)},
        {"FF D8 00 and 20000 AC scans", ScanBombJpeg(64, 64, 20000, 0x00)},
        {"bare 4000x4000 JPEG header", BareJpegHeader(small, 4000, 4000)},
        {"bare 4000x4000 JPEG header after FF D8 00", [&] {
             auto b = BareJpegHeader(small, 4000, 4000);
             b.insert(b.begin() + 2, 0x00);
             return b;
         }()},
        {"bare 4000x4000 PNG header", BarePngHeader(4000, 4000)},
        {"bare 4000x4000 BMP header", BareBmpHeader(4000, 4000)},
        {"bare 4000x4000 GIF header", BareGifHeader(4000, 4000)},
        {"64-byte 4000x4000 run-length BMP", EmptyRleBmp(4000, 4000)},
    };
    for (const Case& c : cases) {
        const QImage shown = Decoded(c.bytes);
        EXPECT_TRUE(shown.isNull()) << c.name << ": " << shown.width() << "x" << shown.height();
    }
    // A few scans more than the common scripts are decoded, and so is a
    // run-length BMP that declares no more than its bytes may stand for.
    EXPECT_EQ(Decoded(EmptyRleBmp(200, 100)).size(), QSize(200, 100));
    EXPECT_EQ(Decoded(ScanBombJpeg(256, 192, 8, 0x00)).size(), QSize(256, 192));
    EXPECT_EQ(Decoded(ProgressiveSceneJpeg(1920, 1080)).size(), QSize(1920, 1080));
}

TEST(PictureDecoderTest, FormatsOutsideTheAcceptedOnesAndNoiseShowNothing)
{
    const QImage picture = Quarters(32, 32);
    const std::vector<std::uint8_t> noise(5000, 0x5a);
    for (const auto& [name, bytes] : {std::pair{"ico", Saved(picture, "ICO")}, std::pair{"xpm", Saved(picture, "XPM")},
             std::pair{"ppm", Saved(picture, "PPM")}, std::pair{"noise", noise},
             std::pair{"empty", std::vector<std::uint8_t>{}}, std::pair{"start marker only", std::vector<std::uint8_t>{0xFF, 0xD8}}})
        EXPECT_TRUE(Decoded(bytes).isNull()) << name;
}

// The viewer decodes each picture into the memory of the one it replaced, but
// never into a picture someone else still holds (a copy on the clipboard).
TEST(PictureDecoderTest, ARecycledPictureTakesTheNextOneOnlyWhenNoOneElseHoldsIt)
{
    QImage redImage(64, 48, QImage::Format_RGB32), blueImage(64, 48, QImage::Format_RGB32);
    redImage.fill(Qt::red);
    blueImage.fill(Qt::blue);
    const auto red = Saved(redImage, "JPG"), blue = Saved(blueImage, "JPG");
    lumora::TPictureDecoder decoder;

    const QImage held = decoder.Decode(red.data(), red.size());
    decoder.Recycle(held); // still held here
    QImage second = decoder.Decode(blue.data(), blue.size());
    EXPECT_NE(second.constBits(), held.constBits());
    EXPECT_GT(qRed(held.pixel(10, 10)), 240);

    const uchar* memory = second.constBits();
    decoder.Recycle(std::move(second)); // no other owner
    const QImage third = decoder.Decode(red.data(), red.size());
    EXPECT_EQ(third.constBits(), memory);
    EXPECT_GT(qRed(third.pixel(10, 10)), 240);
    EXPECT_LT(qBlue(third.pixel(10, 10)), 15);

    // A picture of another size is not written over.
    const auto small = Saved(Quarters(32, 24), "JPG");
    decoder.Recycle(decoder.Decode(red.data(), red.size()));
    EXPECT_EQ(decoder.Decode(small.data(), small.size()).size(), QSize(32, 24));
}
