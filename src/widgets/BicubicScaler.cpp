/*
 * Scales an image with a separable cubic convolution in fixed point. MakeTaps builds a tap table
 * for each pass, per destination column or row, holding a first index, a count and weights that
 * sum to 16384; each table is kept while its sizes stay the same. The horizontal pass turns every
 * source row into 16-bit values with two fraction bits in middle_, and the vertical pass weighs
 * those rows into the output. With Form::Best and AVX2, the column weights are regrouped into
 * 16-bit pairs and both passes run as vector code; otherwise the scalar passes run.
 */
#include "widgets/BicubicScaler.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only lets the AVX2 code compile; HasSimd decides at run time whether it is used.
#define LUMORA_BICUBIC_X86 1
#endif

namespace lumora {

namespace {

// Keys' cubic convolution kernel (a = -0.5).
double Cubic(double x)
{
    // Cubic(0) = 1, Cubic(0.5) = 0.5625, Cubic(1) = 0, and Cubic(1.5) = -0.0625. The negative lobe
    // is why the results can overshoot 0..255.
    x = std::fabs(x);
    if (x < 1)
        return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2)
        return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

void MakeTaps(TBicubicScaler::Taps& t, int source, int dest)
{
    t.Source = source;
    t.Dest = dest;
    // For 640 to 320: scale 2, support 4, Stride 9. For 320 to 640: scale 0.5, support 2, Stride
    // 5.
    const double scale = double(source) / dest;
    const double support = 2.0 * std::max(1.0, scale);
    t.Stride = int(std::ceil(support)) * 2 + 1;
    t.First.resize(std::size_t(dest));
    t.Count.resize(std::size_t(dest));
    t.Weights.assign(std::size_t(dest) * t.Stride, 0);
    // When shrinking, the kernel is widened by the scale so that it also averages the skipped
    // pixels.
    const double stretch = std::max(1.0, scale);
    std::vector<double> w(std::size_t(t.Stride)); // one index's weights, reused for every index
    for (int i = 0; i < dest; ++i) {
        // Maps pixel centres onto each other: with scale 2, index 0 centres at 0.5.
        const double centre = (i + 0.5) * scale - 0.5;
        int lo = int(std::floor(centre - support)) + 1;
        int hi = int(std::floor(centre + support));
        // Taps beyond the edges are dropped; dividing by sum below makes the remaining taps still
        // add up to one.
        lo = std::max(lo, 0);
        hi = std::min(hi, source - 1);
        // With scale 2 and i = 0: lo = -3 becomes 0 and hi = 4, so n = 5.
        const int n = std::min(hi - lo + 1, t.Stride);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            w[k] = Cubic((lo + k - centre) / stretch);
            sum += w[k];
        }
        int* out = &t.Weights[std::size_t(i) * t.Stride];
        int total = 0;
        for (int k = 0; k < n; ++k) {
            // 16384 stands for 1.0, giving 14 fraction bits.
            out[k] = int(std::lround(w[k] / sum * 16384));
            total += out[k];
        }
        // The rounding remainder goes to the middle tap kept, so every row of weights totals
        // exactly 16384.
        if (n > 0)
            out[n / 2] += 16384 - total; // weights sum to exactly one
        t.First[i] = lo;
        t.Count[i] = n;
    }
}

// Two 16-bit weights as one 32-bit word, for multiply-add over pairs of samples.
std::int32_t Pair(int low, int high)
{
    // The low weight is masked so that a negative value cannot spill into the high half: Pair(-1,
    // 2) is 0x0002FFFF.
    return std::int32_t((std::uint32_t(low) & 0xFFFF) | (std::uint32_t(high) << 16));
}

inline std::uint8_t Clamp8(int v)
{
    // Overshoot from the negative lobes can leave 0..255 either way.
    return std::uint8_t(std::clamp(v, 0, 255));
}

// The most taps a row or column can have (a source up to 16 times the destination).
constexpr int MaxTaps = 2 * 32 + 1;

#ifdef LUMORA_BICUBIC_X86

// Horizontal pass for two source rows at once (one per 128-bit lane): each group
// of four source pixels is split into (p0,p1) and (p2,p3) channel pairs for the
// multiply-add. The sums are the scalar pass's sums, so the results are equal.
__attribute__((target("avx2"))) void HorizontalAvx2(const std::uint8_t* row0, const std::uint8_t* row1,
    std::int16_t* out0, std::int16_t* out1, int width, const int* first, const std::int32_t* pairs, int groups)
{
    const __m256i low = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, //
        0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i high = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, //
        8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* s0 = row0 + std::size_t(first[x]) * 4;
        const std::uint8_t* s1 = row1 + std::size_t(first[x]) * 4;
        const std::int32_t* w = pairs + std::size_t(x) * groups * 2;
        __m256i sum = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g) {
            const __m256i v = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 16 * g))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 16 * g)), 1);
            // madd multiplies each 16-bit sample by its pair's weight and adds neighbours; the two
            // calls cover the group's four pixels, leaving one 32-bit sum per channel.
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, low), _mm256_set1_epi32(w[2 * g])));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, high), _mm256_set1_epi32(w[2 * g + 1])));
        }
        // The shift by 12 matches the scalar pass. packs narrows to 16 bits, and each lane's low
        // 64 bits hold one pixel's four values.
        const __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(sum, 12), _mm256_setzero_si256());
        // Lane 0 belongs to row0 and lane 1 to row1.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out0 + 4 * x), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out1 + 4 * x), _mm256_extracti128_si256(packed, 1));
    }
}

