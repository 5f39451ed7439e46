#pragma once
// Turns a received picture into an image for the view: JPEG straight from the
// bytes, PNG, BMP and GIF recognised from their content. A null image when the
// bytes are no picture or one refused before decoding: a size past the
// decoder's limits, or far more pixels than the bytes could carry. Every
// decode's work is bounded by the picture's pixels and the payload's size.
#include <QImage>

#include <cstddef>
#include <cstdint>

namespace lumora {

QImage DecodePicture(const std::uint8_t* data, std::size_t size);

// DecodePicture for a stream of pictures: a JPEG goes into the memory of the
// picture given back by Recycle when it has the same size and no other owner,
// so that a stream of one size allocates and faults in no new rows.
class TPictureDecoder {
public:
    QImage Decode(const std::uint8_t* data, std::size_t size);
    // A picture that is no longer shown; the next decode may write over it.
    void Recycle(QImage picture) { spare_ = std::move(picture); }

private:
    QImage spare_;
};

} // namespace lumora
