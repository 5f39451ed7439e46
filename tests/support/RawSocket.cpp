/*
 * Implements RawSocket's loopback connect, complete sends, deadline-bounded reads and the 8-byte
 * message framing, plus free helpers that flood a server, pick a port and bind a loopback socket.
 * A message header is kind, subKind, two zero bytes, then a little-endian 32-bit size; Send builds
 * it and ReadReply parses it before reading Size payload bytes. Reads poll before each recv so a
 * silent peer ends in a time-out rather than blocking. The descriptor belongs to one RawSocket at
 * a time, and moving it leaves -1 behind.
 */
#include "support/RawSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora::test {

namespace {
// Port 0 lets bind choose an ephemeral port.
sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Clamped at 0 because poll treats a negative time-out as infinite; a passed deadline makes poll
// return at once.
int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
} // namespace

RawSocket::RawSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    const sockaddr_in a = Loopback(port);
    // A constructor that throws never runs the destructor, so the descriptor is closed here.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    }
}

RawSocket::~RawSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

RawSocket::RawSocket(RawSocket&& other) noexcept : fd_(other.fd_)
{
    // Leaves -1 so the moved-from destructor closes nothing.
    other.fd_ = -1;
}

void RawSocket::Send(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the rest, so the loop resumes at done; MSG_NOSIGNAL turns a
        // closed peer into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("send failed");
        done += static_cast<std::size_t>(n);
    }
}

void RawSocket::Send(std::uint8_t kind, std::uint8_t subKind, std::uint32_t size)
{
    // For example kind 3, size 0x01020304 gives {3, 0, 0, 0, 4, 3, 2, 1}.
    Send({kind, subKind, 0, 0, std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
          std::uint8_t(size >> 24)});
}

std::optional<std::vector<std::uint8_t>> RawSocket::Read(std::size_t n, std::chrono::milliseconds timeout)
{
    // One deadline for all polls, so timeout bounds the whole read, not each chunk.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> bytes(n);
    std::size_t done = 0;
    while (done < n) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        // Time-out (0) or error; bytes already read are dropped.
        if (r <= 0)
            return std::nullopt;
        const ssize_t got = ::recv(fd_, bytes.data() + done, n - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is an orderly close by the peer.
        if (got <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::optional<RawSocket::Reply> RawSocket::ReadReply(std::chrono::milliseconds timeout)
{
    const auto head = Read(8, timeout);
    if (!head)
        return std::nullopt;
    Reply r;
    r.Kind = (*head)[0];
    r.SubKind = (*head)[1];
    r.Size = std::uint32_t((*head)[4]) | std::uint32_t((*head)[5]) << 8 | std::uint32_t((*head)[6]) << 16
        | std::uint32_t((*head)[7]) << 24;
    if (r.Size > 0) {
        // The payload gets a fresh full timeout of its own.
        auto payload = Read(r.Size, timeout);
        if (!payload)
            return std::nullopt;
        r.Payload = std::move(*payload);
    }
    return r;
}

bool RawSocket::ClosedWithoutByte(std::chrono::milliseconds timeout)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    std::uint8_t byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    // A byte that arrives, or a time-out, gives false.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

void RawSocket::SetReceiveBuffer(int bytes)
{
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

std::size_t FloodUntilFullAndClose(std::uint16_t port, std::uint8_t kind)
{
    RawSocket peer(port);
    // 8192 requests of 8 bytes each, kind at every multiple of 8 and zeros elsewhere, so subKind 0
    // and size 0.
    std::vector<std::uint8_t> requests(64 * 1024, 0);
    for (std::size_t i = 0; i < requests.size(); i += 8)
        requests[i] = kind;
    std::size_t sent = 0;
    for (;;) {
        // After 65540 bytes at is 4, continuing the request that started at offset 0.
        const std::size_t at = sent % requests.size(); // whole requests, however the sends split them
        // MSG_DONTWAIT makes a full buffer fail with EAGAIN, which ends the loop; the peer is then
        // closed on return.
        const ssize_t n = ::send(peer.Fd(), requests.data() + at, requests.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return sent;
        sent += static_cast<std::size_t>(n);
    }
}

std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

LoopbackSocket BindLoopback(int backlog)
{
    LoopbackSocket s;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0
        || (backlog > 0 && ::listen(s.fd, backlog) != 0)) {
        if (s.fd >= 0)
            ::close(s.fd);
        throw std::runtime_error("cannot bind a loopback socket");
    }
    socklen_t len = sizeof a;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
    s.port = ntohs(a.sin_port);
    return s;
}

} // namespace lumora::test
