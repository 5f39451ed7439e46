#pragma once
// A TCP server with one thread per connection.
//
// A listening thread accepts connections on the IPv4 wildcard address. Every
// accepted connection gets a named thread of its own that runs the connect
// handler once, the execute handler again and again while the connection is
// open, then the disconnect handler once, whatever ended the connection.
// Connections beyond the maximum are closed at once without a byte and without
// any handler. Stop closes every connection, lets each disconnect handler run
// and waits for the threads a bounded time. A handler that ends its connection
// with anything but a socket error has a line written to stderr.
//
// Reads and writes wait in poll() together with a stop event, so a stop wakes
// every waiting thread, also one blocked on a viewer that stopped reading.
//
// A peer that vanishes without a word (power cut, lost network) is found by the
// system: accepted connections send keep-alive probes once they have been quiet
// a while, and give up on data that stays unacknowledged; the connection then
// fails like any other and its slot is free again. A live peer with which
// nothing moves for the idle limit (when one is set) loses its connection too:
// it sent nothing, and took none of the bytes sent to it.
//
// When all places are taken, a newcomer is refused, unless a connection has
// been held to its handlers' budget for a while: the one held longest is closed
// to make room for it.
//
// When the process runs out of descriptors (or the system of memory), the
// listening thread does not spin on the failing accept: it refuses waiting
// connections by closing them with a descriptor it keeps in reserve for this,
// and otherwise waits a moment before it tries again; so it does when its own
// wait fails. It tells the owner once when this begins and once when it
// accepts again.
#include "common/Errors.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace lumora::net {

// A failed socket operation, or a connection closed by the peer or by a stop.
class ESocketError : public lumora::ELumoraError {
public:
    using lumora::ELumoraError::ELumoraError;
};

inline constexpr const char* BindErrorText = "Could not bind socket. Address and port are already in use.";
inline constexpr const char* StopTimeoutText = "Terminate Thread Timeout";

struct Endpoint {
    std::string Address; // dotted IPv4
    std::uint16_t Port = 0;
};

// What the handlers keep for one connection: a class of their own derived from
// this, owned by the connection and freed with it at the latest.
class ConnectionState {
public:
    virtual ~ConnectionState() = default;
};

// One open connection, used by its own thread only (Close from anywhere).
class TcpConnection {
public:
    // Takes ownership of a connected socket. stopFd, when not -1, is an event
    // descriptor that wakes every wait of this connection when it is signalled.
    explicit TcpConnection(int fd, int stopFd = -1);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Reads exactly size bytes; raises ESocketError when the connection ends
    // first. A completed read starts the idle time anew. The bytes come from
    // a buffer of the connection's own that one system call fills with all
    // the peer has sent (up to ReceiveBufferSize), so that requests sent
    // together cost one call.
    void ReadExact(void* data, std::size_t size);
    static constexpr std::size_t ReceiveBufferSize = 32 * 1024;
    // The bytes received and not yet read, and taking n of them as read
    // (n at most their count). No system call.
    std::span<const std::uint8_t> Received() const
    {
        return {in_.get() + inBegin_, inEnd_ - inBegin_};
    }
    void Consume(std::size_t n) { inBegin_ += n; }
    // Writes all parts as one message (one gathered write); raises ESocketError
    // when the connection fails part-way.
    void Write(const void* head, std::size_t headSize, const void* body = nullptr, std::size_t bodySize = 0);
    // False once a read or write found the connection closed, or after Close.
    bool Connected() const { return connected_.load(std::memory_order_relaxed); }
    // Ends the connection in both directions; a thread waiting on it wakes.
    void Close();
    // A read or write that waits when nothing has moved for this long ends the
    // connection with ESocketError; zero: no limit. Moving is a completed
    // ReadExact, or the peer's taking (acknowledging) bytes that were written
    // to it: a reply on its way over a slow link keeps the connection. Own
    // thread, or before it starts.
    void SetIdleLimit(std::chrono::milliseconds limit);
    // Waits up to time without reading or writing; false when the server stopped meanwhile.
    bool Pause(std::chrono::milliseconds time);

    // The handlers hold the connection to a budget of theirs (since the given
    // moment), or no longer (nullopt). When all places are taken, the listener
    // may close the connection held longest to make room for a newcomer. Any thread.
    void SetHeldSince(std::optional<std::chrono::steady_clock::time_point> since);
    std::optional<std::chrono::steady_clock::time_point> HeldSince() const;

    const Endpoint& Local() const { return local_; }
    const Endpoint& Peer() const { return peer_; }
    int Handle() const { return fd_; }

    // The handlers' state: none until set; nullptr when it is not a T.
    template <typename T>
    T* State() const
    {
        return dynamic_cast<T*>(state_.get());
    }
    // Replaces (nullptr: frees) the state.
    void SetState(std::unique_ptr<ConnectionState> state) { state_ = std::move(state); }

private:
    // Waits until the socket is ready for events; raises ESocketError (and
    // closes) when stopped or idle too long.
    void Wait(short events);
    // True when the peer has acknowledged bytes since the last look (then the
    // connection has moved).
    bool PeerTookBytes();
    // The receive buffer is empty: fills it with one system call, waiting
    // for bytes as long as it takes.
    void Fill();

    static constexpr auto NotHeld = std::numeric_limits<std::chrono::steady_clock::rep>::max();

