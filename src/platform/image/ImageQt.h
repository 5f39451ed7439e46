#pragma once
// Bridges between the working picture and Qt's pictures.
#include "platform/image/IEBitmap.h"

#include <QImage>

#include <cstddef>
#include <cstdint>

namespace lumora::image {

// A QImage over the picture's own rows (no copy): it is valid only while the
// picture keeps its size and format. Drawing on it draws on the picture.
// 24-bit pictures give Format_BGR888, gray Grayscale8, palette Indexed8,
// 32-bit RGB32. An empty picture gives a null QImage.
QImage WrapAsQImage(TIEBitmap& picture);
// The same over const rows; a QImage that detaches on write, never touching the picture.
QImage WrapAsQImage(const TIEBitmap& picture);
// Whether image is such a QImage over the picture's rows as they are now (not
// for palette pictures, whose colours it copies).
bool WrapsPicture(const QImage& image, const TIEBitmap& picture);

// A deep copy that outlives the picture.
QImage ToQImage(const TIEBitmap& picture);

// Copies a QImage into a 24-bit picture (any QImage format).
void FromQImage(const QImage& source, TIEBitmap& out);

// Decodes a JPEG file in memory for display (Format_RGB32); throws EImageError
// when broken. The rows of reuse are written instead of new ones when it has the
// picture's size and format and no other owner.
QImage DecodeJpegToQImage(const std::uint8_t* data, std::size_t size, QImage reuse = {});

} // namespace lumora::image
