/*
 * Converts one YUYV, UYVY or NV12 frame into 24-bit BGR rows, using fixed-point coefficients
 * derived from libswscale's colorspace tables. CoefficientsFor builds two sets: 16-bit multipliers
 * for the AVX2 path and its scalar model, and table values for RowTableModel. Convert walks the
 * rows and picks each row's chroma source. It sends the last two rows to the table arithmetic, and
 * sends every other row to RowAvx2 for whole 16-pixel blocks, then to RowVectorModel for the rest.
 * Sample is the pixel fetch shared by both scalar models.
 */
#include "platform/capture/YuvToBgr.h"

#include <immintrin.h>

#include <algorithm>

extern "C" {
#include <libswscale/swscale.h>
}

namespace lumora::capture {
namespace {

using Layout = YuvToBgr::Layout;
using Coefficients = YuvToBgr::Coefficients;

// libswscale's rounding of its 16-bit coefficients.
std::int16_t Round16(std::int64_t f)
{
    // Adds half a unit before shifting, so 0x18000 gives 2 and 0x17FFF gives 1; results outside
    // int16 saturate.
    const std::int64_t r = (f + (1 << 15)) >> 16;
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(r, -0x8000, 0x7FFF));
}

std::uint8_t Clip(int v)
{
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// One row's source: luma, and the chroma row(s) whose mean is used (the same
// twice when only one is; packed rows hold both).
struct RowSource {
    const std::uint8_t* luma;
    const std::uint8_t* chroma0;
    const std::uint8_t* chroma1;
};

// The luma of pixel x and the chroma pair (U, V) of its pixel pair, each chroma
// value as the sum of its two source rows.
inline void Sample(Layout layout, const RowSource& s, int x, int& y, int& u2, int& v2)
{
    // Both pixels of a pair share chroma: for x = 3 in YUYV (Y0 U0 Y1 V0 Y2 U1 Y3 V1), pair is 2,
    // y is byte 6, U is byte 5 and V is byte 7.
    const int pair = x & ~1;
    switch (layout) {
    case Layout::Yuyv:
        y = s.luma[2 * x];
        // Packed rows carry one chroma row, so the value is doubled to match the two-row sum of
        // NV12.
        u2 = 2 * s.luma[2 * pair + 1];
        v2 = 2 * s.luma[2 * pair + 3];
        break;
    case Layout::Uyvy:
        y = s.luma[2 * x + 1];
        u2 = 2 * s.luma[2 * pair];
        v2 = 2 * s.luma[2 * pair + 2];
        break;
    case Layout::Nv12:
        y = s.luma[x];
        // NV12 chroma bytes interleave U and V per pixel pair, so U sits at the even index pair
        // and V right after it.
        u2 = s.chroma0[pair] + s.chroma1[pair];
        v2 = s.chroma0[pair + 1] + s.chroma1[pair + 1];
        break;
    }
}

// The vector arithmetic, one pixel at a time: the rows' tails and machines
// without the vector code.
void RowVectorModel(Layout layout, const Coefficients& c, const RowSource& s, int from, int width, std::uint8_t* dst)
{
    for (int x = from; x < width; ++x) {
        int y = 0, u2 = 0, v2 = 0;
        Sample(layout, s, x, y, u2, v2);
        // Mirrors the vector multiply-high: with limited-range coefficients (Y 9539, YOffset 128),
        // y = 235 gives (1880 - 128) * 9539 >> 16 = 255 and y = 16 gives 0.
        const int luma = ((y * 8 - c.YOffset) * c.Y) >> 16;
        // The two-row chroma sum times 4 is 8 times the value, and subtracting 1024 puts 128 at
        // zero, so neutral chroma leaves B, G and R equal to luma.
        const int u = u2 * 4 - 1024, v = v2 * 4 - 1024;
        std::uint8_t* p = dst + 3 * x;
        p[0] = Clip(luma + ((u * c.UToB) >> 16));
        p[1] = Clip(luma + ((u * c.UToG) >> 16) + ((v * c.VToG) >> 16));
        p[2] = Clip(luma + ((v * c.VToR) >> 16));
    }
}

// The table arithmetic of the last two rows.
void RowTableModel(Layout layout, const Coefficients& c, const RowSource& s, int width, std::uint8_t* dst)
{
    // Subtracting inc >> 9, which equals (128 * inc) >> 16, makes a chroma value of 128 contribute
    // exactly zero.
    auto offset = [](std::int64_t inc, int value) { return int(((value * inc) >> 16) - (inc >> 9)); };
    auto level = [&c](int index) {
        return Clip(int(((c.TableOffset + index) * c.TableY + c.TableBase + 0x8000) >> 16));
    };
    for (int x = 0; x < width; ++x) {
        int y = 0, u2 = 0, v2 = 0;
        Sample(layout, s, x, y, u2, v2);
        // Back to one chroma value as the mean of the two rows rounded up: rows holding 100 and
        // 101 give 101.
        const int u = (u2 + 1) >> 1, v = (v2 + 1) >> 1;
        std::uint8_t* p = dst + 3 * x;
        p[0] = level(y + offset(c.TableUToB, u));
        p[1] = level(y + offset(c.TableUToG, u) + offset(c.TableVToG, v));
        p[2] = level(y + offset(c.TableVToR, v));
    }
}

// 16 pixels at a time; returns the first pixel it left to the caller.
__attribute__((target("avx2"))) int RowAvx2(Layout layout, const Coefficients& c, const RowSource& s, int width,
                                            std::uint8_t* dst)
{
    // Each coefficient is broadcast to all 16 lanes; mulhi keeps the upper half of each 32-bit
    // product, the same as the >> 16 of RowVectorModel.
    const __m256i yMul = _mm256_set1_epi16(c.Y), yOff = _mm256_set1_epi16(c.YOffset);
    const __m256i vToR = _mm256_set1_epi16(c.VToR), uToB = _mm256_set1_epi16(c.UToB);
    const __m256i uToG = _mm256_set1_epi16(c.UToG), vToG = _mm256_set1_epi16(c.VToG);
    const __m256i bias = _mm256_set1_epi16(1024);
    constexpr char Z = char(0x80);
    // Packed 4:2:2 within each 16-byte half: luma, and each chroma value twice, as 16-bit words.
    const bool yuyv = layout == Layout::Yuyv;
    // YUYV and UYVY differ only in byte order, so one set of masks serves both with shifted start
    // offsets: for UYVY, luma sits at odd bytes and chroma at even ones.
    const char l = yuyv ? 0 : 1, u = yuyv ? 1 : 0, v = yuyv ? 3 : 2;
    const __m256i lumaWords = _mm256_setr_epi8(l, Z, l + 2, Z, l + 4, Z, l + 6, Z, l + 8, Z, l + 10, Z, l + 12, Z,
                                               l + 14, Z, l, Z, l + 2, Z, l + 4, Z, l + 6, Z, l + 8, Z, l + 10, Z,
                                               l + 12, Z, l + 14, Z);
    const __m256i uWords = _mm256_setr_epi8(u, Z, u, Z, u + 4, Z, u + 4, Z, u + 8, Z, u + 8, Z, u + 12, Z, u + 12, Z,
                                            u, Z, u, Z, u + 4, Z, u + 4, Z, u + 8, Z, u + 8, Z, u + 12, Z, u + 12, Z);
    const __m256i vWords = _mm256_setr_epi8(v, Z, v, Z, v + 4, Z, v + 4, Z, v + 8, Z, v + 8, Z, v + 12, Z, v + 12, Z,
                                            v, Z, v, Z, v + 4, Z, v + 4, Z, v + 8, Z, v + 8, Z, v + 12, Z, v + 12, Z);
    // NV12 chroma words (U0 V0 U1 V1 ...) to each value twice.
    const __m256i uPairs = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                                            8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i vPairs = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7,
                                            6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    // From (8 blue, 8 green) and (8 red twice) bytes to 24 bytes of BGR, in each half.
    const __m256i bgHead = _mm256_setr_epi8(0, 8, Z, 1, 9, Z, 2, 10, Z, 3, 11, Z, 4, 12, Z, 5, 0, 8, Z, 1, 9, Z, 2,
                                            10, Z, 3, 11, Z, 4, 12, Z, 5);
    const __m256i rHead = _mm256_setr_epi8(Z, Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z, Z, 0, Z, Z, 1, Z, Z, 2,
                                           Z, Z, 3, Z, Z, 4, Z);
    const __m256i bgTail = _mm256_setr_epi8(13, Z, 6, 14, Z, 7, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, 13, Z, 6, 14, Z, 7, 15,
                                            Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m256i rTail = _mm256_setr_epi8(Z, 5, Z, Z, 6, Z, Z, 7, Z, Z, Z, Z, Z, Z, Z, Z, Z, 5, Z, Z, 6, Z, Z, 7, Z,
                                           Z, Z, Z, Z, Z, Z, Z);
    int x = 0;
    // Only whole blocks of 16 pixels are done here; for width 648 the loop stops at 640 and the
    // caller finishes the last 8 pixels.
    for (; x + 16 <= width; x += 16) {
        __m256i y, u8, v8; // luma; chroma as 8 x (value - 128), per pixel
        if (layout == Layout::Nv12) {
            // 16 luma bytes plus, from each chroma row, 16 bytes holding the 8 U V pairs of the
            // same 16 pixels, all widened to 16-bit words.
            y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.luma + x)));
            const __m256i c = _mm256_add_epi16(
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.chroma0 + x))),
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.chroma1 + x))));
            // The NV12 sum already spans two rows, so a shift by 2 gives 8 times the value; the
            // packed branch shifts its single value by 3 instead.
            u8 = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_shuffle_epi8(c, uPairs), 2), bias);
            v8 = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_shuffle_epi8(c, vPairs), 2), bias);
        } else {
            // 32 bytes of a packed row hold the 16 pixels of this block.
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.luma + 2 * x));
            y = _mm256_shuffle_epi8(p, lumaWords);
            u8 = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_shuffle_epi8(p, uWords), 3), bias);
            v8 = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_shuffle_epi8(p, vWords), 3), bias);
        }
        const __m256i luma = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(y, 3), yOff), yMul);
        const __m256i b = _mm256_add_epi16(luma, _mm256_mulhi_epi16(u8, uToB));
        const __m256i g = _mm256_add_epi16(
            luma, _mm256_add_epi16(_mm256_mulhi_epi16(u8, uToG), _mm256_mulhi_epi16(v8, vToG)));
        const __m256i r = _mm256_add_epi16(luma, _mm256_mulhi_epi16(v8, vToR));
        // packus saturates each word to 0..255, the same clipping that Clip applies in the models.
        const __m256i bg = _mm256_packus_epi16(b, g);
        const __m256i rr = _mm256_packus_epi16(r, r);
        const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(bg, bgHead), _mm256_shuffle_epi8(rr, rHead));
        const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(bg, bgTail), _mm256_shuffle_epi8(rr, rTail));
        std::uint8_t* p = dst + 3 * x;
        // Stores of 16, 8, 16 and 8 bytes write the 48 bytes of 16 BGR pixels without overlap, 24
        // bytes from each 128-bit half.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(head));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_castsi256_si128(tail));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24), _mm256_extracti128_si256(head, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 40), _mm256_extracti128_si256(tail, 1));
    }
    return x;
}

} // namespace

