/*
 * Converts between the working picture and QImage, either as views over the picture's own rows or
 * as deep copies, and decodes JPEG data straight into a display QImage. QtFormat picks the Qt
 * format for each pixel format, and Wrap builds the view from it, adding the palette for ie8p
 * pictures. The copying functions and WrapsPicture rest on those two or on QImage's own
 * conversion.
 */
#include "platform/image/ImageQt.h"

#include "platform/image/Jpeg.h"

#include <cstring>

namespace lumora::image {
namespace {

QImage::Format QtFormat(TIEPixelFormat format)
{
    switch (format) {
    case TIEPixelFormat::ie24RGB: return QImage::Format_BGR888;
    case TIEPixelFormat::ie8g: return QImage::Format_Grayscale8;
    case TIEPixelFormat::ie8p: return QImage::Format_Indexed8;
    case TIEPixelFormat::ie32RGB: return QImage::Format_RGB32;
    case TIEPixelFormat::ieNull: break;
    }
    // ieNull ends here, and so does any value outside the enum; Wrap then returns a null QImage.
    return QImage::Format_Invalid;
}

void SetPalette(QImage& image, const TIEBitmap& picture)
{
    if (picture.PixelFormat() != TIEPixelFormat::ie8p)
        return;
    QList<QRgb> table(256);
    // QRgb and the palette entries are both 32-bit 0xAARRGGBB values, so the table is copied byte
    // for byte.
    std::memcpy(table.data(), picture.Palette().data(), 256 * sizeof(QRgb));
    image.setColorTable(table);
}

// Data is uchar* for a writable view and const uchar* for a read-only one.
template <typename Data>
QImage Wrap(Data bits, const TIEBitmap& picture)
{
    if (picture.IsEmpty() || QtFormat(picture.PixelFormat()) == QImage::Format_Invalid)
        return QImage();
    // Passing the picture's RowLen as bytes per line keeps each row's padding out of the pixels Qt
    // sees.
    QImage image(bits, picture.Width(), picture.Height(), picture.RowLen(), QtFormat(picture.PixelFormat()));
    SetPalette(image, picture);
    return image;
}

} // namespace

QImage WrapAsQImage(TIEBitmap& picture)
{
    return Wrap(picture.Bits(), picture);
}

QImage WrapAsQImage(const TIEBitmap& picture)
{
    return Wrap(picture.Bits(), picture);
}

bool WrapsPicture(const QImage& image, const TIEBitmap& picture)
{
    // constBits never detaches, so comparing it with the picture's buffer tells whether the image
    // still views those rows rather than a copy made on write.
    return !image.isNull() && picture.PixelFormat() != TIEPixelFormat::ie8p && image.constBits() == picture.Bits()
           && image.width() == picture.Width() && image.height() == picture.Height()
           && image.bytesPerLine() == picture.RowLen() && image.format() == QtFormat(picture.PixelFormat());
}

QImage ToQImage(const TIEBitmap& picture)
{
    return WrapAsQImage(picture).copy();
}

void FromQImage(const QImage& source, TIEBitmap& out)
{
    if (source.isNull()) {
        out.Allocate(0, 0, TIEPixelFormat::ie24RGB);
        return;
    }
    const QImage bgr = source.format() == QImage::Format_BGR888 ? source : source.convertToFormat(QImage::Format_BGR888);
    out.Allocate(bgr.width(), bgr.height(), TIEPixelFormat::ie24RGB);
    // Only the pixel bytes are copied, so row padding never matters: a width of 3 copies 9 bytes
    // into a picture row of 12.
    const std::size_t rowBytes = std::size_t(bgr.width()) * 3;
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(out.Scanline(y), bgr.constScanLine(y), rowBytes);
}

QImage DecodeJpegToQImage(const std::uint8_t* data, std::size_t size, QImage reuse)
{
    // Straight into the view's 32-bit format: no second copy, no conversion when painted.
    QImage picture;
    LoadFromJpegBGRX(data, size, [&picture, &reuse](int width, int height, std::size_t& stride) {
        // isDetached means no other QImage shares reuse's data, so writing through bits() below
        // does not force a copy.
        if (reuse.width() == width && reuse.height() == height && reuse.format() == QImage::Format_RGB32
            && reuse.isDetached())
            picture = std::move(reuse);
        else
            picture = QImage(width, height, QImage::Format_RGB32);
        if (picture.isNull())
            throw EImageError("JPEG: out of memory");
        // The decoder writes row y at the returned pointer plus y times this stride.
        stride = std::size_t(picture.bytesPerLine());
        return picture.bits();
    });
    return picture;
}

} // namespace lumora::image
