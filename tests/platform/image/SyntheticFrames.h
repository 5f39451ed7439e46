/*
 * Builds repeatable 24-bit BGR pictures from a small seeded generator, so the same arguments give
 * the same bytes on every run. TCameraScene renders one oversized textured picture once in its
 * constructor. Each of its Frame(t) calls cuts a moving window out of that picture and adds noise
 * seeded by t. TDesktopScene keeps no picture state: each Frame(t) repaints its whole buffer with
 * clipped rectangles. Both Frame methods return a reference to one buffer that the next call
 * overwrites, so callers keep copies; Psnr compares two such pictures byte by byte.
 */
#pragma once
// Deterministic test pictures for the video encoder (tests and benchmarks): a
// panning camera view of a photo-like scene with sensor noise, and a desktop with
// windows, text-like glyphs and flat areas. Pictures are 24-bit BGR, top row first.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora::test {

// Shift-and-xor generator on 32 bits; each instance yields one fixed sequence for its seed.
class TRandom {
public:
    explicit TRandom(uint32_t seed) : s_(seed * 2654435761u + 12345u) {}
    uint32_t Next()
    {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    // Next() modulo n gives 0 to n-1; n must be positive, which is why callers wrap their bounds
    // in std::max.
    int Below(int n) { return int(Next() % uint32_t(n)); }

private:
    uint32_t s_;
};

// A camera panning over a larger photo-like picture; Frame(t) adds fresh noise.
class TCameraScene {
public:
    TCameraScene(int width, int height, int noise = 3)
        : w_(width), h_(height), pw_(width + kPan), ph_(height + kPan), noise_(noise)
    {
        // The panorama is kPan pixels wider and taller than a frame, so any Bounce offset (0 to
        // 63) keeps the window inside it.
        photo_.resize(std::size_t(pw_) * ph_ * 3);
        // value noise lattices of a few octaves shape texture and shading
        const int octaves = 4;
        std::vector<float> lattice[octaves];
        int cells[octaves];
        TRandom rnd(7);
        for (int o = 0; o < octaves; ++o) {
            // Cells of 256, 64, 16 and 4 pixels for octaves 0 to 3; the max keeps a cell at least
            // 2 pixels.
            cells[o] = std::max(2, 256 >> (o * 2));
            // Two extra lattice points per row and column let the interpolation read ix + 1 and iy
            // + 1 at the last pixel: with pw_ = 384 and c = 256, gw = 3, and x = 383 reads points
            // 1 and 2.
            const int gw = pw_ / cells[o] + 2, gh = ph_ / cells[o] + 2;
            lattice[o].resize(std::size_t(gw) * gh);
            for (auto& v : lattice[o])
                v = float(rnd.Below(1000)) / 1000.0f;
        }
        struct Blob {
            float x, y, rx, ry, r, g, b;
        };
        std::vector<Blob> blobs;
        // 24 ellipses with radii of at least 20 pixels, blended in order so later ones cover
        // earlier ones.
        for (int i = 0; i < 24; ++i)
            blobs.push_back({float(rnd.Below(pw_)), float(rnd.Below(ph_)), float(20 + rnd.Below(std::max(21, pw_ / 6))),
                             float(20 + rnd.Below(std::max(21, ph_ / 6))), float(rnd.Below(256)),
                             float(rnd.Below(256)), float(rnd.Below(256))});
        for (int y = 0; y < ph_; ++y)
            for (int x = 0; x < pw_; ++x) {
                float n[octaves];
                // Bilinear interpolation between the four lattice points around the pixel gives a
                // smooth value between 0 and 0.999 per octave.
                for (int o = 0; o < octaves; ++o) {
                    const int c = cells[o], gw = pw_ / c + 2;
                    const float fx = float(x) / c, fy = float(y) / c;
                    const int ix = int(fx), iy = int(fy);
                    const float ax = fx - ix, ay = fy - iy;
                    const float* l = lattice[o].data();
                    const float top = l[iy * gw + ix] * (1 - ax) + l[iy * gw + ix + 1] * ax;
                    const float bot = l[(iy + 1) * gw + ix] * (1 - ax) + l[(iy + 1) * gw + ix + 1] * ax;
                    n[o] = top * (1 - ay) + bot * ay;
                }
                // sky runs from 0 on the top row towards 1 at the bottom, so blue darkens
                // downwards.
                const float sky = float(y) / ph_;
                float r = 90 + 120 * n[0] + 40 * n[1] * sky, g = 110 + 80 * n[1] + 30 * n[2], b = 160 - 90 * sky + 50 * n[0];
                // The fine octaves, centred on zero, are added equally to all channels after
                // blending, so blobs get texture too.
                const float detail = 28 * (n[2] - 0.5f) + 18 * (n[3] - 0.5f);
                for (const Blob& bl : blobs) {
                    // d is below 1 inside the ellipse; the weight is 1 up to d = 0.75 and falls to
                    // 0 at the rim, e.g. d = 0.9 gives a = 0.4.
                    const float dx = (x - bl.x) / bl.rx, dy = (y - bl.y) / bl.ry, d = dx * dx + dy * dy;
                    if (d < 1.0f) {
                        const float a = std::min(1.0f, (1.0f - d) * 4.0f);   // soft edge
                        r = r * (1 - a) + bl.r * a;
                        g = g * (1 - a) + bl.g * a;
                        b = b * (1 - a) + bl.b * a;
                    }
                }
                uint8_t* p = &photo_[(std::size_t(y) * pw_ + x) * 3];
                p[0] = Clip(b + detail);
                p[1] = Clip(g + detail);
                p[2] = Clip(r + detail);
            }
        frame_.resize(std::size_t(w_) * h_ * 3);
    }

