#pragma once
// The bytes between viewer and server: an 8-byte header (Kind, SubKind, two
// reserved bytes, 32-bit little-endian Size) before every request and reply.
// Encoding is explicit byte by byte; nothing is cast from a struct.
#include <array>
#include <cstdint>

namespace lumora {

struct TPacketHeader {
    std::uint8_t Kind = 0;
    std::uint8_t SubKind = 0;
    std::uint16_t Reserved = 0; // never read by either side
    std::uint32_t Size = 0;

    static constexpr std::size_t WireSize = 8;
    using Bytes = std::array<std::uint8_t, WireSize>;

    Bytes Encode() const
    {
        return {Kind, SubKind, 0, 0,
                static_cast<std::uint8_t>(Size), static_cast<std::uint8_t>(Size >> 8),
                static_cast<std::uint8_t>(Size >> 16), static_cast<std::uint8_t>(Size >> 24)};
    }
    void EncodeTo(std::uint8_t* out) const
    {
        const Bytes b = Encode();
        for (std::size_t i = 0; i < WireSize; ++i)
            out[i] = b[i];
    }
    static TPacketHeader Decode(const std::uint8_t* in)
    {
        TPacketHeader h;
        h.Kind = in[0];
        h.SubKind = in[1];
        h.Reserved = static_cast<std::uint16_t>(in[2] | (in[3] << 8));
        h.Size = static_cast<std::uint32_t>(in[4]) | (static_cast<std::uint32_t>(in[5]) << 8)
            | (static_cast<std::uint32_t>(in[6]) << 16) | (static_cast<std::uint32_t>(in[7]) << 24);
        return h;
    }
};

// Kind values.
namespace packet {
inline constexpr std::uint8_t KindEmpty = 0;   // EmptyReply
inline constexpr std::uint8_t KindFormat = 1;  // FormatRequest / FormatReply
inline constexpr std::uint8_t KindData = 2;    // PollRequest / SoundReply / ImageReply
// SubKind of a data reply.
inline constexpr std::uint8_t SubKindSound = 0;
inline constexpr std::uint8_t SubKindImage = 1;
// The FormatReply payload: one whole 512-byte format buffer.
inline constexpr std::uint32_t FormatBufferSize = 512;
inline constexpr std::uint16_t DefaultPort = 33000;

inline TPacketHeader FormatRequest(bool soundWanted) { return {KindFormat, std::uint8_t(soundWanted ? 1 : 0), 0, 0}; }
inline TPacketHeader PollRequest() { return {KindData, 0, 0, 0}; }
inline TPacketHeader FormatReply() { return {KindFormat, 0, 0, FormatBufferSize}; }
inline TPacketHeader SoundReply(std::uint32_t size) { return {KindData, SubKindSound, 0, size}; }
inline TPacketHeader ImageReply(std::uint32_t size) { return {KindData, SubKindImage, 0, size}; }
inline TPacketHeader EmptyReply() { return {KindEmpty, 0, 0, 0}; }
} // namespace packet

} // namespace lumora
