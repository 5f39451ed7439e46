#include "platform/net/TcpServer.h"

#include <arpa/inet.h>

#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace lumora::net {

namespace {

// A waiting thread looks at the stop event at least this often even if no
// wake-up arrives (both are polled together, so a stop normally wakes at once).
// A connection that waits looks as often at what its peer has acknowledged.
constexpr int PollPeriodMs = 250;

// How long the listening thread rests when the system is short of descriptors
// or memory and no waiting connection could be refused.
constexpr int ResourceBackoffMs = 100;

// How long the listening thread waits for a connection it closed to make room
// to end, so that its end is told before the newcomer's start.
constexpr auto EvictionWait = std::chrono::seconds(1);

std::string ErrnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

Endpoint ToEndpoint(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return {text, ntohs(a.sin_port)};
}

void NameThisThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

void SetIntOption(int fd, int level, int name, long long value)
{
    const int v = static_cast<int>(value);
    setsockopt(fd, level, name, &v, sizeof v);
}

void ApplyKeepAlive(int fd, const KeepAlive& k)
{
    SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, k.Idle.count());
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, k.Interval.count());
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, k.Probes);
    SetIntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, k.UserTimeout.count());
}

// Called inside a catch block. A socket error is how a connection normally
// ends; anything else is a handler's fault that nobody would see otherwise.
void ReportHandlerFailure(const char* handler) noexcept
{
    try {
        throw;
    } catch (const ESocketError&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TcpServer: %s handler failed: %s\n", handler, e.what());
    } catch (...) {
        std::fprintf(stderr, "TcpServer: %s handler failed\n", handler);
    }
}

} // namespace

// --- TcpConnection -------------------------------------------------------------

TcpConnection::TcpConnection(int fd, int stopFd) : fd_(fd), stopFd_(stopFd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET) {
        local_ = ToEndpoint(a);
        len = sizeof a;
        if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            peer_ = ToEndpoint(a);
        // Each reply is one write; do not hold its tail back for an ACK.
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

TcpConnection::~TcpConnection()
{
    ::close(fd_);
}

void TcpConnection::Close()
{
    connected_.store(false, std::memory_order_relaxed);
    ::shutdown(fd_, SHUT_RDWR);
}

void TcpConnection::SetIdleLimit(std::chrono::milliseconds limit)
{
    idleLimit_ = limit;
    lastMove_ = std::chrono::steady_clock::now();
}

void TcpConnection::SetHeldSince(std::optional<std::chrono::steady_clock::time_point> since)
{
    heldSince_.store(since ? since->time_since_epoch().count() : NotHeld, std::memory_order_relaxed);
}

std::optional<std::chrono::steady_clock::time_point> TcpConnection::HeldSince() const
{
    const auto since = heldSince_.load(std::memory_order_relaxed);
    if (since == NotHeld)
        return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
}

bool TcpConnection::PeerTookBytes()
{
    if (acknowledged_ == written_)
        return false; // all it was sent, it has taken
    int unacknowledged = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0)
        return false;
    const std::uint64_t acknowledged = written_ - std::min<std::uint64_t>(written_, static_cast<std::uint64_t>(unacknowledged));
    if (acknowledged <= acknowledged_)
        return false;
    acknowledged_ = acknowledged;
    return true;
}

void TcpConnection::Wait(short events)
{
    for (;;) {
        int timeout = PollPeriodMs;
        if (idleLimit_.count() > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastMove_ >= idleLimit_) {
                // A reply the system has taken is not a reply the peer has:
                // while it takes bytes, the connection is not idle.
                if (!PeerTookBytes()) {
                    Close();
                    throw ESocketError("Connection idle too long.");
                }
                lastMove_ = now;
            }
            const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(lastMove_ + idleLimit_ - now).count() + 1;
            timeout = static_cast<int>(std::min<long long>(timeout, leftMs));
        }
        pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
        const int r = ::poll(fds, stopFd_ >= 0 ? 2 : 1, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw ESocketError(ErrnoText("poll"));
        }
        if (r == 0 && idleLimit_.count() > 0 && PeerTookBytes())
            lastMove_ = std::chrono::steady_clock::now();
        if (stopFd_ >= 0 && fds[1].revents != 0) {
            Close();
            throw ESocketError("Connection closed.");
        }
        if (fds[0].revents != 0)
            return; // readiness, or an error the next call reports
    }
}

bool TcpConnection::Pause(std::chrono::milliseconds time)
{
    if (stopFd_ < 0) {
        std::this_thread::sleep_for(time);
        return true;
    }
    pollfd fd{stopFd_, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        const int r = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (r > 0)
            return false;
        if (r < 0 && errno != EINTR)
            return true;
    }
}

