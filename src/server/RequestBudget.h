#pragma once
// How many requests a connection may make that bring it nothing new, and what
// becomes of one that makes more: it rests, and when it goes on doing so it is
// held to its budget (it may then lose its place to a newcomer).
#include <chrono>

namespace lumora {

// What one request brought the connection that made it.
enum class TRequestOutcome {
    Fresh,      // sound or a picture went out
    NothingNew, // answered with nothing new: a format reply or an empty poll
    NoReply,    // a kind that gets no reply
};

// One connection's allowance of requests, on the clock it is given. Answered
// requests that bring nothing new spend it, at most PerSecond a second with a
// quarter of a second's worth at once; beyond that the connection rests.
// Requests of no reply cost the server nothing once received: only a socket
// read that brought nothing but such requests spends one (so a peer that sent
// heaps of them and left has them read in a moment, and its end seen). A
// connection that had to rest is held to its budget until its allowance is
// whole again. Used by the connection's own thread only.
class TRequestBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds MinRest{10};

    TRequestBudget(double perSecond, Clock::time_point now);

    // One request handled at now. readEnded: no whole request is left of the
    // socket read that brought it. Returns how long to rest before the next
    // request (zero: none).
    Clock::duration Spend(TRequestOutcome outcome, bool readEnded, Clock::time_point now);

    bool Held() const { return held_; }
    // Since when it is held (only while Held).
    Clock::time_point HeldSince() const { return heldSince_; }

private:
    const double rate_;  // requests a second
    const double burst_; // requests at once
    double tokens_;
    Clock::time_point refilled_;
    bool answeredInRead_ = false; // a request of the current socket read was answered
    bool held_ = false;
    Clock::time_point heldSince_;
};

} // namespace lumora