__attribute__((target("avx2"))) inline __m256i Round16(__m256i sum, __m256i half)
{
    // Adding half before the shift rounds to nearest, as the scalar tail does.
    return _mm256_srai_epi32(_mm256_add_epi32(sum, half), 16);
}

// Vertical pass for one destination row: rows a[p] and b[p] weighed by pair[p],
// 32 channel values (8 pixels) at a time; the tail goes the scalar way.
__attribute__((target("avx2"))) void VerticalAvx2(const std::int16_t* const* a, const std::int16_t* const* b,
    const std::int32_t* pair, const int* wa, const int* wb, int pairs, int width, QRgb* out)
{
    const int values = width * 4;
    const __m256i half = _mm256_set1_epi32(1 << 15);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    int i = 0;
    // Each step takes 32 values, that is eight pixels.
    for (; i + 32 <= values; i += 32) {
        __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
        for (int p = 0; p < pairs; ++p) {
            const __m256i w = _mm256_set1_epi32(pair[p]);
            const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[p] + i));
            const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b[p] + i));
            const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[p] + i + 16));
            const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b[p] + i + 16));
            // Interleaving row a with row b makes madd compute a*wa + b*wb for each value.
            s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), w));
            s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), w));
            s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), w));
            s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), w));
        }
        // The unpacks and packs work per 128-bit lane: the packs restore the
        // order within a lane, the permute puts the lanes' quarters in order.
        const __m256i v0 = _mm256_packs_epi32(Round16(s0, half), Round16(s1, half));
        const __m256i v1 = _mm256_packs_epi32(Round16(s2, half), Round16(s3, half));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i / 4), _mm256_or_si256(bytes, opaque));
    }
    // The pixels left over from the blocks of eight: width 13 gives 8 in vector code and 5 here.
    for (; i < values; i += 4) {
        int c[3] = {0, 0, 0};
        for (int p = 0; p < pairs; ++p)
            for (int k = 0; k < 3; ++k)
                c[k] += a[p][i + k] * wa[p] + b[p][i + k] * wb[p];
        // Values are stored blue, green, red, so c[2] is red.
        out[i / 4] = qRgb(Clamp8((c[2] + (1 << 15)) >> 16), Clamp8((c[1] + (1 << 15)) >> 16),
            Clamp8((c[0] + (1 << 15)) >> 16));
    }
}

#endif

} // namespace