void TcpConnection::Fill()
{
    if (!in_)
        in_ = std::make_unique_for_overwrite<std::uint8_t[]>(ReceiveBufferSize);
    inBegin_ = inEnd_ = 0;
    for (;;) {
        const ssize_t n = ::recv(fd_, in_.get(), ReceiveBufferSize, MSG_DONTWAIT);
        if (n > 0) {
            inEnd_ = static_cast<std::size_t>(n);
            return;
        }
        if (n == 0) {
            connected_ = false;
            throw ESocketError("Connection closed gracefully.");
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            connected_ = false;
            throw ESocketError(ErrnoText("recv"));
        }
        Wait(POLLIN);
    }
}

void TcpConnection::ReadExact(void* data, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        if (inBegin_ == inEnd_)
            Fill();
        const std::size_t n = std::min(size, inEnd_ - inBegin_);
        std::memcpy(p, in_.get() + inBegin_, n);
        inBegin_ += n;
        p += n;
        size -= n;
    }
    if (idleLimit_.count() > 0)
        lastMove_ = std::chrono::steady_clock::now();
}

void TcpConnection::Write(const void* head, std::size_t headSize, const void* body, std::size_t bodySize)
{
    iovec parts[2] = {{const_cast<void*>(head), headSize}, {const_cast<void*>(body), bodySize}};
    iovec* iov = parts;
    std::size_t count = bodySize > 0 ? 2 : 1;
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                Wait(POLLOUT);
                continue;
            }
            connected_ = false;
            throw ESocketError(ErrnoText("send"));
        }
        written_ += static_cast<std::uint64_t>(n);
        auto sent = static_cast<std::size_t>(n);
        while (count > 0 && sent >= iov->iov_len) {
            sent -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + sent;
            iov->iov_len -= sent;
        }
    }
}

// --- TcpServer -------------------------------------------------------------------

struct TcpServer::Slot {
    Slot(int fd, int stopFd) : Connection(fd, stopFd) {}
    TcpConnection Connection;
    std::thread Thread;
    bool Finished = false; // slotsLock_
    bool Evicted = false;  // slotsLock_: closed to make room; no longer takes a place
};

TcpServer::TcpServer() : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (stopFd_ < 0)
        throw ESocketError(ErrnoText("eventfd"));
    reserveFd_ = ::fcntl(stopFd_, F_DUPFD_CLOEXEC, 0);
}

TcpServer::~TcpServer()
{
    try {
        Stop();
    } catch (const ESocketError&) {
        // Handlers that outlive the time-out are still waited for below.
    }
    Reap(true);
    if (reserveFd_ >= 0)
        ::close(reserveFd_);
    ::close(stopFd_);
}

void TcpServer::Start()
{
    if (active_)
        return;
    Reap(false);
    stopping_ = false;
    std::uint64_t drained = 0;
    while (::read(stopFd_, &drained, sizeof drained) > 0) {
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError(ErrnoText("socket"));
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on); // rebind over TIME_WAIT after a port change
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        throw ESocketError(BindErrorText);
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    boundPort_ = ntohs(a.sin_port);
    listenFd_ = fd;
    try {
        listener_ = std::thread([this] { ListenLoop(); });
    } catch (...) {
        ::close(listenFd_);
        listenFd_ = -1;
        throw;
    }
    active_ = true;
}

void TcpServer::ListenLoop()
{
    NameThisThread("net-listen");
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, PollPeriodMs);
        if (stopping_)
            return;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // Short of memory, or of descriptors for the wait itself: the port
            // stays open and shown, so rest and try again rather than end.
            ListenFailed(ListenFailure::Wait, "poll", errno);
            if (!WaitForStop(ResourceBackoffMs))
                return;
            continue;
        }
        ListenWorks(ListenFailure::Wait);
        if (fds[1].revents != 0)
            return;
        Reap(false);
        if (r == 0 || fds[0].revents == 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (!RecoverFromAcceptFailure(errno))
                return;
            continue;
        }
        ListenWorks(ListenFailure::Accept);
        std::unique_lock lock(slotsLock_);
        if (maxConnections_ > 0) {
            const auto taken = std::count_if(slots_.begin(), slots_.end(),
                                             [](const auto& slot) { return !slot->Finished && !slot->Evicted; });
            if (taken >= maxConnections_ && !MakeRoom(lock)) {
                ::close(fd); // over the limit: not a byte, no handler
                continue;
            }
        }
        ApplyKeepAlive(fd, keepAlive_);
        auto slot = std::make_unique<Slot>(fd, stopFd_);
        slot->Connection.SetIdleLimit(IdleLimit());
        try {
            slot->Thread = std::thread([this, s = slot.get()] { RunConnection(*s); });
        } catch (...) {
            continue; // no thread: the slot closes the socket as it goes
        }
        slots_.push_back(std::move(slot));
    }
}

