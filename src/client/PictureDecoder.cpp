#include "client/PictureDecoder.h"

namespace lumora {

QImage DecodePicture(const std::uint8_t* data, std::size_t size)
{
    if (size > std::size_t(INT_MAX))
        return {};
    return QImage::fromData(data, int(size));
}

} // namespace lumora
