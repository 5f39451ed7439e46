#pragma once
// A plain blocking TCP client on loopback for protocol tests: it speaks bytes,
// not the programs' own client code, so it sees exactly what the server sends.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora::test {

class RawSocket {
public:
    explicit RawSocket(std::uint16_t port);
    ~RawSocket();
    RawSocket(RawSocket&& other) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    void Send(const std::vector<std::uint8_t>& bytes);
    void Send(std::uint8_t kind, std::uint8_t subKind = 0, std::uint32_t size = 0);
    // Exactly n bytes, or nothing when the time-out passes or the connection ends first.
    std::optional<std::vector<std::uint8_t>> Read(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A reply: 8 header bytes and Size payload bytes (nothing on time-out or close).
    struct Reply {
        std::uint8_t Kind = 0;
        std::uint8_t SubKind = 0;
        std::uint32_t Size = 0;
        std::vector<std::uint8_t> Payload;
    };
    std::optional<Reply> ReadReply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the peer closes (or resets) the connection within the time-out
    // without sending a byte first.
    bool ClosedWithoutByte(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Shrinks the receive buffer so that a peer that writes to us fills it soon.
    void SetReceiveBuffer(int bytes);
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Connects and sends requests of kind as fast as the server takes them until
// the socket buffers are full, then closes: all it sent is still queued for
// the server (and with kinds that get replies, replies it never read). Returns
// the bytes sent.
std::size_t FloodUntilFullAndClose(std::uint16_t port, std::uint8_t kind);

// A port that was free a moment ago (bound to port 0, then released).
std::uint16_t FreePort();

// A TCP socket bound to an ephemeral loopback port, listening with the given
// backlog; with backlog 0 it is only bound, so connects to the port are refused.
// The caller closes fd.
struct LoopbackSocket {
    int fd = -1;
    std::uint16_t port = 0;
};
LoopbackSocket BindLoopback(int backlog);

} // namespace lumora::test
