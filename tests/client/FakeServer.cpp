/*
 * A test server that binds a loopback listener and answers on a background thread. Run accepts and
 * serves one connection at a time, so a second client waits until the first is closed. Serve reads
 * fixed 8-byte requests, records each under lock_, and asks the script for the reply. It then
 * applies the reply's delay, close, silent, later and closeAfter settings in that order. Every
 * wait polls or sleeps in short steps and checks stop_, so the destructor's join returns promptly.
 */
#include "client/FakeServer.h"

#include "support/RawSocket.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lumora::test {

FakeReply FakeReply::Of(const TPacketHeader& header, const std::vector<std::uint8_t>& payload)
{
    FakeReply r;
    // The header's encoded bytes come first and the payload follows directly after them.
    r.bytes.resize(TPacketHeader::WireSize + payload.size());
    header.EncodeTo(r.bytes.data());
    std::copy(payload.begin(), payload.end(), r.bytes.begin() + TPacketHeader::WireSize);
    return r;
}

std::vector<std::uint8_t> DefaultFormatPayload()
{
    // The rest of the 512 bytes after the fixed leading bytes stays zero.
    std::vector<std::uint8_t> p(512, 0);
    const std::uint8_t head[20] = {0x31, 0, 1, 0, 0x22, 0x56, 0, 0, 0x7E, 0x11, 0, 0, 0x41, 0, 0, 0, 2, 0, 0x40, 1};
    std::copy(std::begin(head), std::end(head), p.begin());
    return p;
}

// The index is ignored: every format request gets the same reply.
FakeReply FakeServer::Default(const FakeRequest& request, int)
{
    if (request.Kind() == packet::KindFormat)
        return FakeReply::Of(packet::FormatReply(), DefaultFormatPayload());
    return FakeReply::Of(packet::EmptyReply());
}

FakeServer::FakeServer(Script script) : script_(std::move(script))
{
    const LoopbackSocket listening = BindLoopback(4);
    listen_ = listening.fd;
    // The port is chosen when binding; tests read it through Port().
    port_ = listening.port;
    thread_ = std::thread([this] { Run(); });
}

FakeServer::~FakeServer()
{
    // Every loop of the thread checks stop_ at least every 20 ms. The listening socket is closed
    // only after the join, so the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(listen_);
}

std::vector<FakeRequest> FakeServer::Requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void FakeServer::Run()
{
    pthread_setname_np(pthread_self(), "fake-server");
    int connection = 0;
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        // On a timeout the loop goes round to check stop_ again.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        // Connection numbers start at 1 and are given in the order of acceptance.
        Serve(fd, ++connection);
        ::close(fd);
    }
}

namespace {

// Reads exactly n bytes; false when the peer closed or the server stops.
bool ReadExactly(int fd, std::uint8_t* out, std::size_t n, const std::atomic<bool>& stop, bool& closed)
{
    std::size_t got = 0;
    while (got < n) {
        if (stop)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 20);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        const ssize_t k = ::recv(fd, out + got, n - got, 0);
        // recv returns 0 when the peer closed the connection in order; an error is counted the
        // same way.
        if (k <= 0) {
            closed = true;
            return false;
        }
        got += std::size_t(k);
    }
    return true;
}

bool Send(int fd, const std::vector<std::uint8_t>& bytes, const std::atomic<bool>& stop)
{
    std::size_t sent = 0;
    while (sent < bytes.size() && !stop) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        // MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE
        // in the test process.
        const ssize_t k = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        sent += std::size_t(k);
    }
    return true;
}

} // namespace

void FakeServer::Serve(int fd, int connection)
{
    for (int index = 0;; ++index) {
        FakeRequest request;
        request.connection = connection;
        bool closed = false;
        if (!ReadExactly(fd, request.bytes.data(), 8, stop_, closed)) {
            // Only a peer's close is counted; stopping the server returns without counting.
            if (closed)
                ++closedByPeer_;
            return;
        }
        // The time is taken once all 8 bytes have arrived, after any wait for them.
        request.time = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
        }
        const FakeReply reply = script_(request, index);
        const auto until = std::chrono::steady_clock::now() + reply.delay;
        // The delay is slept in 2 ms steps so that stopping can cut it short.
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (reply.close)
            return;
        // A silent reply has still been recorded; the loop goes on to read the next request.
        if (reply.silent)
            continue;
        if (!Send(fd, reply.bytes, stop_))
            return;
        if (!reply.later.empty()) {
            const auto then = std::chrono::steady_clock::now() + reply.laterDelay;
            while (!stop_ && std::chrono::steady_clock::now() < then)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pollfd p{fd, POLLIN, 0};
            // A poll with zero timeout only checks: anything readable at this point, such as the
            // next request, counts as early.
            if (::poll(&p, 1, 0) > 0)
                ++earlyRequests_;
            if (!Send(fd, reply.later, stop_))
                return;
        }
        // Without closeAfter the connection stays open and the next request gets index + 1.
        if (reply.closeAfter)
            return;
    }
}

} // namespace lumora::test