Coefficients YuvToBgr::CoefficientsFor(int swsColorspace, bool fullRange)
{
    // The green entries are negated so that every term is added in the row code.
    const int* inv = sws_getCoefficients(swsColorspace);
    std::int64_t crv = inv[0], cbu = inv[1], cgu = -inv[2], cgv = -inv[3], cy = 1 << 16, oy = 0;
    // Full range keeps luma as it is and shrinks chroma by 224/255; limited range stretches luma
    // by 255/219 and subtracts its offset of 16.
    if (fullRange) {
        crv = crv * 224 / 255;
        cbu = cbu * 224 / 255;
        cgu = cgu * 224 / 255;
        cgv = cgv * 224 / 255;
    } else {
        cy = cy * 255 / 219;
        oy = 16 << 16;
    }
    Coefficients c{};
    // Each 16.16 factor times 8192, rounded by Round16, becomes its value over 8: cy = 65536 gives
    // Y = 8192, and limited-range cy = 76309 gives 9539.
    c.Y = Round16(cy * 8192);
    // 16 << 16 times 8, rounded, gives 128, the same 8x scale as y * 8 in the row code.
    c.YOffset = Round16(oy * 8);
    c.VToR = Round16(crv * 8192);
    c.UToB = Round16(cbu * 8192);
    c.UToG = Round16(cgu * 8192);
    c.VToG = Round16(cgv * 8192);
    // The tables count chroma in luma steps.
    c.TableY = cy;
    c.TableVToR = ((crv << 16) + 0x8000) / cy;
    c.TableUToB = ((cbu << 16) + 0x8000) / cy;
    c.TableUToG = ((cgu << 16) + 0x8000) / cy;
    c.TableVToG = ((cgv << 16) + 0x8000) / cy;
    c.TableBase = -(std::int64_t(384) << 16) - oy;
    c.TableOffset = fullRange ? 384 : 326;
    return c;
}

