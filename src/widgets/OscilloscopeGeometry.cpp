/*
 * Computes the channel rectangles for each layout and the points of one channel's polyline. The
 * points advance along the time axis by delta and through the samples by step, both summed in long
 * double; each sample sits across the axis at the middle line plus its scaled offset.
 */
#include "widgets/OscilloscopeGeometry.h"

#include <cmath>

namespace lumora::oscilloscope {

TChannelRects ChannelRects(TOscilloscopeLayout layout, int width, int height)
{
    const int halfW = width / 2;
    const int halfH = height / 2;
    const TRect whole{0, 0, width, height};
    switch (layout) {
    // Integer halves: width 101 gives the left channel 0 to 50 and the right 50 to 101.
    case olLeftRight: return {TRect{0, 0, halfW, height}, TRect{halfW, 0, width, height}};
    case olTopBottom: return {TRect{0, 0, width, halfH}, TRect{0, halfH, width, height}};
    case olLeftChannel: return {whole, std::nullopt};
    case olRightChannel: return {std::nullopt, whole};
    case olOverlay: return {whole, whole};
    }
    // Reached only with a value outside the enumeration: neither channel is drawn.
    return {};
}

int SampleOffset(std::int16_t s, int half)
{
    // The product wraps as a 32-bit integer would; real extents never get there.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) * static_cast<std::uint32_t>(half));
    // For example, s = 16384 and half = 50 give 819200 / 32768 = 25; with half = 1 the result 0.5
    // rounds to 0.
    return static_cast<int>(std::nearbyintl(static_cast<long double>(product) / 32768.0L));
}

void ChannelPoints(const std::int16_t* samples, int count, const TRect& r, int numberOfPoints,
                   TOscilloscopeOrientation orientation, std::vector<TPoint>& out)
{
    out.clear();
    const int n = numberOfPoints;
    // With count 1000 and n 100, step is 10 and the points show samples 0, 10, 20 and so on.
    const long double step = static_cast<long double>(count) / n;
    const bool horizontal = orientation == ooHorizontal;
    // Extent across the time axis, and the time axis' start and length.
    const int half = horizontal ? (r.Bottom - r.Top) / 2 : (r.Right - r.Left) / 2;
    const int middle = (horizontal ? r.Top : r.Left) + half;
    const int start = horizontal ? r.Left : r.Top;
    // Dividing by n - 1 puts the last point on the far edge: a length of 99 with n = 100 gives
    // delta 1, ending at start + 99.
    const long double delta = static_cast<long double>(horizontal ? r.Right - r.Left : r.Bottom - r.Top) / (n - 1);

    auto add = [&](int along, int index) {
        // Rounding of the repeated sums must not reach past the last sample.
        if (index >= count)
            index = count - 1;
        const int across = middle + SampleOffset(samples[index], half);
        out.push_back(horizontal ? TPoint{along, across, index} : TPoint{across, along, index});
    };

    add(start, 0);
    long double pos = start + delta;
    long double p = step;
    for (int k = 1; k < n; ++k) {
        add(static_cast<int>(std::nearbyintl(pos)), static_cast<int>(p));
        pos += delta;
        p += step;
    }
}

} // namespace lumora::oscilloscope
