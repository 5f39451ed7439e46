/*
 * Measures how alike two 24-bit pictures are from their per-pixel luminance differences, row by
 * row, with a plain C++ row kernel or, on x86, an SSE4.1 or AVX2 one. The wider kernels take as
 * many whole blocks as the row allows and pass the rest on, AVX2 to SSE4.1 and SSE4.1 to the
 * scalar loop. KernelsFor picks the pair of kernels, with and without a difference map, for a
 * level, and BestSimdLevel probes the processor once. ImageSimilarityUsing sums the row results
 * over the common area and turns the total into a 0..1 similarity.
 */
#include "platform/image/ImageSimilarity.h"

#include <cstdint>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only for x86 builds, so the intrinsic kernels and the CPU probe exist only there.
#define LUMORA_X86 1
#endif

namespace lumora::image {
namespace {

// Sum of |Y1 - Y2| over one row of n pixels; writes each difference to map when given.
using RowKernel = std::uint64_t (*)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* map, int n);

template <bool WithMap>
std::uint64_t RowScalar(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* map, int n)
{
    std::uint64_t sum = 0;
    for (int x = 0; x < n; ++x, a += 3, b += 3) {
        // Pixels are stored blue, green, red, so a[2] is red and a[0] is blue.
        const int ya = Luminance(a[2], a[1], a[0]);
        const int yb = Luminance(b[2], b[1], b[0]);
        const int d = std::abs(ya - yb);
        sum += unsigned(d);
        if constexpr (WithMap)
            map[x] = std::uint8_t(d);
    }
    return sum;
}

#ifdef LUMORA_X86
// Four BGR pixels (12 of the 16 loaded bytes) become the words 8B+71G for
// each pixel followed by 21R for each; adding the upper half onto the lower
// gives 21R+71G+8B (at most 25500, so no signed overflow). Y is then
// (v * 5243) >> 19, which equals v div 100 for every v up to 25500.
#define LUMORA_SHUFFLE_BYTES 0, 1, 3, 4, 6, 7, 9, 10, 2, -128, 5, -128, 8, -128, 11, -128
#define LUMORA_WEIGHT_BYTES 8, 71, 8, 71, 8, 71, 8, 71, 21, 0, 21, 0, 21, 0, 21, 0

// maddubs multiplies unsigned pixel bytes by signed weights and adds pairs; the largest word,
// 8*255 + 71*255 = 20145, stays below its saturation limit of 32767.
__attribute__((target("sse4.1"))) inline __m128i Sum4Sse(const std::uint8_t* p, __m128i shuffle, __m128i weights)
{
    const __m128i t = _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shuffle), weights);
    return _mm_add_epi16(t, _mm_srli_si128(t, 8));
}

// Luminance of 8 pixels as words.
__attribute__((target("sse4.1"))) inline __m128i Luma8Sse(const std::uint8_t* p, __m128i shuffle, __m128i weights, __m128i mul)
{
    // Keeps the lower 64 bits of each call, pixels 0-3 from p and pixels 4-7 from p + 12, since
    // only the lower four words of each hold finished sums.
    const __m128i v = _mm_unpacklo_epi64(Sum4Sse(p, shuffle, weights), Sum4Sse(p + 12, shuffle, weights));
    // mulhi gives (v * 5243) >> 16 and the shift by 3 completes the >> 19: for v = 25500, 25500 *
    // 5243 >> 16 is 2040, and 2040 >> 3 is 255.
    return _mm_srli_epi16(_mm_mulhi_epu16(v, mul), 3);
}

