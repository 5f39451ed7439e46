#include "platform/image/CinepakEncoder.h"

#include "platform/image/CinepakSearch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace lumora::image {

using cinepak::TBook;
using cinepak::TVec;
using cinepak::kBookSize;

namespace {

// Bit costs of the block modes in inter frames (flag bits included).
constexpr int kSkipBits = 1, kV1Bits = 10, kV4Bits = 34;
// Training samples: enough vectors per entry for stable centroids, few enough to be fast.
constexpr int kMaxV1Samples = 1024, kMaxV4Samples = 2048;
// Blocks per strip the strip count aims at: more strips mean more codebook
// entries for the picture, and more codebook bytes.
constexpr int kBlocksPerStrip = 1600;
constexpr int kBlocksPerThread = 4800;

// One of the n items from first on, picked by a hash of first: sampling one item
// of every run at a fixed offset would miss a pattern that repeats with the runs.
int Pick(int first, int n)
{
    if (n <= 1)
        return first;
    uint32_t h = uint32_t(first) * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    h ^= h >> 13;
    return first + int((uint64_t(h) * uint32_t(n)) >> 32);   // h scaled to 0..n-1
}

int RoundDiv(int x, int d)   // rounds half away from zero
{
    return x >= 0 ? (x + d / 2) / d : -((-x + d / 2) / d);
}

void Put16(uint8_t* p, unsigned v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put24(uint8_t* p, unsigned v)
{
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v >> 16);
    Put16(p + 2, v & 0xFFFF);
}

// The V1 entry e stretched over quarter k of its block, as a V4 vector.
TVec Expand(const TVec& e, int k)
{
    return TVec{{e.c[k], e.c[k], e.c[k], e.c[k], e.c[4], e.c[5]}};
}

// Flag bits of a vector chunk: 32-bit big-endian words placed in the byte stream
// at the point where the decoder needs their first bit.
class TBitWriter {
public:
    explicit TBitWriter(uint8_t* p) : p_(p) {}
    void Bit(bool b)
    {
        if (used_ == 32) {
            Flush();
            wordAt_ = p_;
            p_ += 4;
            word_ = 0;
            used_ = 0;
        }
        word_ |= uint32_t(b) << (31 - used_);
        ++used_;
    }
    void Byte(uint8_t v) { *p_++ = v; }
    uint8_t* Finish()
    {
        Flush();
        return p_;
    }

private:
    void Flush()
    {
        if (wordAt_)
            Put32(wordAt_, word_);
    }
    uint8_t* p_;
    uint8_t* wordAt_ = nullptr;
    uint32_t word_ = 0;
    int used_ = 32;
};

} // namespace

// One horizontal band of the picture with its own codebooks.
struct TCinepakEncoder::Strip {
    enum Mode : uint8_t { Skip, V1, V4 };

    int y0 = 0, rows = 0;     // first pixel row and pixel rows (a multiple of 4)
    int bw = 0, nb = 0;       // blocks per row, blocks
    std::vector<TVec> cur4, cur1;  // this frame: 4 quarter vectors and 1 mean vector per block
    std::vector<TVec> rec4;        // what the decoder shows, per quarter
    std::vector<int16_t> lumaRows; // Convert's rows: luma per pixel,
    std::vector<int32_t> pairRows; // and luma, blue, red sums per pixel pair

    // Codebooks: train* carry the training state from frame to frame; dec* and
    // known* are what the decoder holds.
    TVec train1[kBookSize], train4[kBookSize], dec1[kBookSize], dec4[kBookSize];
    bool known1[kBookSize] = {}, known4[kBookSize] = {};
    int n1 = 0, n4 = 0;       // live training entries
    struct TFit {             // how near the last frame's samples were to a book before training
        uint64_t error = 0;
        int count = 0;
    } fit1, fit4;
    TBook book;               // search form of the codebook being used

    std::vector<TVec> samples;     // gathered vectors (training, then candidates)
    std::vector<uint8_t> sIdx;
    std::vector<uint32_t> sDist;
    std::vector<uint8_t> mode, idx1, idx4;
    std::vector<uint32_t> dSkip, e1, e4;
    std::vector<int> cand;         // blocks not skipped outright

    // k-means accumulators
    int64_t sum[kBookSize][6];
    int count_[kBookSize];
    uint64_t err[kBookSize];
    uint32_t far[kBookSize];
    int farAt[kBookSize];
    int order[kBookSize];

