#include "client/PictureDecoder.h"

#include "platform/image/ImageQt.h"

#include <climits>
#include <exception>

namespace lumora {

QImage DecodePicture(const std::uint8_t* data, std::size_t size)
{
    // JPEG, the server's only format, is recognised by its start-of-image marker.
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        try {
            return lumora::image::DecodeJpegToQImage(data, size);
        } catch (const std::exception&) {
            return {};
        }
    }
    if (size > std::size_t(INT_MAX))
        return {};
    return QImage::fromData(data, int(size));
}

} // namespace lumora