bool TcpServer::MakeRoom(std::unique_lock<std::mutex>& lock)
{
    const auto now = std::chrono::steady_clock::now();
    Slot* longest = nullptr;
    std::chrono::steady_clock::time_point longestSince;
    for (auto& slot : slots_) {
        if (slot->Finished || slot->Evicted)
            continue;
        const auto since = slot->Connection.HeldSince();
        if (since && now - *since >= EvictAfter && (longest == nullptr || *since < longestSince)) {
            longest = slot.get();
            longestSince = *since;
        }
    }
    if (longest == nullptr)
        return false;
    longest->Evicted = true;
    longest->Connection.Close();
    // Only this thread reaps slots, so longest stays valid while it waits.
    slotEnded_.wait_for(lock, EvictionWait, [longest] { return longest->Finished; });
    return true;
}

bool TcpServer::RecoverFromAcceptFailure(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
        ListenFailed(ListenFailure::Accept, "accept", error);
        // A connection that cannot get a descriptor would wait in the backlog
        // until one frees up, and make every poll ready at once: give up the
        // reserve to take it and close it, as over the connection limit.
        if (reserveFd_ >= 0) {
            ::close(reserveFd_);
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            reserveFd_ = ::fcntl(stopFd_, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0 && reserveFd_ >= 0)
                return true;
        } else {
            reserveFd_ = ::fcntl(stopFd_, F_DUPFD_CLOEXEC, 0);
        }
        return WaitForStop(ResourceBackoffMs);
    case ENOBUFS:
    case ENOMEM:
        ListenFailed(ListenFailure::Accept, "accept", error);
        return WaitForStop(ResourceBackoffMs);
    default:
        return true; // the peer gave up before it was taken (and the like): go on
    }
}

void TcpServer::ListenFailed(ListenFailure what, const char* call, int error)
{
    const bool told = listenFailure_ != ListenFailure::None;
    listenFailure_ = what;
    if (told || !OnListenError)
        return;
    try {
        OnListenError(std::string(call) + ": " + std::strerror(error));
    } catch (...) {
        ReportHandlerFailure("listen error");
    }
}

void TcpServer::ListenWorks(ListenFailure what)
{
    if (listenFailure_ != what)
        return;
    listenFailure_ = ListenFailure::None;
    if (!OnListenResumed)
        return;
    try {
        OnListenResumed();
    } catch (...) {
        ReportHandlerFailure("listen resumed");
    }
}

bool TcpServer::WaitForStop(int timeMs) const
{
    pollfd fd{stopFd_, POLLIN, 0};
    const int r = ::poll(&fd, 1, timeMs);
    if (r < 0 && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(timeMs)); // this wait fails too: rest all the same
    return r <= 0 && !stopping_; // an interrupted wait is looked at again by the caller
}

void TcpServer::RunConnection(Slot& slot)
{
    NameThisThread("net-conn");
    TcpConnection& c = slot.Connection;
    // Any error ends the connection; the disconnect handler always runs.
    try {
        if (OnConnect)
            OnConnect(c);
        while (OnExecute && c.Connected())
            OnExecute(c);
    } catch (...) {
        ReportHandlerFailure("connect/execute");
    }
    c.Close();
    try {
        if (OnDisconnect)
            OnDisconnect(c);
    } catch (...) {
        ReportHandlerFailure("disconnect");
    }
    std::lock_guard lock(slotsLock_);
    slot.Finished = true;
    slotEnded_.notify_all();
}

void TcpServer::Reap(bool all)
{
    std::list<std::unique_ptr<Slot>> done;
    {
        std::lock_guard lock(slotsLock_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            auto next = std::next(it);
            if (all || (*it)->Finished)
                done.splice(done.end(), slots_, it);
            it = next;
        }
    }
    for (auto& slot : done)
        slot->Thread.join();
}

void TcpServer::Stop()
{
    if (active_) {
        active_ = false;
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
        listener_.join();
        ::close(listenFd_);
        listenFd_ = -1;
    }
    std::unique_lock lock(slotsLock_);
    for (auto& slot : slots_)
        slot->Connection.Close();
    const bool ended = slotEnded_.wait_for(lock, stopTimeout_, [this] {
        for (auto& slot : slots_)
            if (!slot->Finished)
                return false;
        return true;
    });
    lock.unlock();
    Reap(ended);
    if (!ended)
        throw ESocketError(StopTimeoutText);
}

int TcpServer::ConnectionCount() const
{
    std::lock_guard lock(slotsLock_);
    int n = 0;
    for (auto& slot : slots_)
        n += slot->Finished ? 0 : 1;
    return n;
}

// --- host information ------------------------------------------------------------

std::string LocalHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::vector<std::string> LocalAddresses()
{
    // The addresses viewers can reach: loopback only when there is nothing else.
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            result.push_back(ToEndpoint(*reinterpret_cast<const sockaddr_in*>(i->ifa_addr)).Address);
        }
        freeifaddrs(list);
    }
    if (result.empty())
        result.push_back("127.0.0.1");
    return result;
}

} // namespace lumora::net