    std::vector<uint8_t> out;
    std::size_t outSize = 0;

    void Allocate(int blocks)
    {
        nb = blocks;
        cur4.resize(std::size_t(nb) * 4);
        cur1.resize(nb);
        lumaRows.resize(std::size_t(bw) * 4 * 4);
        pairRows.resize(std::size_t(bw) * 2 * 3 * 4);
        rec4.resize(std::size_t(nb) * 4);
        samples.resize(std::size_t(nb) * 4);
        sIdx.resize(std::size_t(nb) * 4);
        sDist.resize(std::size_t(nb) * 4);
        mode.resize(nb);
        idx1.resize(nb);
        idx4.resize(std::size_t(nb) * 4);
        dSkip.resize(nb);
        e1.resize(nb);
        e4.resize(nb);
        cand.resize(nb);
        // header, two codebook chunks of 256 entries with masks, vector chunk with
        // two flag bits and up to four indices per block
        out.resize(12 + 2 * (4 + 32 + kBookSize * 6) + 4 + std::size_t(nb) * 4 +
                   (std::size_t(nb) * 2 / 32 + 1) * 4);
    }

    // Converts the strip's pixels into block vectors. Y = (2R + 4G + B) / 7,
    // U = (B - Y) / 2 and V = (R - Y) / 2 invert the decoder's R = Y + 2V,
    // G = Y - U/2 - V, B = Y + 2U. Works a block row (4 pixel rows) at a time:
    // per pixel the luma, per horizontal pair the sums the chroma needs.
    void Convert(const uint8_t* bgr, int stride, int width, int height)
    {
        const int pairs = bw * 2;
        for (int row = 0; row * bw < nb; ++row) {
            for (int r = 0; r < 4; ++r) {
                const uint8_t* src = bgr + std::ptrdiff_t(std::min(y0 + row * 4 + r, height - 1)) * stride;
                int16_t* y = &lumaRows[std::size_t(r) * pairs * 2];
                int32_t* pt = &pairRows[std::size_t(r) * pairs * 3];
                auto pair = [&](int i, const uint8_t* a, const uint8_t* c) {
                    const int ta = 2 * a[2] + 4 * a[1] + a[0], tc = 2 * c[2] + 4 * c[1] + c[0];
                    y[2 * i] = int16_t((ta + 3) / 7);
                    y[2 * i + 1] = int16_t((tc + 3) / 7);
                    pt[3 * i] = ta + tc;
                    pt[3 * i + 1] = a[0] + c[0];
                    pt[3 * i + 2] = a[2] + c[2];
                };
                const int inside = width / 2;   // pairs with both pixels in the picture
                for (int i = 0; i < inside; ++i)
                    pair(i, src + i * 6, src + i * 6 + 3);
                for (int i = inside; i < pairs; ++i)   // past the edge: repeat the last column
                    pair(i, src + std::min(2 * i, width - 1) * 3, src + std::min(2 * i + 1, width - 1) * 3);
            }
            for (int bx = 0; bx < bw; ++bx) {
                const int b = row * bw + bx;
                int tSum1 = 0, bSum1 = 0, rSum1 = 0;
                for (int k = 0; k < 4; ++k) {
                    const int qx = bx * 2 + (k & 1), r0 = (k >> 1) * 2;
                    const int16_t* ya = &lumaRows[std::size_t(r0) * pairs * 2 + qx * 2];
                    const int16_t* yb = ya + pairs * 2;
                    const int32_t* pa = &pairRows[std::size_t(r0) * pairs * 3 + qx * 3];
                    const int32_t* pb = pa + pairs * 3;
                    const int tSum = pa[0] + pb[0], bSum = pa[1] + pb[1], rSum = pa[2] + pb[2];
                    TVec& v = cur4[std::size_t(b) * 4 + k];
                    v.c[0] = ya[0];
                    v.c[1] = ya[1];
                    v.c[2] = yb[0];
                    v.c[3] = yb[1];
                    v.c[4] = int16_t(RoundDiv(7 * bSum - tSum, 56));
                    v.c[5] = int16_t(RoundDiv(7 * rSum - tSum, 56));
                    cur1[b].c[k] = int16_t((tSum + 14) / 28);
                    tSum1 += tSum;
                    bSum1 += bSum;
                    rSum1 += rSum;
                }
                cur1[b].c[4] = int16_t(RoundDiv(7 * bSum1 - tSum1, 224));
                cur1[b].c[5] = int16_t(RoundDiv(7 * rSum1 - tSum1, 224));
            }
        }
    }

