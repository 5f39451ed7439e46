// JPEG decode of arbitrary bytes, with the decoder's own size and scan limits:
// a refused file raises EImageError, nothing else may happen.
#include "platform/image/Jpeg.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        if (size % 2 == 0) {
            lumora::image::TIEBitmap picture;
            lumora::image::LoadFromJpeg(data, size, picture);
        } else {
            std::vector<std::uint8_t> rows;
            lumora::image::LoadFromJpegBGRX(data, size, [&rows](int width, int height, std::size_t& stride) {
                stride = std::size_t(width) * 4;
                rows.resize(stride * std::size_t(height));
                return rows.data();
            });
        }
    } catch (const lumora::image::EImageError&) {
    }
    return 0;
}
