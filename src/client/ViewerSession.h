#pragma once
// The viewer's side of the protocol with one server: the format exchange on
// each new connection, then one poll at a time, paced by the last poll's
// duration. A plain object beside the window: it owns every bit of request and
// reply state, and is driven from outside by socket readiness (OnReadable) and
// by its own wake-up time (OnTimer, at WakeAt()). It never waits and never runs
// an event loop, so its transport, clock, sound and view are all seams.
#include "client/ViewerSound.h"
#include "common/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// The connection as the session uses it. Writes are of 8 bytes and go out at once.
class TSessionTransport {
public:
    virtual ~TSessionTransport() = default;
    virtual bool Connected() const = 0;
    // Raises on failure.
    virtual void Write(const void* data, std::size_t size) = 0;
    // What has arrived, at most size bytes, without waiting: 0 when nothing yet.
    // Raises when the peer has closed or the connection failed.
    virtual std::size_t ReadSome(void* data, std::size_t size) = 0;
    virtual void Disconnect() = 0;
    // ms with no data before a waited-for reply fails; 0 = no limit.
    virtual int ReadTimeout() const { return 0; }
};

// Where the session's results go: the window in the program, recorders in tests.
class TSessionView {
public:
    virtual ~TSessionView() = default;
    virtual void SetStatusText(const std::string& text, int panel) = 0;
    virtual void SetConnectImage(int index) = 0;
    virtual void ShowPicture(const std::uint8_t* data, std::size_t size) = 0;
    // The session's wishes (WantsRead, WakeAt) may have changed. Called at the
    // end of every step before any message, since a message box may run events.
    virtual void Rearm() {}
    // One failure to tell the user; called after the step's state is settled.
    virtual void ShowError(const std::string& message) = 0;
    // The connection failed, or the format exchange did: the host box may be edited again.
    virtual void EnableHostControls() {}
};

class TViewerSession {
public:
    // sound is read at each use: its owner may replace what it holds.
    TViewerSession(TSessionTransport& transport, TSessionView& view, const std::unique_ptr<TViewerSound>& sound,
                   std::function<std::int64_t()> clockMs);

    // A connection has just been made (or tried): the format exchange begins.
    // Whatever the last connection left outstanding is forgotten.
    void Start();
    // The user ends the connection (the caller closes it). An exchange that was
    // waiting fails; quietly when the window is closing.
    void Stop(bool quiet = false);
    // The transport has bytes, or the peer closed.
    void OnReadable();
    // WakeAt() has come.
    void OnTimer();

    // Whether the session waits for bytes from the transport now.
    bool WantsRead() const;
    // When OnTimer is due (clock ms); none when only bytes or the user move it on.
    std::optional<std::int64_t> WakeAt() const;

    // A request is out and its reply has not been read whole. Stays set after a
    // failure before the reply's header was complete, until the next Start.
    bool Busy() const { return phase_ == Phase::Delay || phase_ == Phase::Header || phase_ == Phase::Payload || stalledBusy_; }
    // The last poll's duration in ms, or -1 after one without payload or failed;
    // kept from one connection to the next.
    int RoundTrip() const { return roundTrip_; }
    // Whether the sound of this connection reaches the sound road.
    bool SoundOn() const { return soundOn_; }
    // Polling goes on: between polls or inside one.
    bool Polling() const { return phase_ != Phase::Idle && exchange_ == Exchange::Poll; }

    static constexpr int PollIntervalMs = 50;   // from the end of one exchange to the next poll
    static constexpr int FormatWaitMs = 10;     // after the format request, before its reply is read
    // A reply larger than this is refused: no picture or three seconds of sound
    // comes near it, and a broken peer must not make the viewer allocate gigabytes.
    static constexpr std::uint32_t MaxReplySize = 64u * 1024 * 1024;

private:
    enum class Phase { Idle, Pause, Delay, Header, Payload };
    enum class Exchange { Format, Poll };

    void Run(const std::function<void()>& step);
    void Advance();
    void Send(const TPacketHeader& request, int waitMs);
    bool ReadInto(std::uint8_t* data, std::size_t size, std::size_t& got);
    bool ReadPayload();
    void CheckReadTimeout();
    void HeaderDone();
    void PayloadDone();
    void FormatDone();
    void PollDone();
    void EndExchange(int roundTrip);
    void Fail(const std::string& message);
    TViewerSound* Sound() const { return sound_.get(); }

    TSessionTransport& transport_;
    TSessionView& view_;
    const std::unique_ptr<TViewerSound>& sound_;
    std::function<std::int64_t()> clock_;

    Phase phase_ = Phase::Idle;
    Exchange exchange_ = Exchange::Format;
    bool stalledBusy_ = false;     // a failure before a reply's header left its request unanswered
    bool soundOn_ = false;
    bool quiet_ = false;           // failures are not shown: the window is closing
    int roundTrip_ = 20;
    std::int64_t t0_ = 0;          // the exchange's start (poll) or its header's arrival (format)
    std::int64_t wakeAt_ = 0;      // Pause: next poll; Delay: first read
    std::int64_t lastData_ = 0;    // when bytes last arrived, for the read time-out
    std::uint8_t header_[TPacketHeader::WireSize] = {};
    std::size_t headerGot_ = 0;
    TPacketHeader reply_;
    std::vector<std::uint8_t> payload_;   // the payload of the reply in hand, reused
    std::size_t payloadGot_ = 0;
    std::deque<std::string> errors_;      // to show once the step is done
};

} // namespace lumora