    // k-means passes: inter frames start from books that fit the last frame, so one
    // pass keeps them fitting, except where a strip has so few vectors that every
    // one of them matters, or where the picture changed so much that the book no
    // longer fits (Train then makes it kFullPasses).
    static constexpr int kFullPasses = 4;
    static int Passes(bool key, int vectors) { return key || vectors < 2 * kBookSize ? kFullPasses : 1; }

    // A few k-means passes over samples[0, count) starting from entries[0, n).
    void Train(TVec* entries, int& n, int count, int passes, TFit& fit)
    {
        if (count == 0)
            return;
        if (n < kBookSize && count > n) {
            // a book that a sparse frame left short grows from evenly spread samples
            const int add = std::min(count, kBookSize) - n;
            for (int j = 0; j < add; ++j) {
                const int first = int(int64_t(j) * count / add), next = int(int64_t(j + 1) * count / add);
                entries[n + j] = samples[Pick(first, next - first)];
            }
            n += add;
        }
        for (int pass = 0; pass < passes; ++pass) {
            book.Set(entries, n);
            cinepak::Nearest(book, samples.data(), count, sIdx.data(), sDist.data());
            std::memset(sum, 0, sizeof(int64_t) * 6 * n);
            std::memset(count_, 0, sizeof(int) * n);
            std::memset(err, 0, sizeof(uint64_t) * n);
            std::memset(far, 0, sizeof(uint32_t) * n);
            for (int i = 0; i < count; ++i) {
                const int j = sIdx[i];
                for (int c = 0; c < 6; ++c)
                    sum[j][c] += samples[i].c[c];
                ++count_[j];
                err[j] += sDist[i];
                if (sDist[i] > far[j]) {
                    far[j] = sDist[i];
                    farAt[j] = i;
                }
            }
            uint64_t total = 0;
            for (int j = 0; j < n; ++j)
                total += err[j];
            // A book to which this frame's samples lie more than twice as far (plus 4
            // per luma value) as the last frame's did before training is out of
            // date: a new scene. (Distances after training would mislead: a book
            // fits the samples it was trained on better than any others.)
            if (pass == 0) {
                if (passes == 1 && fit.count > 0 &&
                    total * uint64_t(fit.count) > (2 * fit.error + 16 * uint64_t(fit.count)) * uint64_t(count))
                    passes = kFullPasses;
                fit = {total, count};
            }
            bool moved = false;
            int empty = 0;
            for (int j = 0; j < n; ++j) {
                if (count_[j] == 0) {
                    order[kBookSize - 1 - empty++] = j;   // empties collect at the end
                    continue;
                }
                for (int c = 0; c < 6; ++c) {
                    const int v = int(sum[j][c] >= 0 ? (sum[j][c] + count_[j] / 2) / count_[j]
                                                     : -((-sum[j][c] + count_[j] / 2) / count_[j]));
                    moved |= v != entries[j].c[c];
                    entries[j].c[c] = int16_t(v);
                }
            }
            // An empty entry takes the worst-fitting sample of the entry with the
            // largest error, one per such entry.
            if (empty > 0) {
                int filled = 0;
                for (int j = 0; j < n; ++j)
                    if (count_[j] > 0)
                        order[filled++] = j;
                std::sort(order, order + filled, [this](int a, int b) { return err[a] != err[b] ? err[a] > err[b] : a < b; });
                for (int e = 0, d = 0; e < empty && d < filled && far[order[d]] > 0; ++e, ++d) {
                    entries[order[kBookSize - 1 - e]] = samples[farAt[order[d]]];
                    moved = true;
                }
            }
            if (!moved)
                break;
        }
    }

    // Gathers about limit of the total vectors into samples, one of every run of
    // equal length, at an offset that varies from run to run: with a fixed one, a
    // run of 4 quarter vectors would always give a block's top-left quarter, and
    // detail that repeats with the block grid would never be trained for. Returns
    // the count.
    template <class F>
    int Gather(int total, int limit, F vectorAt)
    {
        const int step = std::max(1, (total + limit - 1) / limit);
        int n = 0;
        for (int first = 0; first < total; first += step)
            samples[n++] = vectorAt(Pick(first, std::min(step, total - first)));
        return n;
    }

