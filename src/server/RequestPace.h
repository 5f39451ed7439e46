#pragma once
// What a connection's network thread does after each request besides the
// reply: it paces the connection to its request budget, marks the connection
// as held to it (so that the listener may give its place to a newcomer), and
// sums the connection's repeated log lines.
#include "platform/net/TcpServer.h"
#include "server/RequestBudget.h"
#include "server/ServerLog.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace lumora {

class TRequestPace {
public:
    using LogSink = std::function<void(const QString& line)>;
    // perSecond: the budget of requests that bring nothing new; peer: how
    // log lines name the connection (PeerText); log takes each line due.
    TRequestPace(double perSecond, QString peer, LogSink log);

    // After a request of kind was answered (fresh: with sound or a picture).
    // Requests of no reply that follow it, already received, are taken with
    // it. Rests when the budget says so; false when the server stopped
    // meanwhile.
    bool Handled(net::TcpConnection& connection, std::uint8_t kind, bool fresh);
    // The connection ends: the lines still due.
    void End();

private:
    void Flush();

    TRequestBudget budget_;
    TConnectionLines lines_;
    LogSink log_;
    QStringList due_; // reused from request to request
};

// Takes the whole requests of no reply at the front of what the connection
// has received (no system call); returns how many.
std::int64_t SkipRequestsWithoutReply(net::TcpConnection& connection);

} // namespace lumora
