#pragma once
// Nearest-codebook-entry search of the Cinepak encoder, with SSE2 and AVX2 forms
// picked at run time. Every form returns exactly the scalar result (the first entry
// of least distance), so the encoder's output does not depend on the processor.
#include <cstdint>
#include <cstring>

namespace lumora::image::cinepak {

constexpr int kBookSize = 256;
// A chroma value covers the four pixels of its 2x2 quarter and moves R, G and B
// more strongly than luma does: its errors weigh 4 (a shift of 2).
constexpr int kChromaShift = 2;

// One codebook vector: the four luma values of a 2x2 quarter in row order, then U, V.
struct TVec {
    int16_t c[6];
};

inline uint32_t Dist(const TVec& a, const TVec& b)
{
    int s = 0;
    for (int k = 0; k < 4; ++k)
        s += (a.c[k] - b.c[k]) * (a.c[k] - b.c[k]);
    const int du = a.c[4] - b.c[4], dv = a.c[5] - b.c[5];
    return uint32_t(s + ((du * du + dv * dv) << kChromaShift));
}

// A codebook laid out for the search: each entry as three int16 pairs scaled so that
// the pairs' multiply-add yields 256 times the distance (luma x16, chroma x32), which
// leaves the low 8 bits of each sum free for the entry's index: one minimum then
// finds the first entry of least distance. Padded to a multiple of 8 entries by
// repeating the last one (a repeat never wins a tie).
struct alignas(32) TBook {
    static constexpr int kMaxLumaSum = 4 * 255;

    int32_t p01[kBookSize], p23[kBookSize], puv[kBookSize];
    // The same entries sorted by luma sum, with their indices, for a search that
    // starts near the query's luma sum and stops where the sums alone rule the
    // remaining groups of 8 out.
    int32_t s01[kBookSize], s23[kBookSize], suv[kBookSize], sAt[kBookSize];
    int32_t groupMin[kBookSize / 8], groupMax[kBookSize / 8];
    uint8_t startGroup[kMaxLumaSum + 1];
    TVec e[kBookSize];
    int n = 0, padded = 0, groups = 0;

    static int LumaSum(const TVec& v) { return v.c[0] + v.c[1] + v.c[2] + v.c[3]; }

    static void Pairs(const TVec& v, int32_t& a01, int32_t& a23, int32_t& auv)
    {
        const int16_t s[6] = {int16_t(v.c[0] * 16), int16_t(v.c[1] * 16), int16_t(v.c[2] * 16),
                              int16_t(v.c[3] * 16), int16_t(v.c[4] * 32), int16_t(v.c[5] * 32)};
        std::memcpy(&a01, &s[0], 4);
        std::memcpy(&a23, &s[2], 4);
        std::memcpy(&auv, &s[4], 4);
    }

    void Set(const TVec* entries, int count)
    {
        n = count;
        padded = (count + 7) & ~7;
        groups = padded / 8;
        for (int j = 0; j < padded; ++j) {
            e[j] = entries[j < count ? j : count - 1];
            Pairs(e[j], p01[j], p23[j], puv[j]);
        }
        // counting sort by luma sum, equal sums in index order
        int start[kMaxLumaSum + 2] = {};
        for (int j = 0; j < count; ++j)
            ++start[LumaSum(e[j]) + 1];
        for (int v = 1; v <= kMaxLumaSum + 1; ++v)
            start[v] += start[v - 1];
        int sums[kBookSize];
        for (int j = 0; j < count; ++j) {
            const int at = start[LumaSum(e[j])]++;
            Pairs(e[j], s01[at], s23[at], suv[at]);
            sAt[at] = j;
            sums[at] = LumaSum(e[j]);
        }
        for (int j = count; j < padded; ++j) {
            s01[j] = s01[count - 1];
            s23[j] = s23[count - 1];
            suv[j] = suv[count - 1];
            sAt[j] = sAt[count - 1];
            sums[j] = sums[count - 1];
        }
        for (int g = 0; g < groups; ++g) {
            groupMin[g] = sums[g * 8];
            groupMax[g] = sums[g * 8 + 7];
        }
        for (int v = 0, g = 0; v <= kMaxLumaSum; ++v) {
            while (g < groups - 1 && groupMax[g] < v)
                ++g;
            startGroup[v] = uint8_t(g);
        }
    }
};
static_assert(kChromaShift == 2, "TBook's chroma scale assumes a chroma weight of 4");

// For each of count queries: the index of its nearest entry (book.n >= 1) and the distance.
void Nearest(const TBook& book, const TVec* q, int count, uint8_t* index, uint32_t* dist);

// 0 scalar, 1 SSE2, 2 AVX2; tests compare the forms. Set returns the level in force
// (capped at what the processor has).
int SimdLevel();
int SetSimdLevel(int level);

} // namespace lumora::image::cinepak