    void Encode(const uint8_t* bgr, int stride, int width, int height, int codedWidth, bool key, double lambda)
    {
        Convert(bgr, stride, width, height);
        const uint32_t lam = uint32_t(std::max(1.0, lambda));

        // Blocks that barely changed are skipped without further thought.
        int nc = 0;
        for (int b = 0; b < nb; ++b) {
            if (key) {
                cand[nc++] = b;
                continue;
            }
            uint32_t d = 0;
            for (int k = 0; k < 4; ++k)
                d += cinepak::Dist(cur4[std::size_t(b) * 4 + k], rec4[std::size_t(b) * 4 + k]);
            dSkip[b] = d;
            mode[b] = Skip;
            if (d > lam * (kV1Bits - kSkipBits))
                cand[nc++] = b;
        }

        // V1 codebook and the V1 error of every candidate.
        int count = Gather(nc, kMaxV1Samples, [&](int i) { return cur1[cand[i]]; });
        Train(train1, n1, count, Passes(key, nc), fit1);
        for (int i = 0; i < nc; ++i)
            samples[i] = cur1[cand[i]];
        if (nc > 0) {
            book.Set(train1, n1);
            cinepak::Nearest(book, samples.data(), nc, sIdx.data(), sDist.data());
        }
        int nv4 = 0;   // candidates that V4 might serve better, moved to the front of cand
        for (int i = 0; i < nc; ++i) {
            const int b = cand[i];
            idx1[b] = sIdx[i];
            uint32_t e = 0;
            for (int k = 0; k < 4; ++k)
                e += cinepak::Dist(cur4[std::size_t(b) * 4 + k], Expand(train1[idx1[b]], k));
            e1[b] = e;
            mode[b] = V1;
            if (e > lam * (kV4Bits - kV1Bits))
                std::swap(cand[nv4++], cand[i]);
        }

        // V4 codebook on the blocks that may use it, then their V4 error.
        count = Gather(nv4 * 4, kMaxV4Samples, [&](int i) { return cur4[std::size_t(cand[i / 4]) * 4 + i % 4]; });
        Train(train4, n4, count, Passes(key, nv4 * 4), fit4);
        for (int i = 0; i < nv4 * 4; ++i)
            samples[i] = cur4[std::size_t(cand[i / 4]) * 4 + i % 4];
        if (nv4 > 0) {
            book.Set(train4, n4);
            cinepak::Nearest(book, samples.data(), nv4 * 4, sIdx.data(), sDist.data());
        }
        for (int i = 0; i < nv4; ++i) {
            const int b = cand[i];
            uint32_t e = 0;
            for (int k = 0; k < 4; ++k) {
                idx4[std::size_t(b) * 4 + k] = sIdx[i * 4 + k];
                e += sDist[i * 4 + k];
            }
            e4[b] = e;
        }

        // Mode of each candidate by distortion plus lambda times bits.
        bool used1[kBookSize] = {}, used4[kBookSize] = {};
        for (int i = 0; i < nc; ++i) {
            const int b = cand[i];
            uint64_t best = uint64_t(e1[b]) + uint64_t(lam) * kV1Bits;
            Mode m = V1;
            if (i < nv4 && uint64_t(e4[b]) + uint64_t(lam) * kV4Bits < best) {
                best = uint64_t(e4[b]) + uint64_t(lam) * kV4Bits;
                m = V4;
            }
            if (!key && uint64_t(dSkip[b]) + uint64_t(lam) * kSkipBits <= best)
                m = Skip;
            mode[b] = m;
            if (m == V1)
                used1[idx1[b]] = true;
            else if (m == V4)
                for (int k = 0; k < 4; ++k)
                    used4[idx4[std::size_t(b) * 4 + k]] = true;
        }

        // Bitstream: header, V4 codebook, V1 codebook, vectors.
        uint8_t* p = out.data() + 12;
        p = WriteBook(p, 0x20, train4, dec4, known4, used4, key);
        p = WriteBook(p, 0x22, train1, dec1, known1, used1, key);
        uint8_t* chunk = p;
        TBitWriter bits(p + 4);
        for (int b = 0; b < nb; ++b) {
            if (!key)
                bits.Bit(mode[b] != Skip);
            if (mode[b] == Skip)
                continue;
            bits.Bit(mode[b] == V4);
            TVec* r = &rec4[std::size_t(b) * 4];
            if (mode[b] == V1) {
                bits.Byte(idx1[b]);
                for (int k = 0; k < 4; ++k)
                    r[k] = Expand(dec1[idx1[b]], k);
            } else {
                for (int k = 0; k < 4; ++k) {
                    const uint8_t j = idx4[std::size_t(b) * 4 + k];
                    bits.Byte(j);
                    r[k] = dec4[j];
                }
            }
        }
        p = bits.Finish();
        chunk[0] = key ? 0x30 : 0x31;
        Put24(chunk + 1, unsigned(p - chunk));

        outSize = std::size_t(p - out.data());
        uint8_t* h = out.data();
        h[0] = key ? 0x10 : 0x11;
        Put24(h + 1, unsigned(outSize));
        Put16(h + 4, 0);       // top and bottom relative to the previous strip
        Put16(h + 6, 0);
        Put16(h + 8, unsigned(rows));
        Put16(h + 10, unsigned(codedWidth));
    }

