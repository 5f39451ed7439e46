// Picture decode of arbitrary bytes: the JPEG decoder, with its own size, scan
// and work limits, into the server's 24-bit picture and the viewer's display
// image (a refused file raises EImageError, nothing else may happen); and the
// viewer's whole road, which also reads PNG, BMP and GIF after its size checks.
#include "client/PictureDecoder.h"
#include "platform/image/ImageQt.h"
#include "platform/image/Jpeg.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        lumora::image::TIEBitmap picture;
        lumora::image::LoadFromJpeg(data, size, picture);
    } catch (const lumora::image::EImageError&) {
    }
    try {
        (void)lumora::image::DecodeJpegToQImage(data, size);
    } catch (const lumora::image::EImageError&) {
    }
    // Twice through one decoder: the second decode writes over the first picture.
    lumora::TPictureDecoder decoder;
    decoder.Recycle(decoder.Decode(data, size));
    (void)decoder.Decode(data, size);
    return 0;
}
