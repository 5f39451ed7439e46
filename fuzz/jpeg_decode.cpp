// Picture decode of arbitrary bytes: the one JPEG decoder, with its size, scan
// and work limits, in both its modes: as a picture into the server's 24-bit
// picture and the viewer's display image (a refused file raises EImageError,
// nothing else may happen), and as a camera frame; and the viewer's whole
// road, which also reads PNG, BMP and GIF after its size checks.
#include "client/PictureDecoder.h"
#include "platform/image/ImageQt.h"
#include "platform/image/Jpeg.h"
#include "platform/image/JpegDecoder.h"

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
    // A camera frame of whatever size it declares: bytes before the start
    // marker, a missing end marker and damage between restart markers taken.
    lumora::image::TJpegDecoder camera(lumora::image::TJpegDecoder::TSource::CameraFrame);
    lumora::image::TIEBitmap frame;
    (void)camera.Decode(data, size, frame);
    // Twice through one decoder: the second decode writes over the first picture.
    lumora::TPictureDecoder decoder;
    decoder.Recycle(decoder.Decode(data, size));
    (void)decoder.Decode(data, size);
    return 0;
}
