/*
 * Finds, for each query vector, the codebook entry of least weighted distance, then returns its
 * index and that distance. It does this through one of three forms, chosen by a level shared by
 * the whole process. The scalar form compares entries one by one. The SSE2 form scans the padded
 * book four entries at a time. The AVX2 form scans the luma-sorted groups of eight outwards from
 * the query's luma sum and stops early. The vector forms fold each entry's index into the low 8
 * bits of its scaled distance, so one signed minimum picks the least distance and, among ties, the
 * least index; Finish splits the two apart again.
 */
#include "platform/image/CinepakSearch.h"

#include <atomic>
#include <algorithm>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMORA_CINEPAK_X86 1
#endif

namespace lumora::image::cinepak {

namespace {

// Strict less-than keeps the earliest entry among equal distances, which is the tie rule the
// vector forms reproduce.
void NearestScalar(const TBook& book, const TVec* q, int count, uint8_t* index, uint32_t* dist)
{
    for (int i = 0; i < count; ++i) {
        uint32_t best = UINT32_MAX;
        int bestAt = 0;
        for (int j = 0; j < book.n; ++j) {
            const uint32_t d = Dist(q[i], book.e[j]);
            if (d < best) {
                best = d;
                bestAt = j;
            }
        }
        index[i] = uint8_t(bestAt);
        dist[i] = best;
    }
}

// Splits a packed value into its parts: the distance sits above the low byte and the entry index
// in it, so 0x1234 gives distance 0x12 and index 0x34.
uint8_t Finish(int32_t packed, uint32_t* dist)
{
    *dist = uint32_t(packed) >> 8;
    return uint8_t(packed & 0xFF);
}

#ifdef LUMORA_CINEPAK_X86
__attribute__((target("sse2"))) void NearestSse2(const TBook& book, const TVec* q, int count, uint8_t* index,
                                                  uint32_t* dist)
{
    const __m128i four = _mm_set1_epi32(4);
    for (int i = 0; i < count; ++i) {
        int32_t a01, a23, auv;
        TBook::Pairs(q[i], a01, a23, auv);
        const __m128i q01 = _mm_set1_epi32(a01), q23 = _mm_set1_epi32(a23), quv = _mm_set1_epi32(auv);
        __m128i best = _mm_set1_epi32(INT_MAX);
        // Lane k holds index j+k, and adding four per step keeps each lane's index matched to the
        // entry it measures.
        __m128i at = _mm_setr_epi32(0, 1, 2, 3);
        for (int j = 0; j < book.padded; j += 4) {
            __m128i d = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(book.p01 + j)), q01);
            __m128i s = _mm_madd_epi16(d, d);
            d = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(book.p23 + j)), q23);
            s = _mm_add_epi32(s, _mm_madd_epi16(d, d));
            d = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(book.puv + j)), quv);
            // The three multiply-add terms give 256 times Dist, so the low byte is zero and OR-ing
            // in the lane index yields the packed value.
            s = _mm_or_si128(_mm_add_epi32(s, _mm_madd_epi16(d, d)), at);
            // A signed compare and blend stand in for a 32-bit minimum, which SSE2 lacks.
            const __m128i lt = _mm_cmplt_epi32(s, best);
            best = _mm_or_si128(_mm_and_si128(lt, s), _mm_andnot_si128(lt, best));
            at = _mm_add_epi32(at, four);
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), best);
        // The four lanes hold column minima, and the least of them is the first entry of least
        // distance in the whole book.
        index[i] = Finish(std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3])), &dist[i]);
    }
}

__attribute__((target("avx2"))) inline __m256i Packed(__m256i c01, __m256i c23, __m256i cuv, __m256i q01,
                                                      __m256i q23, __m256i quv, __m256i at)
{
    __m256i d = _mm256_sub_epi16(c01, q01);
    __m256i s = _mm256_madd_epi16(d, d);
    d = _mm256_sub_epi16(c23, q23);
    s = _mm256_add_epi32(s, _mm256_madd_epi16(d, d));
    d = _mm256_sub_epi16(cuv, quv);
    return _mm256_or_si256(_mm256_add_epi32(s, _mm256_madd_epi16(d, d)), at);
}

