#pragma once
// Cuts each sound reply into pieces that the converter's buffers always take.
//
// A conversion stage fixes its source buffer at three times the bytes it holds
// at the first call that makes a whole source block, and refuses any later
// block that would overflow it. A sound reply carries everything queued since
// the last poll (up to three seconds after a stall), so a reply may be far
// larger than the first one. Pieces no larger than the call that fixed the
// buffers always fit: what a stage keeps back is less than one source block.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lumora {

class TSoundSlicer {
public:
    // A new chain: its buffers are not fixed yet. blockAlign is the input
    // format's bytes per block (at least 1).
    void Reset(std::size_t blockAlign)
    {
        blockAlign_ = std::max<std::size_t>(blockAlign, 1);
        held_ = 0;
        limit_ = 0;
    }

    // The largest piece handed on once the buffers are fixed; 0 before.
    std::size_t Limit() const { return limit_; }

    // Calls convert(data, size) for each piece of the reply, in order.
    template <class Convert>
    void Feed(const std::uint8_t* data, std::size_t size, Convert&& convert)
    {
        if (size == 0)
            return;
        if (limit_ == 0) {
            // Before the buffers are fixed every block is taken whole; the call
            // that completes the first source block fixes them.
            held_ += size;
            if (held_ >= blockAlign_)
                limit_ = size;
            convert(data, size);
            return;
        }
        for (std::size_t done = 0; done < size;) {
            const std::size_t n = std::min(limit_, size - done);
            convert(data + done, n);
            done += n;
        }
    }

private:
    std::size_t blockAlign_ = 1;
    std::size_t held_ = 0;      // bytes given before the buffers were fixed
    std::size_t limit_ = 0;
};

} // namespace lumora
