#pragma once
// A scripted server on a loopback ephemeral port for the viewer's tests. It
// accepts one connection at a time, reads 8-byte requests, records the time and
// bytes of each, and answers with what the script returns.
#include "common/Protocol.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora::test {

struct FakeRequest {
    std::chrono::steady_clock::time_point time;
    std::array<std::uint8_t, 8> bytes{};
    int connection = 0;
    std::uint8_t Kind() const { return bytes[0]; }
};

struct FakeReply {
    std::vector<std::uint8_t> bytes;        // written as one piece
    std::chrono::milliseconds delay{0};     // before writing
    bool close = false;                     // close the connection instead of answering
    bool silent = false;                    // answer nothing
    std::vector<std::uint8_t> later;        // written laterDelay after bytes
    std::chrono::milliseconds laterDelay{0};
    bool closeAfter = false;                // close the connection once the reply is written

    static FakeReply Of(const TPacketHeader& header, const std::vector<std::uint8_t>& payload = {});
};

// The default FormatReply payload: GSM 6.10, 22050 Hz, mono.
std::vector<std::uint8_t> DefaultFormatPayload();

class FakeServer {
public:
    // script(request, index of the request on its connection) -> reply
    using Script = std::function<FakeReply(const FakeRequest&, int)>;
    explicit FakeServer(Script script);
    ~FakeServer();

    int Port() const { return port_; }
    std::vector<FakeRequest> Requests() const;
    int ClosedByPeer() const { return closedByPeer_.load(); }
    int Connections() const { return connections_.load(); }
    // Replies whose connection already held the next request before the
    // reply's later part was written: the viewer did not wait for it.
    int EarlyRequests() const { return earlyRequests_.load(); }

    // The usual answers: a FormatReply to a FormatRequest, an EmptyReply to a poll.
    static FakeReply Default(const FakeRequest& request, int index = 0);

private:
    void Run();
    void Serve(int fd, int connection);

    Script script_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> closedByPeer_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> earlyRequests_{0};
    mutable std::mutex lock_;
    std::vector<FakeRequest> requests_;   // under lock_
    std::thread thread_;
};

} // namespace lumora::test
