/*
 * Ties one connection's TRequestBudget and TConnectionLines together. After each answered request
 * it classifies the request, charges the budget, publishes the held state on the connection, hands
 * the due log lines to the sink and pauses for any rest owed.
 */
#include "server/RequestPace.h"

#include "common/Protocol.h"

namespace lumora {

TRequestPace::TRequestPace(double perSecond, QString peer, LogSink log)
    : budget_(perSecond, TRequestBudget::Clock::now()), lines_(std::move(peer), &LogTimeNow), log_(std::move(log))
{
}

bool TRequestPace::Handled(net::TcpConnection& connection, std::uint8_t kind, bool fresh)
{
    std::int64_t count = 1;
    TRequestOutcome outcome = fresh ? TRequestOutcome::Fresh : TRequestOutcome::NothingNew;
    // Any kind other than format or data gets no reply. The no-reply requests already received
    // right behind it are taken and counted with it.
    if (kind != packet::KindFormat && kind != packet::KindData) {
        outcome = TRequestOutcome::NoReply;
        count += SkipRequestsWithoutReply(connection);
    }
    const auto now = TRequestBudget::Clock::now();
    // The read has ended when less than one header is left of what was received.
    const bool readEnded = connection.Received().size() < TPacketHeader::WireSize;
    const auto rest = budget_.Spend(outcome, readEnded, now);
    connection.SetHeldSince(budget_.Held() ? std::optional(budget_.HeldSince()) : std::nullopt);
    lines_.Requests(kind, count, budget_.Held(), now, due_);
    Flush();
    // No rest means go on; otherwise the result of the pause decides whether the connection goes
    // on.
    return rest == TRequestBudget::Clock::duration::zero()
        || connection.Pause(std::chrono::duration_cast<std::chrono::milliseconds>(rest));
}

void TRequestPace::End()
{
    lines_.End(due_);
    Flush();
}

void TRequestPace::Flush()
{
    if (due_.isEmpty())
        return;
    for (const QString& line : due_)
        log_(line);
    due_.clear();
}

std::int64_t SkipRequestsWithoutReply(net::TcpConnection& connection)
{
    const auto received = connection.Received();
    std::size_t taken = 0;
    // Steps one header at a time, taking each no-reply request as a bare header. The first format
    // or data request, or a partial header, stops it.
    while (received.size() - taken >= TPacketHeader::WireSize && received[taken] != packet::KindFormat
           && received[taken] != packet::KindData)
        taken += TPacketHeader::WireSize;
    connection.Consume(taken);
    return static_cast<std::int64_t>(taken / TPacketHeader::WireSize);
}

} // namespace lumora