    // Writes a codebook chunk (id 0x20 V4, 0x22 V1; +1 for a partial update) that
    // brings the decoder's book to the trained entries it needs, and records them.
    static uint8_t* WriteBook(uint8_t* p, uint8_t fullId, const TVec* train, TVec* dec, bool* known,
                              const bool* used, bool key)
    {
        bool send[kBookSize];
        int last = -1, sent = 0;
        for (int j = 0; j < kBookSize; ++j) {
            send[j] = used[j] && (key || !known[j] || std::memcmp(&train[j], &dec[j], sizeof(TVec)) != 0);
            if (send[j]) {
                last = j;
                ++sent;
            }
        }
        if (key) {
            // A key frame defines the book from scratch: entries after the last one
            // sent are unknown to a decoder that starts here.
            last = std::max(last, 0);
            for (int j = 0; j < kBookSize; ++j)
                known[j] = j <= last;
        }
        const int fullBytes = 6 * (last + 1);
        const int partialBytes = 4 * ((last + 32) / 32) + 6 * sent;
        const bool full = key || (last >= 0 && fullBytes <= partialBytes);
        uint8_t* q = p + 4;
        if (full) {
            for (int j = 0; j <= last; ++j)
                q = PutEntry(q, train[j], dec[j], known[j]);
        } else {
            // mask words of 32 entries, each followed by its entries
            const int words = std::max(1, (last + 32) / 32);
            for (int w = 0; w < words; ++w) {
                uint32_t mask = 0;
                for (int k = 0; k < 32; ++k)
                    if (send[w * 32 + k])
                        mask |= 0x80000000u >> k;
                Put32(q, mask);
                q += 4;
                for (int k = 0; k < 32; ++k)
                    if (send[w * 32 + k])
                        q = PutEntry(q, train[w * 32 + k], dec[w * 32 + k], known[w * 32 + k]);
            }
        }
        p[0] = uint8_t(full ? fullId : fullId + 1);
        Put24(p + 1, unsigned(q - p));
        return q;
    }

    static uint8_t* PutEntry(uint8_t* q, const TVec& e, TVec& dec, bool& known)
    {
        for (int c = 0; c < 4; ++c)
            *q++ = uint8_t(e.c[c]);
        *q++ = uint8_t(int8_t(e.c[4]));
        *q++ = uint8_t(int8_t(e.c[5]));
        dec = e;
        known = true;
        return q;
    }

};

TCinepakEncoder::TCinepakEncoder(int width, int height, const TCinepakOptions& options)
    : width_(width), height_(height), codedWidth_((width + 3) & ~3), codedHeight_((height + 3) & ~3),
      options_(options)
{
    if (width <= 0 || height <= 0 || codedWidth_ > 0xFFFF || codedHeight_ > 0xFFFF)
        throw std::invalid_argument("bad Cinepak frame size");
    options_.KeyInterval = std::max(1, options_.KeyInterval);
    const int bw = codedWidth_ / 4, bh = codedHeight_ / 4;
    int strips = std::clamp((bw * bh + kBlocksPerStrip / 2) / kBlocksPerStrip, 1, std::clamp(options_.MaxStrips, 1, 32));
    strips = std::min(strips, bh);
    const int rowsPerStrip = (bh + strips - 1) / strips;
    strips = (bh + rowsPerStrip - 1) / rowsPerStrip;

    std::size_t bytes = 10;
    for (int i = 0; i < strips; ++i) {
        auto s = std::make_unique<Strip>();
        const int firstRow = i * rowsPerStrip, blockRows = std::min(rowsPerStrip, bh - firstRow);
        s->y0 = firstRow * 4;
        s->rows = blockRows * 4;
        s->bw = bw;
        s->Allocate(bw * blockRows);
        bytes += s->out.size();
        strips_.push_back(std::move(s));
    }
    frame_.resize(bytes);
    previous_.resize(std::size_t(width_) * 3 * height_);

    threadCount_ = options_.Threads > 0 ? options_.Threads
                                        : std::clamp((bw * bh) / kBlocksPerThread, 1,
                                                     std::max(1, int(std::thread::hardware_concurrency())));
    threadCount_ = std::clamp(threadCount_, 1, std::min(strips, 8));
    for (int t = 1; t < threadCount_; ++t)
        workers_.emplace_back([this, t] { Worker(t); });
}