    // Frame t: the view moved 3 px right and 2 px down per frame (back and forth).
    const std::vector<uint8_t>& Frame(int t)
    {
        // Each offset rises 0 to 63 and falls back; t = 25 gives ox = Bounce(75) = 52.
        const int ox = Bounce(t * 3), oy = Bounce(t * 2);
        // Seeded from t alone, so asking again for the same t rebuilds identical bytes.
        TRandom rnd(uint32_t(t) + 99);
        for (int y = 0; y < h_; ++y) {
            const uint8_t* s = &photo_[(std::size_t(y + oy) * pw_ + ox) * 3];
            uint8_t* d = &frame_[std::size_t(y) * w_ * 3];
            for (int i = 0; i < w_ * 3; ++i) {
                // Each byte gets its own offset in [-noise_, noise_], seven values with the
                // default 3, then is clamped to 0..255.
                const int v = noise_ > 0 ? s[i] + int(rnd.Next() % uint32_t(2 * noise_ + 1)) - noise_ : s[i];
                d[i] = uint8_t(std::clamp(v, 0, 255));
            }
        }
        return frame_;
    }

private:
    static constexpr int kPan = 64;
    static int Bounce(int v)
    {
        v %= 2 * kPan;
        // A triangle wave of period 128: 0 to 63, then 63 back down to 0.
        return v < kPan ? v : 2 * kPan - 1 - v;
    }
    // Rounds to nearest and clamps, so out-of-range colours saturate instead of wrapping.
    static uint8_t Clip(float v) { return uint8_t(std::clamp(int(std::lround(v)), 0, 255)); }
    int w_, h_, pw_, ph_, noise_;
    std::vector<uint8_t> photo_, frame_;
};

// A desktop: flat background, windows with title bars and lines of glyphs; one
// window moves and text grows from frame to frame.
class TDesktopScene {
public:
    TDesktopScene(int width, int height) : w_(width), h_(height), frame_(std::size_t(width) * height * 3) {}

    const std::vector<uint8_t>& Frame(int t)
    {
        Fill(0, 0, w_, h_, 0x3a6ea5);
        Fill(0, h_ - 28, w_, 28, 0xc0c0c0);   // task bar
        Window(w_ / 16, h_ / 12, w_ / 2, h_ / 2, 1, 1000);
        // Only this window moves, 4 px a frame, wrapping within a quarter of the width; the max
        // avoids a modulo by zero below 4 pixels width.
        Window(w_ / 3 + (t * 4) % std::max(1, w_ / 4), h_ / 3, w_ / 2, h_ / 2, 2, 1000);
        // Same seed every frame, so each frame's 20 + 7t glyphs extend the previous frame's text.
        Window(w_ / 5, h_ / 2, w_ / 3, h_ / 3, 3, 20 + t * 7);   // text being typed
        return frame_;
    }

private:
    void Fill(int x, int y, int w, int h, uint32_t rgb)
    {
        // Clipped to the picture, so windows partly outside draw only their visible part.
        for (int yy = std::max(0, y); yy < std::min(h_, y + h); ++yy)
            for (int xx = std::max(0, x); xx < std::min(w_, x + w); ++xx)
                Put(xx, yy, rgb);
    }
    void Put(int x, int y, uint32_t rgb)
    {
        if (x < 0 || y < 0 || x >= w_ || y >= h_)
            return;
        uint8_t* p = &frame_[(std::size_t(y) * w_ + x) * 3];
        p[0] = uint8_t(rgb);
        p[1] = uint8_t(rgb >> 8);
        p[2] = uint8_t(rgb >> 16);
    }
    void Window(int x, int y, int w, int h, uint32_t seed, int glyphs)
    {
        Fill(x - 1, y - 1, w + 2, h + 2, 0x404040);
        for (int yy = 0; yy < 22; ++yy)   // title bar gradient
            Fill(x, y + yy, w, 1, 0x000080 + uint32_t(yy * 5) * 0x010100);
        Fill(x, y + 22, w, h - 22, 0xffffff);
        TRandom rnd(seed);
        // Glyph cells are 7 by 14 pixels inside margins; in small windows cols or lines come out
        // zero or negative and no text is drawn.
        const int cols = (w - 16) / 7, lines = (h - 34) / 14;
        int n = 0;
        for (int l = 0; l < lines && n < glyphs; ++l) {
            const int len = cols / 2 + rnd.Below(std::max(1, cols / 2));
            // n counts blank cells too, so glyphs caps cells, not drawn glyphs.
            for (int c = 0; c < len && n < glyphs; ++c, ++n) {
                const uint32_t g = rnd.Next();
                if ((g & 7) == 0)
                    continue;   // a blank between words
                const int gx = x + 8 + c * 7, gy = y + 30 + l * 14;
                for (int s = 0; s < 3; ++s) {   // three strokes per glyph
                    // Each stroke takes six bits of g: bit 0 picks a vertical 1x9 stroke at column
                    // offset 0..4 or a horizontal 5x1 stroke at row offset 0..8.
                    const uint32_t k = g >> (s * 6 + 3);
                    if (k & 1)
                        Fill(gx + int(k >> 1) % 5, gy, 1, 9, 0x000000);
                    else
                        Fill(gx, gy + int(k >> 1) % 9, 5, 1, 0x000000);
                }
            }
        }
    }

    int w_, h_;
    std::vector<uint8_t> frame_;
};

// PSNR of two BGR pictures of the same size, over all three channels.
inline double Psnr(const uint8_t* a, const uint8_t* b, int width, int height)
{
    double se = 0;
    const std::size_t n = std::size_t(width) * height * 3;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - b[i];
        se += d * d;
    }
    // Identical or empty pictures give 99 dB instead of infinity; an error of 1 in every byte
    // gives 10*log10(65025), about 48.13 dB.
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

} // namespace lumora::test
