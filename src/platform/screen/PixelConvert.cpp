#include "platform/screen/ScreenCapture.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMORA_X86 1
#endif

namespace lumora::screen {

void BgrxToBgrScalar(const std::uint8_t* src, std::uint8_t* dst, int pixels)
{
    for (int i = 0; i < pixels; ++i, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

namespace {

using Converter = void (*)(const std::uint8_t*, std::uint8_t*, int);

#ifdef LUMORA_X86
#define LUMORA_PACK_BYTES 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128

// Four pixels a step; each 16-byte store writes 4 bytes that the next step
// overwrites, so the loop stops while the output still has room for them.
__attribute__((target("ssse3"))) void BgrxToBgrSsse3(const std::uint8_t* src, std::uint8_t* dst, int pixels)
{
    const __m128i pack = _mm_setr_epi8(LUMORA_PACK_BYTES);
    int i = 0;
    for (; i + 6 <= pixels; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(v, pack));
    }
    BgrxToBgrScalar(src + 4 * i, dst + 3 * i, pixels - i);
}

// Eight pixels a step: pack each lane to 12 bytes, then close the gap between lanes.
__attribute__((target("avx2"))) void BgrxToBgrAvx2(const std::uint8_t* src, std::uint8_t* dst, int pixels)
{
    const __m256i pack = _mm256_setr_epi8(LUMORA_PACK_BYTES, LUMORA_PACK_BYTES);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int i = 0;
    for (; i + 11 <= pixels; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * i), packed);
    }
    BgrxToBgrSsse3(src + 4 * i, dst + 3 * i, pixels - i);
}
#endif

Converter Pick()
{
#ifdef LUMORA_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return BgrxToBgrAvx2;
    if (__builtin_cpu_supports("ssse3"))
        return BgrxToBgrSsse3;
#endif
    return BgrxToBgrScalar;
}

} // namespace

void BgrxToBgr(const std::uint8_t* src, std::uint8_t* dst, int pixels)
{
    static const Converter convert = Pick();
    convert(src, dst, pixels);
}

} // namespace lumora::screen
