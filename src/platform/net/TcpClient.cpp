/*
 * Implements a blocking TCP client for the UI thread. Connect hands name lookup and a non-blocking
 * handshake to a worker thread through a ConnectJob and an eventfd, while the UI thread waits in a
 * local Qt event loop. Reads and writes use non-blocking calls and fall back to WaitFor when the
 * socket would block. Each wait is registered in waits_ so that Disconnect and CloseSocket can end
 * it. generation_ lets a read or write see that the socket was closed or replaced while it waited.
 */
#include "platform/net/TcpClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora::net {

namespace {

std::string SocketErrorText(int err)
{
    return "Socket error # " + std::to_string(err) + "\n" + std::strerror(err);
}

// Milliseconds until the deadline; 0 or less once it has passed.
long long MsLeft(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

// The connect job shared by the UI thread and the short-lived connect thread.
// The worker owns every field until it raises phase to Done; the UI thread reads
// the results only after that (acquire) and after joining.
struct ConnectJob {
    std::string host;
    int port = 0;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<bool> stop{false};     // set by the UI thread
    std::atomic<int> phase{0};         // 0 resolving, 1 connecting, 2 done
    int wakeFd = -1;                   // eventfd: the worker signals each phase
    std::string address;               // written before phase 1
    int fd = -1;                       // result, written before phase 2
    std::string error;                 // written before phase 2 when fd < 0

    void Signal(int newPhase)
    {
        // The release store comes before the eventfd write, so the UI thread's acquire load after
        // waking sees address, fd and error as written.
        phase.store(newPhase, std::memory_order_release);
        const std::uint64_t one = 1;
        // The write is retried only on EINTR. The count added does not matter, because the reader
        // just drains it.
        while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
};

// Non-blocking connect to one address, in slices so that a stop request or the
// deadline ends it promptly. Returns the socket or -1 with err set.
int ConnectOne(const addrinfo* ai, ConnectJob& job, int& err)
{
    // SOCK_NONBLOCK makes connect return at once with EINPROGRESS, so the handshake is waited out
    // below with poll.
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
        return fd;
    // An interrupted connect goes on in the background, so EINTR is waited for like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) {
        err = errno;
        ::close(fd);
        return -1;
    }
    for (;;) {
        if (job.stop.load(std::memory_order_acquire)) {
            err = ECANCELED;
            break;
        }
        const long long left = MsLeft(job.deadline);
        if (left <= 0) {
            err = ETIMEDOUT;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        // Polls in slices of at most 100 ms so that stop is seen promptly. For example, 350 ms
        // left polls 100, 100 and 100 ms, then 50 ms.
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            err = errno;
            break;
        }
        if (r == 0)
            continue;
        // Writability only says that the handshake ended. SO_ERROR tells success (0) apart from a
        // refused or unreachable address.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError == 0)
            return fd;
        err = soError;
        break;
    }
    ::close(fd);
    return -1;
}

void RunConnectJob(ConnectJob& job)
{
    pthread_setname_np(pthread_self(), "tcp-connect");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG returns only the address families configured on this host.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(job.port);
    const int rc = ::getaddrinfo(job.host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || list == nullptr) {
        job.error = "Host not found: \"" + job.host + "\" (" + ::gai_strerror(rc) + ")";
        job.Signal(2);
        return;
    }
    // The first address is shown as numeric text in the Connecting status; if it cannot be
    // formatted, the host name stands in.
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
        job.address = text;
    else
        job.address = job.host;
    job.Signal(1);

    int err = 0;
    // Tries the addresses in order until one connects. err keeps the last attempt's error for the
    // message.
    for (const addrinfo* ai = list; ai != nullptr && job.fd < 0; ai = ai->ai_next) {
        job.fd = ConnectOne(ai, job, err);
        // A cancel or a time-out ends the whole list, because both come from the shared stop flag
        // and deadline rather than from one address.
        if (err == ECANCELED || err == ETIMEDOUT)
            break;
    }
    ::freeaddrinfo(list);
    if (job.fd < 0)
        job.error = err == ETIMEDOUT ? std::string("Connect timed out.") : SocketErrorText(err);
    job.Signal(2);
}

} // namespace

std::string StatusText(TcpStatus status, const std::string& host)
{
    switch (status) {
    case TcpStatus::Resolving: return "Resolving hostname " + host + ".";
    case TcpStatus::Connecting: return "Connecting to " + host + ".";
    case TcpStatus::Connected: return "Connected.";
    case TcpStatus::Disconnecting: return "Disconnecting.";
    case TcpStatus::Disconnected: return "Disconnected.";
    }
    return {};
}

// One waiting call: the local event loop and what may end it.
struct TcpClient::Wait {
    QEventLoop* loop = nullptr;
    QSocketNotifier* notifier = nullptr;
    bool cancelled = false;
};

TcpClient::TcpClient() = default;

TcpClient::~TcpClient()
{
    // Callbacks are dropped and waits cancelled so that destruction calls out to nothing.
    // CloseSocket(false) sends no status either.
    OnConnected = nullptr;
    OnDisconnected = nullptr;
    OnStatus = nullptr;
    CancelWaits();
    // A Connect waiting in an outer event loop gives up once its wait returns.
    cancelConnect_ = true;
    CloseSocket(false);
}

void TcpClient::Status(TcpStatus status)
{
    if (OnStatus)
        OnStatus(status, StatusText(status, Host));
}

TcpClient::WaitResult TcpClient::WaitFor(int fd, bool forWrite, int timeoutMs)
{
    const short events = forWrite ? POLLOUT : POLLIN;
    QCoreApplication* app = QCoreApplication::instance();
    // With no application, or off its main thread, there is no event loop to run, so a plain poll
    // is used, and a timeout of 0 waits without limit.
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        // No window to keep alive: a plain wait.
        for (;;) {
            pollfd p{fd, events, 0};
            const int r = ::poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
            if (r < 0 && errno == EINTR)
                continue;
            // A poll error other than EINTR, and POLLERR or POLLHUP, count as Ready so that the
            // following send or recv reports the error.
            return r == 0 ? WaitResult::TimedOut : WaitResult::Ready;
        }
    }