template <bool WithMap>
__attribute__((target("sse4.1"))) std::uint64_t RowSse41(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* map, int n)
{
    const __m128i shuffle = _mm_setr_epi8(LUMORA_SHUFFLE_BYTES);
    const __m128i weights = _mm_setr_epi8(LUMORA_WEIGHT_BYTES);
    const __m128i mul = _mm_set1_epi16(5243);
    const __m128i ones = _mm_set1_epi16(1);
    __m128i acc = _mm_setzero_si128();
    int x = 0;
    // 16 pixels use 48 bytes, but the last load reads 4 bytes further: stop in time.
    for (; x + 18 <= n; x += 16) {
        // The four loads start at pa, pa + 12, pa + 24 and pa + 36, so the last ends at pa + 52;
        // those 4 extra bytes lie in pixels x + 16 and x + 17, which the x + 18 bound keeps inside
        // the row.
        const std::uint8_t* pa = a + 3 * x;
        const std::uint8_t* pb = b + 3 * x;
        const __m128i d0 = _mm_abs_epi16(_mm_sub_epi16(Luma8Sse(pa, shuffle, weights, mul), Luma8Sse(pb, shuffle, weights, mul)));
        const __m128i d1 = _mm_abs_epi16(_mm_sub_epi16(Luma8Sse(pa + 24, shuffle, weights, mul), Luma8Sse(pb + 24, shuffle, weights, mul)));
        // Each difference is at most 255, so d0 + d1 fits a word; madd with ones adds neighbouring
        // words into four 32-bit lane totals.
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_add_epi16(d0, d1), ones));
        if constexpr (WithMap)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(map + x), _mm_packus_epi16(d0, d1));
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    std::uint64_t sum = std::uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    // The leftover pixels, fewer than 18, go to the scalar loop, which writes their map bytes from
    // map + x on.
    return sum + RowScalar<WithMap>(a + 3 * x, b + 3 * x, WithMap ? map + x : nullptr, n - x);
}

__attribute__((target("avx2"))) inline __m256i Sum8Avx(const std::uint8_t* p, __m256i shuffle, __m256i weights)
{
    const __m256i raw = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    const __m256i t = _mm256_maddubs_epi16(_mm256_shuffle_epi8(raw, shuffle), weights);
    // bsrli shifts within each 128-bit lane, so each lane repeats the SSE4.1 arithmetic: lane 0 on
    // pixels 0-3 from p, lane 1 on pixels 4-7 from p + 12.
    return _mm256_add_epi16(t, _mm256_bsrli_epi128(t, 8));
}

// Luminance of 16 pixels as words, in the order 0-3, 8-11 | 4-7, 12-15.
__attribute__((target("avx2"))) inline __m256i Luma16Avx(const std::uint8_t* p, __m256i shuffle, __m256i weights, __m256i mul)
{
    const __m256i v = _mm256_unpacklo_epi64(Sum8Avx(p, shuffle, weights), Sum8Avx(p + 24, shuffle, weights));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(v, mul), 3);
}

template <bool WithMap>
__attribute__((target("avx2"))) std::uint64_t RowAvx2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* map, int n)
{
    const __m256i shuffle = _mm256_setr_epi8(LUMORA_SHUFFLE_BYTES, LUMORA_SHUFFLE_BYTES);
    const __m256i weights = _mm256_setr_epi8(LUMORA_WEIGHT_BYTES, LUMORA_WEIGHT_BYTES);
    const __m256i mul = _mm256_set1_epi16(5243);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i acc = _mm256_setzero_si256();
    int x = 0;
    // 32 pixels use 96 bytes; the last load reads 4 bytes beyond them.
    for (; x + 34 <= n; x += 32) {
        const std::uint8_t* pa = a + 3 * x;
        // As in SSE4.1: the last load ends at pa + 100, 4 bytes past the 96, inside pixels x + 32
        // and x + 33.
        const std::uint8_t* pb = b + 3 * x;
        const __m256i d0 = _mm256_abs_epi16(_mm256_sub_epi16(Luma16Avx(pa, shuffle, weights, mul), Luma16Avx(pb, shuffle, weights, mul)));
        const __m256i d1 = _mm256_abs_epi16(_mm256_sub_epi16(Luma16Avx(pa + 48, shuffle, weights, mul), Luma16Avx(pb + 48, shuffle, weights, mul)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_add_epi16(d0, d1), ones));
        if constexpr (WithMap) {
            // packus works per 128-bit lane, leaving the dwords as pixels 0-3, 8-11, 16-19, 24-27,
            // 4-7, 12-15, 20-23, 28-31; order gathers them back into 0-3, 4-7 through 28-31.
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(d0, d1), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(map + x), bytes);
        }
    }
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    std::uint64_t sum = 0;
    for (std::uint32_t lane : lanes)
        sum += lane;
    // Fewer than 34 pixels remain; the SSE4.1 kernel takes what it can in blocks of 16 and hands
    // the rest to the scalar loop.
    return sum + RowSse41<WithMap>(a + 3 * x, b + 3 * x, WithMap ? map + x : nullptr, n - x);
}
#endif