TCinepakEncoder::~TCinepakEncoder()
{
    {
        std::lock_guard lock(poolMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_)
        w.join();
}

void TCinepakEncoder::EncodeStrip(int index)
{
    strips_[index]->Encode(input_, inputStride_, width_, height_, codedWidth_, key_, options_.Lambda);
}

void TCinepakEncoder::Worker(int id)
{
    pthread_setname_np(pthread_self(), "cinepak");
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(poolMutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_)
                return;
            seen = generation_;
        }
        for (int i = id; i < StripCount(); i += threadCount_)
            EncodeStrip(i);
        {
            std::lock_guard lock(poolMutex_);
            --pending_;
        }
        done_.notify_one();
    }
}

void TCinepakEncoder::RunStrips()
{
    if (threadCount_ > 1) {
        std::lock_guard lock(poolMutex_);
        pending_ = threadCount_ - 1;
        ++generation_;
    }
    wake_.notify_all();
    for (int i = 0; i < StripCount(); i += threadCount_)
        EncodeStrip(i);
    std::unique_lock lock(poolMutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
}

bool TCinepakEncoder::SameAsPrevious(const uint8_t* bgr, int stride)
{
    const std::size_t row = std::size_t(width_) * 3;
    int y = 0;
    if (havePrevious_)
        while (y < height_ && std::memcmp(bgr + std::ptrdiff_t(y) * stride, &previous_[row * y], row) == 0)
            ++y;
    if (y == height_)
        return true;
    for (; y < height_; ++y)
        std::memcpy(&previous_[row * y], bgr + std::ptrdiff_t(y) * stride, row);
    havePrevious_ = true;
    return false;
}

std::span<const uint8_t> TCinepakEncoder::Encode(const uint8_t* bgr, int stride)
{
    if (SameAsPrevious(bgr, stride)) {
        // One strip over the top row of blocks, every block skipped: decoders keep
        // their picture (a frame without strips would be dropped by some).
        const std::size_t flagBytes = std::size_t((codedWidth_ / 4 + 31) / 32) * 4;
        const std::size_t size = 10 + 12 + 4 + flagBytes;
        uint8_t* p = frame_.data();
        p[0] = 0x01;
        Put24(p + 1, unsigned(size));
        Put16(p + 4, unsigned(codedWidth_));
        Put16(p + 6, unsigned(codedHeight_));
        Put16(p + 8, 1);
        uint8_t* strip = p + 10;
        strip[0] = 0x11;
        Put24(strip + 1, unsigned(12 + 4 + flagBytes));
        Put16(strip + 4, 0);
        Put16(strip + 6, 0);
        Put16(strip + 8, 4);
        Put16(strip + 10, unsigned(codedWidth_));
        strip[12] = 0x31;
        Put24(strip + 13, unsigned(4 + flagBytes));
        std::memset(strip + 16, 0, flagBytes);
        lastKey_ = false;
        return {frame_.data(), size};
    }
    key_ = frameInGop_ == 0;
    input_ = bgr;
    inputStride_ = stride;
    RunStrips();

    uint8_t* p = frame_.data() + 10;
    for (const auto& s : strips_) {
        std::memcpy(p, s->out.data(), s->outSize);
        p += s->outSize;
    }
    const std::size_t size = std::size_t(p - frame_.data());
    // Flag 1: every strip keeps its own codebooks from frame to frame instead of
    // starting from the previous strip's.
    frame_[0] = 0x01;
    Put24(frame_.data() + 1, unsigned(size));
    Put16(frame_.data() + 4, unsigned(codedWidth_));
    Put16(frame_.data() + 6, unsigned(codedHeight_));
    Put16(frame_.data() + 8, unsigned(strips_.size()));

    lastKey_ = key_;
    frameInGop_ = (frameInGop_ + 1) % options_.KeyInterval;
    return {frame_.data(), size};
}

} // namespace lumora::image
