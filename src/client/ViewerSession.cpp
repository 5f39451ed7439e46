#include "client/ViewerSession.h"

#include "deaudio/AudioErrors.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace lumora {

namespace {

std::string Format(const char* pattern, long long value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

TViewerSession::TViewerSession(TSessionTransport& transport, TSessionView& view, const std::unique_ptr<TViewerSound>& sound,
                               std::function<std::int64_t()> clockMs)
    : transport_(transport), view_(view), sound_(sound), clock_(std::move(clockMs))
{
}

void TViewerSession::Start()
{
    phase_ = Phase::Idle;
    stalledBusy_ = false;
    soundOn_ = false;
    quiet_ = false;
    errors_.clear();
    Run([this] {
        exchange_ = Exchange::Format;
        Send(packet::FormatRequest(true), FormatWaitMs);
    });
}

void TViewerSession::Stop(bool quiet)
{
    quiet_ = quiet;
    Run([this] {
        const bool waiting = phase_ == Phase::Delay || phase_ == Phase::Header || phase_ == Phase::Payload;
        if (waiting) {
            // The reply that was awaited will never be read on this connection.
            stalledBusy_ = phase_ != Phase::Payload;
            if (exchange_ == Exchange::Poll)
                roundTrip_ = -1;
            phase_ = Phase::Idle;
            view_.EnableHostControls();
            errors_.push_back("Not connected.");
        }
        phase_ = Phase::Idle;
    });
}

void TViewerSession::OnReadable()
{
    Run([this] { Advance(); });
}

void TViewerSession::OnTimer()
{
    Run([this] { Advance(); });
}

bool TViewerSession::WantsRead() const
{
    return phase_ == Phase::Header || phase_ == Phase::Payload;
}

std::optional<std::int64_t> TViewerSession::WakeAt() const
{
    switch (phase_) {
    case Phase::Pause:
    case Phase::Delay: return wakeAt_;
    case Phase::Header:
    case Phase::Payload:
        if (const int timeout = transport_.ReadTimeout(); timeout > 0)
            return lastData_ + timeout;
        return std::nullopt;
    case Phase::Idle: break;
    }
    return std::nullopt;
}

// Every entry ends here: the step, then the view re-arms its watches, then the
// messages. A message box runs events, so the session must be settled by then;
// a step that runs inside the box shows its own messages from the same queue.
void TViewerSession::Run(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    view_.Rearm();
    while (!errors_.empty()) {
        const std::string message = std::move(errors_.front());
        errors_.pop_front();
        if (!quiet_)
            view_.ShowError(message);
    }
}

void TViewerSession::Fail(const std::string& message)
{
    std::string text = message;
    switch (phase_) {
    case Phase::Payload:
        // What follows on the connection cannot be trusted to be a header.
        text = "The server's reply was incomplete: " + std::to_string(payloadGot_) + " of its " + std::to_string(reply_.Size)
             + " bytes arrived.\n" + message;
        if (transport_.Connected())
            transport_.Disconnect();
        stalledBusy_ = false;
        break;
    case Phase::Delay:
    case Phase::Header:
        // The reply may still come; it is never read on this connection.
        stalledBusy_ = true;
        break;
    case Phase::Idle:
    case Phase::Pause: break;
    }
    if (exchange_ == Exchange::Poll)
        roundTrip_ = -1;
    phase_ = Phase::Idle;
    view_.EnableHostControls();
    errors_.push_back(std::move(text));
}

void TViewerSession::Advance()
{
    for (;;) {
        const std::int64_t now = clock_();
        switch (phase_) {
        case Phase::Idle: return;
        case Phase::Pause:
            if (now < wakeAt_)
                return;
            if (!transport_.Connected()) {
                phase_ = Phase::Idle;
                return;
            }
            exchange_ = Exchange::Poll;
            view_.SetConnectImage(1);
            // Truncating division: -1 and 0 to 3 give no wait.
            Send(packet::PollRequest(), roundTrip_ / 4);
            break;
        case Phase::Delay:
            if (now < wakeAt_)
                return;
            phase_ = Phase::Header;
            lastData_ = now;
            break;
        case Phase::Header:
            if (!ReadInto(header_, sizeof header_, headerGot_)) {
                CheckReadTimeout();
                return;
            }
            HeaderDone();
            break;
        case Phase::Payload:
            if (!ReadPayload()) {
                CheckReadTimeout();
                return;
            }
            PayloadDone();
            break;
        }
    }
}

void TViewerSession::Send(const TPacketHeader& request, int waitMs)
{
    // From here the request counts as out: a failed write leaves the exchange stalled.
    phase_ = Phase::Delay;
    headerGot_ = 0;
    payloadGot_ = 0;
    t0_ = clock_();
    wakeAt_ = t0_ + std::max(waitMs, 0);
    std::uint8_t buffer[TPacketHeader::WireSize] = {};
    request.EncodeTo(buffer);
    transport_.Write(buffer, sizeof buffer);
}

bool TViewerSession::ReadInto(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    while (got < size) {
        const std::size_t n = transport_.ReadSome(data + got, size - got);
        if (n == 0)
            return false;
        got += n;
        lastData_ = clock_();
    }
    return true;
}

// The buffer grows with what has arrived, not with what the header claims: a
// header alone makes the viewer allocate nothing to speak of.
bool TViewerSession::ReadPayload()
{
    constexpr std::size_t firstStep = 64 * 1024;
    while (payloadGot_ < reply_.Size) {
        if (payload_.size() == payloadGot_)
            payload_.resize(std::min<std::size_t>(reply_.Size, std::max(firstStep, 2 * payloadGot_)));
        if (!ReadInto(payload_.data(), payload_.size(), payloadGot_))
            return false;
    }
    return true;
}

void TViewerSession::CheckReadTimeout()
{
    const int timeout = transport_.ReadTimeout();
    if (timeout > 0 && clock_() - lastData_ >= timeout)
        throw std::runtime_error("Read timed out.");
}

void TViewerSession::HeaderDone()
{
    reply_ = TPacketHeader::Decode(header_);
    std::uint32_t limit = MaxReplySize;
    if (exchange_ == Exchange::Format) {
        // The format's time is that of its payload.
        t0_ = clock_();
        if (reply_.Size == 0) {
            FormatDone();
            return;
        }
    } else {
        view_.SetConnectImage(0);
        if (reply_.Size == 0) {
            EndExchange(-1);
            return;
        }
        if (reply_.Kind == packet::KindData && reply_.SubKind == packet::SubKindImage) {
            view_.SetStatusText(Format("Image:%lld", reply_.Size), 1);
        } else if (reply_.Kind == packet::KindData && reply_.SubKind == packet::SubKindSound) {
            view_.SetStatusText(Format("Audio:%lld", reply_.Size), 2);
            // Sound is bounded by the connection's format: the server never holds more than three seconds.
            limit = std::min(limit, soundOn_ ? Sound()->MaxPlaySize() : TViewerSound::MaxSoundReply);
        }
    }
    if (reply_.Size > limit) {
        phase_ = Phase::Idle;
        transport_.Disconnect();
        throw std::runtime_error("The server sent a reply of " + std::to_string(reply_.Size) + " bytes, more than the "
                                 + std::to_string(limit) + " bytes a reply may have; the connection was closed.");
    }
    payload_.clear();
    payloadGot_ = 0;
    phase_ = Phase::Payload;
}

void TViewerSession::PayloadDone()
{
    if (exchange_ == Exchange::Format)
        FormatDone();
    else
        PollDone();
}

// A format the sound road cannot take (a codec it cannot build, a device it
// cannot open), or a reply that brings no format at all, is told once; the
// connection goes on with pictures alone.
void TViewerSession::FormatDone()
{
    soundOn_ = false;
    if (reply_.Kind == packet::KindFormat && reply_.Size >= 1) {
        try {
            Sound()->Start(payload_.data(), reply_.Size);
            soundOn_ = true;
            view_.SetStatusText(Format("FormatInfo=%lld[msec]", clock_() - t0_), 3);
        } catch (const std::exception& e) {
            errors_.push_back(e.what());
        }
    } else {
        // Its payload, if any, has been read off the connection and is dropped.
        errors_.push_back("The server answered the format request without a sound format (a reply of kind "
                          + std::to_string(reply_.Kind) + " with " + std::to_string(reply_.Size)
                          + " bytes): this connection has no sound.");
    }
    EndExchange(roundTrip_);
}

void TViewerSession::PollDone()
{
    try {
        if (reply_.Kind == packet::KindData && reply_.SubKind == packet::SubKindImage) {
            view_.ShowPicture(payload_.data(), reply_.Size);
        } else if (reply_.Kind == packet::KindData && reply_.SubKind == packet::SubKindSound && soundOn_) {
            try {
                Sound()->Play(payload_.data(), reply_.Size);
            } catch (const EACMConversionError& e) {
                // This reply's sound is lost; the loop goes on.
                view_.SetStatusText(e.what(), 3);
            }
        }
        // No other reply is expected to a poll: its payload has been read and is dropped.
    } catch (const std::exception& e) {
        // The reply was read whole: the connection is in step, polling goes on.
        view_.EnableHostControls();
        errors_.push_back(e.what());
        EndExchange(-1);
        return;
    }
    const int result = int(clock_() - t0_);
    view_.SetStatusText(Format(" %4lldms", result), 3);
    EndExchange(result);
}

void TViewerSession::EndExchange(int roundTrip)
{
    if (exchange_ == Exchange::Poll)
        roundTrip_ = roundTrip;
    phase_ = Phase::Pause;
    wakeAt_ = clock_() + PollIntervalMs;
}

} // namespace lumora
