#pragma once
// The viewer's side of a TCP connection: connect to host and port within a time
// limit, write at once, read exactly n bytes with a read time-out, disconnect.
//
// Every call is made on the user-interface thread and blocks its caller, but
// while a call waits the thread's events go on being processed (a local event
// loop), so the window stays responsive and a handler may even Disconnect in the
// middle of a read: the waiting read then fails. The connect itself (name lookup
// and the TCP handshake) runs on a short-lived thread that is always joined.
#include "common/Errors.h"
#include "common/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora::net {

class ETcpError : public lumora::ELumoraError {
public:
    using lumora::ELumoraError::ELumoraError;
};
// No data arrived within the read time-out; the connection stays open.
class EReadTimeout : public ETcpError {
public:
    using ETcpError::ETcpError;
};
// The peer closed the connection; the client is now disconnected.
class EConnectionClosed : public ETcpError {
public:
    using ETcpError::ETcpError;
};
// A call on a client that is not (or no longer) connected.
class ENotConnected : public ETcpError {
public:
    using ETcpError::ETcpError;
};

enum class TcpStatus { Resolving, Connecting, Connected, Disconnecting, Disconnected };

// The status texts shown to the user.
std::string StatusText(TcpStatus status, const std::string& host = {});

class TcpClient {
public:
    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    std::string Host = "127.0.0.1";
    int Port = lumora::packet::DefaultPort;
    int ReadTimeout = 0;               // ms with no data before a read fails; 0 = none
    int ConnectTimeout = 120000;       // ms

    std::function<void()> OnConnected;
    std::function<void()> OnDisconnected;
    std::function<void(TcpStatus, const std::string&)> OnStatus;

    // Raises ETcpError with the reason when the connection cannot be made.
    void Connect();
    bool Connected() const { return fd_ >= 0; }
    // Closes the connection; nothing happens when none is open. A connect or
    // read that waits at this moment fails.
    void Disconnect();

    // Sends all bytes now.
    void WriteBuffer(const void* data, std::size_t size);
    // Returns when exactly size bytes have arrived; raises EReadTimeout,
    // EConnectionClosed, ENotConnected or ETcpError.
    void ReadBuffer(void* data, std::size_t size);
    // Takes what has arrived, at most size bytes, without waiting: 0 when
    // nothing is there yet. Raises EConnectionClosed when the peer has closed,
    // ENotConnected or ETcpError.
    std::size_t ReadAvailable(void* data, std::size_t size);
    // The socket, for a caller that waits for readiness itself; -1 when closed.
    int Handle() const { return fd_; }

private:
    struct Wait;
    enum class WaitResult { Ready, TimedOut, Cancelled };
    WaitResult WaitFor(int fd, bool forWrite, int timeoutMs);
    void CancelWaits();
    void CloseSocket(bool notify);
    void Status(TcpStatus status);
    [[noreturn]] void FailOnError(int err);

    int fd_ = -1;                     // UI thread
    std::uint64_t generation_ = 0;    // UI thread; rises with every connect and close
    std::vector<Wait*> waits_;        // UI thread; nested waits, innermost last
    bool connecting_ = false;         // UI thread
    bool cancelConnect_ = false;      // UI thread
};

} // namespace lumora::net