bool TBicubicScaler::HasSimd()
{
#ifdef LUMORA_BICUBIC_X86
    // Tested once; after that, every call reuses the answer.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

void TBicubicScaler::Scale(const QImage& sourceImage, QSize size, QImage& out, Form form)
{
    // A null source or an empty size gives a null image.
    if (sourceImage.isNull() || size.isEmpty()) {
        out = QImage();
        return;
    }
    // A converted copy is made only when the format differs.
    const QImage source = sourceImage.format() == QImage::Format_RGB32 ? sourceImage
                                                                        : sourceImage.convertToFormat(QImage::Format_RGB32);
    const int sw = source.width(), sh = source.height();
    const int dw = size.width(), dh = size.height();
    // Going from 1000 to 50 wide is 20 times, so Qt's smooth scaling does it.
    if (sw > 16 * dw || sh > 16 * dh) { // keeps the kernel within its tap table
        out = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return;
    }
    // The previous output is written in place when it has the right size and format and is not
    // shared.
    if (out.size() != size || out.format() != QImage::Format_RGB32 || !out.isDetached())
        out = QImage(size, QImage::Format_RGB32);
    // Tables are rebuilt only when sizes change, so repeated frames of one size reuse them.
    if (columns_.Source != sw || columns_.Dest != dw)
        MakeTaps(columns_, sw, dw);
    if (rows_.Source != sh || rows_.Dest != dh)
        MakeTaps(rows_, sh, dh);
    // Source rows by destination columns, four values each: 640x480 scaled to 320 wide takes 320 *
    // 480 * 4.
    middle_.resize(std::size_t(dw) * sh * 4);

#ifdef LUMORA_BICUBIC_X86
    // Each column's taps as groups of four that stay inside the source row.
    const int groups = (columns_.Stride + 3) / 4;
    // sw must be at least 4 * groups, so that sw - 4 * groups below is not negative.
    if (form == Form::Best && HasSimd() && sw >= 4 * groups) {
        // Built for the sizes they were made for, which an earlier scalar call
        // may have left behind the column taps.
        if (columnSource_ != sw || columnDest_ != dw) {
            columnSource_ = sw;
            columnDest_ = dw;
            columnGroups_ = groups;
            columnFirst_.resize(std::size_t(dw));
            columnPairs_.assign(std::size_t(dw) * groups * 2, 0);
            std::array<int, MaxTaps + 3> w{};
            for (int x = 0; x < dw; ++x) {
                // The start is moved back so all groups stay in the row, and skip shifts the
                // weights to match. With sw 640 and 3 groups, First 635 becomes 628, skip is 7,
                // and the weights sit at 7..11 with zeros elsewhere.
                const int first = std::min(columns_.First[x], sw - 4 * groups);
                const int skip = columns_.First[x] - first;
                w.fill(0);
                for (int k = 0; k < columns_.Count[x]; ++k)
                    w[std::size_t(skip + k)] = columns_.Weights[std::size_t(x) * columns_.Stride + k];
                columnFirst_[x] = first;
                for (int j = 0; j < groups * 2; ++j)
                    columnPairs_[std::size_t(x) * groups * 2 + j] = Pair(w[2 * j], w[2 * j + 1]);
            }
        }
        ScaleSimd(source, out);
        return;
    }
#endif
    ScaleScalar(source, out);
}

void TBicubicScaler::ScaleScalar(const QImage& source, QImage& out)
{
    const int sh = source.height();
    const int dw = out.width(), dh = out.height();
    // Horizontal pass; the intermediate keeps two fraction bits and a margin
    // for the kernel's overshoot.
    for (int y = 0; y < sh; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        std::int16_t* m = &middle_[std::size_t(y) * dw * 4];
        for (int x = 0; x < dw; ++x) {
            const int* w = &columns_.Weights[std::size_t(x) * columns_.Stride];
            const QRgb* s = row + columns_.First[x];
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < columns_.Count[x]; ++k) {
                r += qRed(s[k]) * w[k];
                g += qGreen(s[k]) * w[k];
                b += qBlue(s[k]) * w[k];
            }
            // Weights carry 14 fraction bits, so the shift by 12 keeps 2: a row of 255 gives 255 *
            // 16384 >> 12 = 1020.
            m[x * 4] = std::int16_t(b >> 12);
            m[x * 4 + 1] = std::int16_t(g >> 12);
            m[x * 4 + 2] = std::int16_t(r >> 12);
            // The fourth value is unused by the scalar vertical pass.
            m[x * 4 + 3] = 0;
        }
    }
    for (int y = 0; y < dh; ++y) {
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        const int* w = &rows_.Weights[std::size_t(y) * rows_.Stride];
        const int first = rows_.First[y];
        for (int x = 0; x < dw; ++x) {
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < rows_.Count[y]; ++k) {
                const std::int16_t* s = &middle_[(std::size_t(first + k) * dw + x) * 4];
                b += s[0] * w[k];
                g += s[1] * w[k];
                r += s[2] * w[k];
            }
            // 2 + 14 fraction bits make 16. Rounding, then shifting by 16, gives back 255 from
            // 1020 * 16384.
            o[x] = qRgb(Clamp8((r + (1 << 15)) >> 16), Clamp8((g + (1 << 15)) >> 16), Clamp8((b + (1 << 15)) >> 16));
        }
    }
}

void TBicubicScaler::ScaleSimd([[maybe_unused]] const QImage& source, [[maybe_unused]] QImage& out)
{
#ifdef LUMORA_BICUBIC_X86
    const int sh = source.height();
    const int dw = out.width(), dh = out.height();
    // Rows are taken in pairs. With sh 5, the pairs are (0,1), (2,3) and (4,4), and the last
    // writes row 4 twice.
    for (int y = 0; y < sh; y += 2) {
        const int y1 = std::min(y + 1, sh - 1);
        HorizontalAvx2(source.constScanLine(y), source.constScanLine(y1), &middle_[std::size_t(y) * dw * 4],
            &middle_[std::size_t(y1) * dw * 4], dw, columnFirst_.data(), columnPairs_.data(), columnGroups_);
    }
    // Rows go in pairs; an odd one is paired with itself at weight zero.
    std::array<const std::int16_t*, (MaxTaps + 1) / 2> a{}, b{};
    std::array<std::int32_t, (MaxTaps + 1) / 2> pair{};
    std::array<int, (MaxTaps + 1) / 2> wa{}, wb{};
    for (int y = 0; y < dh; ++y) {
        const int* w = &rows_.Weights[std::size_t(y) * rows_.Stride];
        const int first = rows_.First[y], count = rows_.Count[y];
        int pairs = 0;
        // A count of 5 gives three pairs: (0,1), (2,3), and 4 paired with itself at weight 0.
        for (int k = 0; k < count; k += 2, ++pairs) {
            const bool second = k + 1 < count;
            a[pairs] = &middle_[std::size_t(first + k) * dw * 4];
            b[pairs] = second ? a[pairs] + std::size_t(dw) * 4 : a[pairs];
            wa[pairs] = w[k];
            wb[pairs] = second ? w[k + 1] : 0;
            pair[pairs] = Pair(wa[pairs], wb[pairs]);
        }
        VerticalAvx2(a.data(), b.data(), pair.data(), wa.data(), wb.data(), pairs, dw,
            reinterpret_cast<QRgb*>(out.scanLine(y)));
    }
#endif
}

} // namespace lumora
