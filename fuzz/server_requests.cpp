// The server's request handling: one registered viewer whose connection
// carries the input as its byte stream, answered by the real handlers until
// the stream ends. Between requests the picture and the sound queue change, so
// every kind of reply is sent. The replies must be whole packets: a header and
// exactly Size bytes, again and again.
#include "common/Protocol.h"
#include "platform/net/TcpServer.h"
#include "server/CommonU.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace lumora;

namespace {

void Drain(int fd, std::vector<std::uint8_t>& out)
{
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return;
        out.insert(out.end(), buffer, buffer + n);
    }
}

void CheckFraming(const std::vector<std::uint8_t>& out)
{
    std::size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < TPacketHeader::WireSize)
            std::abort();
        const TPacketHeader h = TPacketHeader::Decode(out.data() + at);
        if (h.Kind > packet::KindData || out.size() - at - TPacketHeader::WireSize < h.Size)
            std::abort();
        at += TPacketHeader::WireSize + h.Size;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    // The whole input waits in the socket; its end is the viewer hanging up.
    const int room = int(size + 4096);
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::send(fds[1], data + done, size - done, 0);
        if (n <= 0)
            std::abort();
        done += std::size_t(n);
    }
    ::shutdown(fds[1], SHUT_WR);

    TViewerRegistry viewers;
    static const std::uint8_t picture[] = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9};
    static const std::uint8_t sound[65] = {1, 2, 3};
    viewers.StoreFrame(picture);
    std::vector<std::uint8_t> replies;
    {
        lumora::net::TcpConnection connection(fds[0]);
        connection.SetState(std::make_unique<TClient>());
        auto* client = connection.State<TClient>();
        client->Thread = &connection;
        client->FrameReady = true;
        viewers.ClientList.Add(client);
        try {
            for (int n = 0;; ++n) {
                viewers.AnswerRequest(connection, *client);
                Drain(fds[1], replies);
                if (n % 3 == 0)
                    viewers.MarkFrameReady(true);
                if (n % 4 == 1)
                    viewers.QueueSound(sound, sizeof sound, 4 * int(sizeof sound));
            }
        } catch (const lumora::net::ESocketError&) {
        }
        viewers.ClientList.Remove(client);
    }
    Drain(fds[1], replies);
    ::close(fds[1]);
    CheckFraming(replies);
    return 0;
}