    pollfd p{fd, events, 0};
    // A zero-time poll first avoids building an event loop when the socket is already ready.
    if (::poll(&p, 1, 0) > 0)
        return WaitResult::Ready;

    QEventLoop loop;
    QSocketNotifier notifier(fd, forWrite ? QSocketNotifier::Write : QSocketNotifier::Read);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool ready = false;
    bool timedOut = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        ready = true;
        // Disabling the notifier keeps it from firing again while the loop unwinds.
        notifier.setEnabled(false);
        loop.quit();
    });
    // A timeout of 0 starts no timer, so the wait lasts until the socket is ready or the wait is
    // cancelled.
    if (timeoutMs > 0) {
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        timer.start(timeoutMs);
    }
    Wait wait{&loop, &notifier, false};
    waits_.push_back(&wait);
    loop.exec();
    // The entry is removed by address, since handlers run inside the loop may have pushed and
    // popped inner waits.
    waits_.erase(std::find(waits_.begin(), waits_.end(), &wait));
    // A cancel overrides readiness or a time-out seen in the same run of the loop.
    if (ready && !wait.cancelled)
        return WaitResult::Ready;
    if (timedOut && !wait.cancelled)
        return WaitResult::TimedOut;
    // Cancelled by Disconnect, or the application is quitting.
    return WaitResult::Cancelled;
}

void TcpClient::CancelWaits()
{
    // Marks every nested wait, not just the innermost; each one returns Cancelled as the stack
    // unwinds.
    for (Wait* w : waits_) {
        w->cancelled = true;
        w->notifier->setEnabled(false);
        w->loop->quit();
    }
}

