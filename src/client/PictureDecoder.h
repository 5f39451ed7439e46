#pragma once
// Turns a received picture into an image for the view: JPEG straight from the
// bytes, other formats recognised from their content. A null image when the
// bytes are no picture.
#include <QImage>

#include <cstddef>
#include <cstdint>

namespace lumora {

QImage DecodePicture(const std::uint8_t* data, std::size_t size);

} // namespace lumora