struct Kernels {
    RowKernel withMap;
    RowKernel withoutMap;
};

Kernels KernelsFor(TSimdLevel level)
{
#ifdef LUMORA_X86
    switch (level) {
    case TSimdLevel::AVX2: return {RowAvx2<true>, RowAvx2<false>};
    case TSimdLevel::SSE41: return {RowSse41<true>, RowSse41<false>};
    case TSimdLevel::Scalar: break;
    }
#else
    (void)level;
#endif
    // The scalar pair also serves non-x86 builds, where level is ignored.
    return {RowScalar<true>, RowScalar<false>};
}

TSimdLevel DetectLevel()
{
#ifdef LUMORA_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return TSimdLevel::AVX2;
    if (__builtin_cpu_supports("sse4.1"))
        return TSimdLevel::SSE41;
#endif
    return TSimdLevel::Scalar;
}

} // namespace

TSimdLevel BestSimdLevel()
{
    // A function-local static is initialised once, even under concurrent first calls, so the
    // processor is probed only once.
    static const TSimdLevel level = DetectLevel();
    return level;
}

double ImageSimilarityUsing(TSimdLevel level, const TIEBitmap& first, const TIEBitmap& second, TIEBitmap* map)
{
    if (first.PixelFormat() != TIEPixelFormat::ie24RGB || second.PixelFormat() != TIEPixelFormat::ie24RGB)
        return 0.0;
    // A map in a format the kernels cannot fill is dropped and left as it was, not rejected.
    if (map != nullptr && map->PixelFormat() != TIEPixelFormat::ie8g && map->PixelFormat() != TIEPixelFormat::ie8p)
        map = nullptr;
    // Example: 640x480 against 320x240 compares the top-left 320x240 of both.
    const int w = first.Width() < second.Width() ? first.Width() : second.Width();
    const int h = first.Height() < second.Height() ? first.Height() : second.Height();
    // Resized even when the common area is empty, which leaves an empty map.
    if (map != nullptr)
        map->Allocate(w, h, map->PixelFormat());
    if (w <= 0 || h <= 0)
        return 0.0; // no common area: report it as wholly different rather than divide by zero

    const Kernels kernels = KernelsFor(level);
    std::uint64_t sum = 0;
    // Rows are fetched through Scanline, so the differing row padding of the three pictures never
    // reaches a kernel.
    for (int y = 0; y < h; ++y) {
        if (map != nullptr)
            sum += kernels.withMap(first.Scanline(y), second.Scanline(y), map->Scanline(y), w);
        else
            sum += kernels.withoutMap(first.Scanline(y), second.Scanline(y), nullptr, w);
    }
    // The differences are summed exactly as integers; scaling once keeps the
    // mean free of the rounding that millions of small additions would gather.
    return 1.0 - (double(sum) / 255.0) / (double(w) * double(h));
}

double ImageSimilarity(const TIEBitmap& first, const TIEBitmap& second, TIEBitmap* map)
{
    return ImageSimilarityUsing(BestSimdLevel(), first, second, map);
}

double AttachedImageSimilarity(TImageEnProc& proc, const TIEBitmap& other, TIEBitmap* map)
{
    if (proc.AttachedBitmap == nullptr)
        return 0.0;
    const double result = ImageSimilarity(*proc.AttachedBitmap, other, map);
    // Reached only after a measure; without an attached picture neither notification fires.
    NotifyWorkDone(proc);
    return result;
}

void NotifyWorkDone(TImageEnProc& proc)
{
    if (proc.OnProgress)
        proc.OnProgress(100);
    if (proc.OnFinishWork)
        proc.OnFinishWork();
}

} // namespace lumora::image