void TcpClient::Connect()
{
    // connecting_ stops a handler run by the nested event loop from starting a second connect.
    if (connecting_)
        throw ETcpError("A connect is already in progress.");
    if (Connected())
        throw ETcpError("Already connected.");
    if (Port < 1 || Port > 65535)
        throw ETcpError("Invalid port " + std::to_string(Port) + ".");

    ConnectJob job;
    job.host = Host;
    job.port = Port;
    job.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeout);
    job.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (job.wakeFd < 0)
        throw ETcpError(SocketErrorText(errno));

    connecting_ = true;
    cancelConnect_ = false;
    Status(TcpStatus::Resolving);
    // job lives on this stack; the worker is joined below before the job goes out of scope.
    std::thread worker([&job] { RunConnectJob(job); });

    bool announced = false;
    // Once the name is resolved, the address is shown (also when the worker
    // has already finished by the time this thread looks).
    const auto announce = [&] {
        // address is read only after an acquire load shows phase 1 or more, which orders the read
        // after the worker's write.
        if (!announced && job.phase.load(std::memory_order_acquire) >= 1 && !job.address.empty()) {
            announced = true;
            if (OnStatus)
                OnStatus(TcpStatus::Connecting, StatusText(TcpStatus::Connecting, job.address));
        }
    };
    bool cancelled = false;
    bool timedOut = false;
    while (job.phase.load(std::memory_order_acquire) != 2) {
        announce();
        if (cancelConnect_) {
            cancelled = true;
            break;
        }
        const long long left = MsLeft(job.deadline);
        if (left <= 0) {
            timedOut = true;
            break;
        }
        // Waits on the eventfd for the time left. The read then drains the counter so that the
        // next wait blocks until the next phase.
        const WaitResult r = WaitFor(job.wakeFd, false, static_cast<int>(left));
        std::uint64_t count = 0;
        while (::read(job.wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        // cancelConnect_ is checked again, because Disconnect may have run from an event handled
        // during the wait.
        if (r == WaitResult::Cancelled || cancelConnect_) {
            cancelled = true;
            break;
        }
    }
    // stop makes ConnectOne give up within one poll slice. getaddrinfo has no such check, so a
    // join during lookup waits for it to return.
    job.stop.store(true, std::memory_order_release);
    worker.join();
    // The worker may go from phase 0 to 2 between checks, so the address is announced here if the
    // loop never did.
    if (!cancelled && !timedOut)
        announce();
    ::close(job.wakeFd);
    connecting_ = false;

    // A socket that the worker completed after the UI side gave up is closed rather than kept.
    if ((cancelled || timedOut) && job.fd >= 0) {
        ::close(job.fd);
        job.fd = -1;
    }
    if (job.fd < 0) {
        if (timedOut)
            throw ETcpError("Connect timed out.");
        if (cancelled)
            throw ETcpError("Connect cancelled.");
        throw ETcpError(job.error);
    }
    // TCP_NODELAY sends small writes without Nagle's delay.
    const int one = 1;
    ::setsockopt(job.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = job.fd;
    // The new generation makes reads and writes begun on an earlier socket stop.
    ++generation_;
    Status(TcpStatus::Connected);
    if (OnConnected)
        OnConnected();
}

void TcpClient::CloseSocket(bool notify)
{
    if (fd_ < 0)
        return;
    if (notify)
        Status(TcpStatus::Disconnecting);
    // Waiting reads and writes end with Cancelled before the descriptor is closed.
    CancelWaits();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    ++generation_;
    if (notify) {
        Status(TcpStatus::Disconnected);
        if (OnDisconnected)
            OnDisconnected();
    }
}

void TcpClient::Disconnect()
{
    // During a connect there is no socket yet, so Disconnect only asks Connect to give up, which
    // it does when its wait returns.
    if (connecting_) {
        cancelConnect_ = true;
        CancelWaits();
        return;
    }
    CloseSocket(true);
}

void TcpClient::FailOnError(int err)
{
    CloseSocket(true);
    throw ETcpError(SocketErrorText(err));
}

void TcpClient::WriteBuffer(const void* data, std::size_t size)
{
    auto p = static_cast<const std::uint8_t*>(data);
    // Captured once: if a handler closes or reconnects during a wait, the next pass sees another
    // generation and stops instead of writing to the new socket.
    const std::uint64_t generation = generation_;
    while (size > 0) {
        if (fd_ < 0 || generation != generation_)
            throw ENotConnected("Not connected.");
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE. MSG_DONTWAIT
        // keeps the call from blocking the UI thread.
        const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A write wait has no time-out (0), so it ends only when the socket is ready or the
            // wait is cancelled.
            if (WaitFor(fd_, true, 0) == WaitResult::Cancelled)
                throw ENotConnected("Not connected.");
            continue;
        }
        FailOnError(errno);
    }
}

void TcpClient::ReadBuffer(void* data, std::size_t size)
{
    auto p = static_cast<std::uint8_t*>(data);
    const std::uint64_t generation = generation_;
    while (size > 0) {
        if (fd_ < 0 || generation != generation_)
            throw ENotConnected("Not connected.");
        const ssize_t n = ::recv(fd_, p, size, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        // With size above 0, a return of 0 means the peer closed the connection.
        if (n == 0) {
            CloseSocket(true);
            throw EConnectionClosed("Connection closed gracefully.");
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Reading 100 bytes that arrive as 60 and then 40 takes two recv calls with one wait
            // between them. With ReadTimeout 0, the wait has no limit.
            switch (WaitFor(fd_, false, ReadTimeout)) {
            case WaitResult::Ready: break;
            case WaitResult::TimedOut: throw EReadTimeout("Read timed out.");
            case WaitResult::Cancelled: throw ENotConnected("Not connected.");
            }
            continue;
        }
        FailOnError(errno);
    }
}

std::size_t TcpClient::ReadAvailable(void* data, std::size_t size)
{
    for (;;) {
        if (fd_ < 0)
            throw ENotConnected("Not connected.");
        // The descriptor is checked first, so a zero-size call on a closed client still throws.
        // Size 0 then skips recv, whose 0 would look like the peer closing.
        if (size == 0)
            return 0;
        const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (n > 0)
            return std::size_t(n);
        if (n == 0) {
            CloseSocket(true);
            throw EConnectionClosed("Connection closed gracefully.");
        }
        if (errno == EINTR)
            continue;
        // Nothing pending returns 0 instead of waiting.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        FailOnError(errno);
    }
}

} // namespace lumora::net
