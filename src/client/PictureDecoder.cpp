#include "client/PictureDecoder.h"

#include "platform/image/ImageQt.h"
#include "platform/image/PictureLimits.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <climits>
#include <exception>
#include <utility>

namespace lumora {

namespace {

// Formats whose decoders cost time in proportion to the pixels they produce and
// the bytes they read, and read only the first picture of a file. Others that
// Qt may recognise (vector drawings, icon files of many pictures) are refused.
bool AcceptedFormat(const QByteArray& format)
{
    return format == "png" || format == "bmp" || format == "gif";
}

QImage DecodeWithQt(const std::uint8_t* data, std::size_t size)
{
    if (size > std::size_t(INT_MAX))
        return {};
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!AcceptedFormat(reader.format()))
        return {};
    // The declared size, from the header alone, before any pixel is decoded.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > image::MaxPictureSide || declared.height() > image::MaxPictureSide)
        return {};
    const std::int64_t pixels = std::int64_t(declared.width()) * declared.height();
    if (pixels > image::MaxDecodePixels || pixels > std::int64_t(size) * image::MaxPixelsPerByte)
        return {};
    QImage picture;
    if (!reader.read(&picture) || picture.size() != declared)
        return {};
    return picture;
}

} // namespace

QImage TPictureDecoder::Decode(const std::uint8_t* data, std::size_t size)
{
    // Everything that begins with a start-of-image marker goes to the JPEG
    // decoder, whose limits on size, scans and work hold for any such bytes.
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        try {
            return image::DecodeJpegToQImage(data, size, std::move(spare_));
        } catch (const std::exception&) {
            return {};
        }
    }
    return DecodeWithQt(data, size);
}

QImage DecodePicture(const std::uint8_t* data, std::size_t size)
{
    return TPictureDecoder().Decode(data, size);
}

} // namespace lumora
