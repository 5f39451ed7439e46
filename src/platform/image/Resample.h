#pragma once
// Copies a 24-bit BGR picture into a working picture of a given size, scaling
// it when the sizes differ.
#include "platform/image/IEBitmap.h"

#include <cstdint>

struct SwsContext;

namespace image {

class TResampler {
public:
    TResampler() = default;
    ~TResampler();
    TResampler(const TResampler&) = delete;
    TResampler& operator=(const TResampler&) = delete;

    // src: width x height BGR pixels, stride bytes a row. dest keeps its size
    // when it has one (the picture is scaled to it) and takes the source's size
    // when it is empty; it becomes 24-bit either way.
    void Resample(const std::uint8_t* src, int width, int height, int stride, TIEBitmap& dest);

private:
    SwsContext* context_ = nullptr; // reused while the sizes stay
};

} // namespace image
