// JPEG decode of arbitrary bytes, with the decoder's own size and scan limits,
// into the server's 24-bit picture and the viewer's display image: a refused
// file raises EImageError, nothing else may happen.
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
    return 0;
}
