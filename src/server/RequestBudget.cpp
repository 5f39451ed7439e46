/*
 * A token bucket. Spend refills it by the elapsed time, charges only requests that bring nothing
 * new, and returns the rest owed once the tokens go negative.
 */
#include "server/RequestBudget.h"

#include <algorithm>

namespace lumora {

// Starts full: 40 a second gives a burst, and a first allowance, of 10.
TRequestBudget::TRequestBudget(double perSecond, Clock::time_point now)
    : rate_(perSecond), burst_(perSecond / 4), tokens_(burst_), refilled_(now)
{
}

TRequestBudget::Clock::duration TRequestBudget::Spend(TRequestOutcome outcome, bool readEnded, Clock::time_point now)
{
    using namespace std::chrono;
    tokens_ = std::min(burst_, tokens_ + duration<double>(now - refilled_).count() * rate_);
    refilled_ = now;
    // Held ends only once the bucket is full again.
    if (held_ && tokens_ >= burst_)
        held_ = false;

    bool charged = outcome == TRequestOutcome::NothingNew;
    if (outcome == TRequestOutcome::NoReply)
        charged = readEnded && !answeredInRead_;
    else
        answeredInRead_ = true;
    if (readEnded)
        answeredInRead_ = false;
    if (!charged)
        return Clock::duration::zero();

    tokens_ -= 1;
    if (tokens_ >= 0)
        return Clock::duration::zero();
    if (!held_) {
        held_ = true;
        heldSince_ = now;
    }
    // Rest until the tokens are back at zero: rate 40 and tokens -0.2 give 5 ms, which is raised
    // to MinRest.
    return std::max<Clock::duration>(MinRest, duration_cast<Clock::duration>(duration<double>(-tokens_ / rate_)));
}

} // namespace lumora