    int fd_;
    int stopFd_;
    std::chrono::milliseconds idleLimit_{0};
    std::chrono::steady_clock::time_point lastMove_; // own thread
    std::uint64_t written_ = 0;                       // own thread: bytes the system took from Write
    std::uint64_t acknowledged_ = 0;                  // own thread: of them, acknowledged at the last look
    std::unique_ptr<std::uint8_t[]> in_;              // own thread: received bytes, allocated at the first read
    std::size_t inBegin_ = 0;                         // own thread: in_[inBegin_, inEnd_) not read yet
    std::size_t inEnd_ = 0;
    std::atomic<bool> connected_{true};
    std::atomic<std::chrono::steady_clock::rep> heldSince_{NotHeld};
    Endpoint local_;
    Endpoint peer_;
    std::unique_ptr<ConnectionState> state_;
};

using ConnectionHandler = std::function<void(TcpConnection&)>;

// How long a silent peer is given on an accepted connection: probes after Idle
// without traffic, Interval apart, Probes of them; and at most UserTimeout for
// sent data (or probes) to be acknowledged. The defaults free the slot of a
// vanished peer in about two minutes; a live idle peer answers the probes and
// keeps its connection.
struct KeepAlive {
    std::chrono::seconds Idle{60};
    std::chrono::seconds Interval{10};
    int Probes = 6;
    std::chrono::milliseconds UserTimeout{120000};
};

class TcpServer {
public:
    TcpServer();
    ~TcpServer(); // stops; waits for every thread
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    ConnectionHandler OnConnect;
    ConnectionHandler OnExecute;
    ConnectionHandler OnDisconnect;
    // Listening thread: the listener cannot accept (the system's text) and
    // rests before it tries again; told once until it accepts again, which
    // OnListenResumed tells.
    std::function<void(const std::string& error)> OnListenError;
    std::function<void()> OnListenResumed;

    // 0 asks the system for a free port (BoundPort tells which).
    void SetPort(std::uint16_t port) { port_ = port; }
    std::uint16_t Port() const { return port_; }
    std::uint16_t BoundPort() const { return boundPort_; }
    void SetMaxConnections(int max) { maxConnections_ = max; }
    void SetStopTimeout(std::chrono::milliseconds timeout) { stopTimeout_ = timeout; }
    // Before Start; tests shorten it.
    void SetKeepAlive(const KeepAlive& keepAlive) { keepAlive_ = keepAlive; }
    // How long nothing may move on an accepted connection (no completed read,
    // no byte taken by the peer) before it is closed (zero: for ever). Any
    // time; applies to connections accepted afterwards.
    void SetIdleLimit(std::chrono::milliseconds limit) { idleLimitMs_.store(limit.count()); }
    std::chrono::milliseconds IdleLimit() const { return std::chrono::milliseconds(idleLimitMs_.load()); }
    // How long a connection must have been held to its budget before it may
    // lose its place to a newcomer: long enough that a burst never costs one.
    static constexpr std::chrono::seconds EvictAfter{5};

    // Starts listening; raises ESocketError(BindErrorText) when the port is taken.
    void Start();
    // Stops listening, closes every connection, runs the disconnect handlers and
    // waits for the connection threads; raises ESocketError(StopTimeoutText)
    // when they have not ended in time (they are joined by a later Stop).
    void Stop();
    bool Active() const { return active_; }

    // Connections whose threads have not ended yet.
    int ConnectionCount() const;

private:
    struct Slot;
    enum class ListenFailure { None, Wait, Accept };
    void ListenLoop();
    // After a failed accept: refuses a waiting connection or waits a moment;
    // false when the server stops meanwhile.
    bool RecoverFromAcceptFailure(int error);
    // Waits up to time for the stop event; false when it came.
    bool WaitForStop(int timeMs) const;
    // Listening thread: tells OnListenError once per episode of failures, and
    // OnListenResumed when what failed works again.
    void ListenFailed(ListenFailure what, const char* call, int error);
    void ListenWorks(ListenFailure what);
    // slotsLock_ held, all places taken: closes the connection held to its
    // budget longest (at least EvictAfter) and waits a moment for it to end;
    // false when none may go.
    bool MakeRoom(std::unique_lock<std::mutex>& lock);
    void RunConnection(Slot& slot);
    void Reap(bool all);

    std::uint16_t port_ = 0;
    std::uint16_t boundPort_ = 0;
    int maxConnections_ = 0; // 0: no limit
    std::chrono::milliseconds stopTimeout_{5000};
    KeepAlive keepAlive_; // owner's thread before Start; the listening thread after
    ListenFailure listenFailure_ = ListenFailure::None; // listening thread: what failed in the running episode
    bool active_ = false; // owner's thread only

    int listenFd_ = -1;
    int stopFd_ = -1; // eventfd: signalled by Stop, polled by every thread
    int reserveFd_ = -1; // listening thread: given up to refuse a connection when descriptors run out
    std::atomic<long long> idleLimitMs_{0};
    std::thread listener_;
    std::atomic<bool> stopping_{false}; // set by Stop before the stop event, for a listener whose waits fail

    mutable std::mutex slotsLock_; // guards slots_
    std::condition_variable slotEnded_;
    std::list<std::unique_ptr<Slot>> slots_; // slotsLock_
};

// The local host name and the host's IPv4 addresses, in the system's order.
std::string LocalHostName();
std::vector<std::string> LocalAddresses();

} // namespace lumora::net