bool YuvToBgr::Vectorised()
{
    // Probed on the first call only; later calls reuse the cached answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// portable forces the scalar path even on machines with AVX2.
YuvToBgr::YuvToBgr(Layout layout, int width, int height, int bytesPerLine, const Coefficients& c, bool portable)
    : layout_(layout), width_(width), height_(height), bytesPerLine_(bytesPerLine), c_(c),
      vector_(!portable && Vectorised())
{
}

void YuvToBgr::Convert(const std::uint8_t* frame, lumora::image::TIEBitmap& out) const
{
    const std::size_t line = static_cast<std::size_t>(bytesPerLine_);
    // The NV12 chroma plane starts right after height luma rows and uses the same stride.
    const std::uint8_t* chroma = frame + line * std::size_t(height_);
    for (int y = 0; y < height_; ++y) {
        RowSource s{frame + line * std::size_t(y), nullptr, nullptr};
        if (layout_ == Layout::Nv12) {
            // Even rows below the first: the mean of their chroma row and the one
            // above; so is the last row, where the filter is moved up to fit.
            s.chroma1 = chroma + line * std::size_t(y / 2);
            // For height 480, rows 0 and 1 use chroma row 0 alone, row 2 averages chroma rows 0
            // and 1, row 3 uses row 1, and the odd last row 479 averages rows 238 and 239.
            s.chroma0 = y > 0 && (y % 2 == 0 || y == height_ - 1) ? s.chroma1 - line : s.chroma1;
        }
        std::uint8_t* dst = out.Scanline(y);
        // The final two rows (478 and 479 for height 480) always take the table arithmetic,
        // whether or not vector support is present.
        if (y >= height_ - 2) {
            RowTableModel(layout_, c_, s, width_, dst);
            continue;
        }
        // Without AVX2, done is 0 and the scalar model converts the whole row.
        const int done = vector_ ? RowAvx2(layout_, c_, s, width_, dst) : 0;
        RowVectorModel(layout_, c_, s, done, width_, dst);
    }
}

} // namespace lumora::capture