__attribute__((target("avx2"))) inline int32_t MinLane(__m256i v)
{
    // Folding the halves, then the pairs, then the neighbours leaves every lane holding the
    // minimum of all eight.
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m);
}

__attribute__((target("avx2"))) inline __m256i Group(const TBook& book, int g, __m256i q01, __m256i q23,
                                                     __m256i quv)
{
    // Group g covers sorted slots 8g to 8g+7, and sAt supplies their original indices, so ties
    // still resolve to the least original index.
    const int j = g * 8;
    return Packed(_mm256_load_si256(reinterpret_cast<const __m256i*>(book.s01 + j)),
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(book.s23 + j)),
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(book.suv + j)), q01, q23, quv,
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(book.sAt + j)));
}

// Searches outwards from the group nearest in luma sum. A group whose luma sums
// differ from the query's by d is at least d*d/4 away (four luma terms), 64*d*d
// in packed units: once that exceeds the best found on both sides, no entry
// further out can win, so the result is that of the full search.
__attribute__((target("avx2"))) void NearestAvx2(const TBook& book, const TVec* q, int count, uint8_t* index,
                                                  uint32_t* dist)
{
    for (int i = 0; i < count; ++i) {
        int32_t a01, a23, auv;
        TBook::Pairs(q[i], a01, a23, auv);
        const __m256i q01 = _mm256_set1_epi32(a01), q23 = _mm256_set1_epi32(a23), quv = _mm256_set1_epi32(auv);
        // Clamping keeps the lookup inside startGroup.
        const int sum = std::clamp(TBook::LumaSum(q[i]), 0, TBook::kMaxLumaSum);
        const int g0 = book.startGroup[sum];
        __m256i best = Group(book, g0, q01, q23, quv);
        int32_t bestPacked = MinLane(best);
        int lo = g0 - 1, hi = g0 + 1;
        for (;;) {
            // A side that has run out gets -1 and so an infinite bound, and once both sides have
            // run out the loop ends.
            const int64_t dl = lo >= 0 ? std::max(0, sum - book.groupMax[lo]) : -1;
            const int64_t dh = hi < book.groups ? std::max(0, book.groupMin[hi] - sum) : -1;
            // For example, a group 3 luma-sum steps away cannot be nearer than 9/4, which is 576
            // in packed units, so the search stops once bestPacked is below that on both sides.
            const int64_t bl = dl < 0 ? INT64_MAX : 64 * dl * dl, bh = dh < 0 ? INT64_MAX : 64 * dh * dh;
            if (std::min(bl, bh) > bestPacked)
                break;
            // Takes the side with the smaller bound first, and lo on a tie.
            best = _mm256_min_epi32(best, Group(book, bl <= bh ? lo-- : hi++, q01, q23, quv));
            bestPacked = MinLane(best);
        }
        index[i] = Finish(bestPacked, &dist[i]);
    }
}
#endif

int BestLevel()
{
#ifdef LUMORA_CINEPAK_X86
    // __builtin_cpu_init is called first so that the feature tests also work when this runs before
    // other initializers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return 2;
    if (__builtin_cpu_supports("sse2"))
        return 1;
#endif
    return 0;
}

std::atomic<int>& Level()
{
    // Set once on first use to the processor's best form; relaxed loads are enough because every
    // form returns the same result.
    static std::atomic<int> level{BestLevel()};
    return level;
}

} // namespace

int SimdLevel()
{
    return Level().load(std::memory_order_relaxed);
}

int SetSimdLevel(int level)
{
    // Clamps the request to 0..BestLevel(): asking for 2 on a processor with only SSE2 stores and
    // returns 1, and on non-x86 builds every request gives 0.
    const int capped = level < 0 ? 0 : (level > BestLevel() ? BestLevel() : level);
    Level().store(capped, std::memory_order_relaxed);
    return capped;
}

void Nearest(const TBook& book, const TVec* q, int count, uint8_t* index, uint32_t* dist)
{
    // On non-x86 builds every level falls through to the scalar form.
    switch (SimdLevel()) {
#ifdef LUMORA_CINEPAK_X86
    case 2:
        NearestAvx2(book, q, count, index, dist);
        return;
    case 1:
        NearestSse2(book, q, count, index, dist);
        return;
#endif
    default:
        NearestScalar(book, q, count, index, dist);
    }
}

} // namespace lumora::image::cinepak
