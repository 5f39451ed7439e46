#pragma once
// Test signals: a tone to feed the codecs and measurements of what comes back
// (frequency and signal-to-noise ratio), so codec checks compare sound, not bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumora::test {

// Interleaved 16-bit samples of a sine tone, the same on every channel.
inline std::vector<std::int16_t> Tone(double freq, std::uint32_t rate, std::size_t frames, int channels = 1,
    double amplitude = 0.5)
{
    std::vector<std::int16_t> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * channels + c]
                = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * freq * i / rate)));
    return out;
}

inline std::vector<std::uint8_t> Bytes(const std::vector<std::int16_t>& s)
{
    std::vector<std::uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

inline std::vector<double> Channel(const std::vector<std::uint8_t>& pcm16, int channels, int channel)
{
    std::vector<double> out;
    for (std::size_t i = 2 * channel; i + 1 < pcm16.size(); i += 2 * channels)
        out.push_back(static_cast<std::int16_t>(pcm16[i] | (pcm16[i + 1] << 8)));
    return out;
}

// The tone's frequency from its rising zero crossings (with interpolation).
inline double Frequency(const std::vector<double>& s, std::uint32_t rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double t = (i - 1) + (-s[i - 1]) / (s[i] - s[i - 1]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

// Signal-to-noise ratio in dB of a tone of the given frequency: the best
// fitting sine (any phase and gain, so delays do not count) against the rest.
// The first and last tenth are left out (codec start-up).
inline double SnrDb(const std::vector<double>& s, double freq, std::uint32_t rate)
{
    const std::size_t from = s.size() / 10, to = s.size() - s.size() / 10;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, mean = 0;
    for (std::size_t i = from; i < to; ++i)
        mean += s[i];
    mean /= double(to - from);
    for (std::size_t i = from; i < to; ++i) {
        const double a = std::sin(2 * M_PI * freq * i / rate), b = std::cos(2 * M_PI * freq * i / rate);
        ss += a * a;
        sc += a * b;
        cc += b * b;
        xs += (s[i] - mean) * a;
        xc += (s[i] - mean) * b;
    }
    const double det = ss * cc - sc * sc;
    const double ka = (xs * cc - xc * sc) / det, kb = (xc * ss - xs * sc) / det;
    double signal = 0, noise = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double fit = ka * std::sin(2 * M_PI * freq * i / rate) + kb * std::cos(2 * M_PI * freq * i / rate);
        signal += fit * fit;
        noise += (s[i] - mean - fit) * (s[i] - mean - fit);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

} // namespace lumora::test
