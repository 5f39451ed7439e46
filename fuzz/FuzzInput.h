#pragma once
// Takes values off the front of a fuzz input; past the end it gives zeros.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
    // Up to n bytes (fewer at the end); returns how many.
    std::size_t Take(std::size_t n, const std::uint8_t*& out)
    {
        n = std::min(n, size_ - pos_);
        out = data_ + pos_;
        pos_ += n;
        return n;
    }
    const std::uint8_t* Rest() const { return data_ + pos_; }
    std::size_t Left() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace fuzz
