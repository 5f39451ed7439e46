#pragma once
// Where the waveform display puts its channels and points. Plain arithmetic, so
// the point and rounding rules are tested without painting.
#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

enum TOscilloscopeLayout { olLeftRight, olTopBottom, olLeftChannel, olRightChannel, olOverlay };
enum TOscilloscopeOrientation { ooHorizontal, ooVertical };

namespace oscilloscope {

// Left, Top, Right, Bottom, as the painting code counts them.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TRect&) const = default;
};

struct TPoint {
    int X = 0, Y = 0;
    int Sample = 0; // index of the sample this point shows
    bool operator==(const TPoint&) const = default;
};

// The rectangles of the two channels for a client area of width × height; a
// channel the layout does not draw has none. With olOverlay both cover the whole
// area and the right channel is drawn second.
struct TChannelRects {
    std::optional<TRect> Left, Right;
};
TChannelRects ChannelRects(TOscilloscopeLayout layout, int width, int height);

// Offset of sample s from the middle line of a channel whose half extent is half:
// Round(s × half / 32768), the product in 32 bits, halves to the even integer.
int SampleOffset(std::int16_t s, int half);

// The numberOfPoints points of one channel's polyline over count samples, the
// first being the MoveTo, the rest the LineTos. count must be at least 1 and
// numberOfPoints at least 2. The positions grow by repeated addition in
// extended precision, as the display has always drawn them.
void ChannelPoints(const std::int16_t* samples, int count, const TRect& r, int numberOfPoints,
                   TOscilloscopeOrientation orientation, std::vector<TPoint>& out);

} // namespace oscilloscope
} // namespace lumora
