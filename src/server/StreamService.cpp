/*
 * Runs the server's TCP side and reports it to the operator. The constructor wires the server's
 * callbacks. The connect, execute and disconnect handlers run on connection threads: they register
 * and drop each viewer's record, answer its requests within a budget, and hand log lines and count
 * changes to logHandOff_. On the user-interface thread, a posted DrainLog takes what has gathered,
 * at most once every LogDrainPeriodMs, and updates the sink, ConnectionCount and the status text.
 */
#include "server/StreamService.h"

#include "common/DateTimeText.h"
#include "common/Errors.h"
#include "common/PostStep.h"
#include "server/RequestPace.h"

#include <QStringList>
#include <QTime>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace lumora {

namespace {

QString TimeNow()
{
    return LongTimeText(QTime::currentTime());
}

// A viewer's record with what its own connection thread keeps besides.
class TServedClient : public TClient {
public:
    // Emplaced in TCPServerConnect before the record is handed to the connection, so a record
    // found through the connection's state has it; Execute and Disconnect dereference it
    // unchecked.
    std::optional<TRequestPace> Pace; // from the connection on
};

} // namespace

TStreamService::TStreamService()
{
    // Limits and handlers are set here, before any Listen starts the server.
    TCPServer.SetMaxConnections(MaxConnections);
    TCPServer.SetIdleLimit(IdleLimit);
    TCPServer.OnConnect = [this](net::TcpConnection& c) { TCPServerConnect(c); };
    TCPServer.OnExecute = [this](net::TcpConnection& c) { TCPServerExecute(c); };
    TCPServer.OnDisconnect = [this](net::TcpConnection& c) { TCPServerDisconnect(c); };
    // Listen errors and resumption go through QueueLog like the handlers' lines, so they reach the
    // sink only on the user-interface thread.
    TCPServer.OnListenError = [this](const std::string& error) {
        QueueLog(TimeNow() + QStringLiteral(" Not accepting connections (%1); trying again").arg(QString::fromStdString(error)));
    };
    TCPServer.OnListenResumed = [this] { QueueLog(TimeNow() + QStringLiteral(" Accepting connections again")); };
}

TStreamService::~TStreamService()
{
    // A destructor must not throw, so a socket error from stopping is swallowed.
    try {
        TCPServer.Stop();
    } catch (const net::ESocketError&) {
        // Handlers past the time-out are still waited for by the server's own destructor.
    }
}

void TStreamService::Listen()
{
    // Checked before the cast below: without it, 70000 would become port 4464.
    if (port_ < 1 || port_ > 65535)
        throw ELumoraError("Invalid port number: " + std::to_string(port_));
    TCPServer.SetPort(static_cast<std::uint16_t>(port_));
    TCPServer.Start();
}

void TStreamService::Stop()
{
    TCPServer.Stop();
}

void TStreamService::ChangePort(int port)
{
    if (TCPServer.Active()) {
        TCPServer.Stop();
        // The disconnections' steps are waiting; carry them out now so that the
        // host information shows after them.
        DrainLogNow();
    }
    port_ = port;
    // Listen also after a bind that failed before: the new port may be free.
    // Panel 4 names a port only while the server listens on it.
    try {
        Listen();
    } catch (...) {
        // The status is cleared only when it shows the host line that ShowHostInfo(true) writes,
        // so a connection count shown there stays. The original error then goes on.
        if (log_ != nullptr && log_->ServerStatus().startsWith(QStringLiteral("HostName = ")))
            ShowServerStatus(QString());
        throw;
    }
    ShowHostInfo(true);
}

void TStreamService::ShowHostInfo(bool toStatus)
{
    QStringList addresses;
    for (const std::string& a : net::LocalAddresses())
        addresses << QString::fromStdString(a);
    const QString host = QString::fromStdString(net::LocalHostName());
    const QString ips = addresses.join(QLatin1Char(','));
    if (toStatus)
        ShowServerStatus(QStringLiteral("HostName = %1, IP address = %2 Port = %3").arg(host, ips).arg(port_));
    else
        AddLog(QStringLiteral("HostName = %1\r\nIP address = %2\r\nPort = %3").arg(host, ips).arg(port_));
}

void TStreamService::ShowServerStatus(const QString& text)
{
    if (log_ != nullptr)
        log_->ShowServerStatus(text);
}

void TStreamService::AddLog(const QString& text)
{
    if (log_ == nullptr)
        return;
    // CRLF and LF both break lines, so the three-line host text becomes three log lines, with none
    // reported as dropped.
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    log_->AddLogLines(lines.split(QLatin1Char('\n')), 0);
}

// --- network threads -----------------------------------------------------------------
// They compose their texts and queue them for the user-interface thread; they
// never wait for it, since it may itself be waiting for them to end.

void TStreamService::QueueLog(const QString& text)
{
    // A drain is posted only when Add returns true, so lines added while one is queued go out with
    // it.
    if (logHandOff_.Add(text))
        PostStep(&uiThread_, [this] { DrainLog(); });
}

void TStreamService::QueueConnectionStep(int change, const QString& logText)
{
    if (logHandOff_.Add(logText, change, true))
        PostStep(&uiThread_, [this] { DrainLog(); });
}

void TStreamService::DrainLog()
{
    // However often lines come, the interface thread takes them in batches.
    if (lastDrain_.isValid() && lastDrain_.elapsed() < LogDrainPeriodMs) {
        QTimer::singleShot(int(LogDrainPeriodMs - lastDrain_.elapsed()), &uiThread_, [this] { DrainLog(); });
        return;
    }
    DrainLogNow();
}

void TStreamService::DrainLogNow()
{
    // Restarted before taking, so the period counts from this batch.
    lastDrain_.start();
    const TLogHandOff::TBatch batch = logHandOff_.Take();
    if (log_ != nullptr)
        log_->AddLogLines(batch.Lines, batch.Dropped);
    // CountChange sums the steps' changes: three connects and one disconnect in a batch add 2.
    // From one connection upward, the status shows the count text; otherwise it shows the
    // not-connected text.
    if (batch.ConnectionSteps > 0) {
        ConnectionCount += batch.CountChange;
        ShowServerStatus(ConnectionCount >= 1 ? QStringLiteral("接続数:%1").arg(ConnectionCount)
                                              : QStringLiteral("未接続"));
    }
}

void TStreamService::TCPServerConnect(net::TcpConnection& connection)
{
    const net::Endpoint& local = connection.Local();
    const net::Endpoint& peer = connection.Peer();
    // The record goes to the connection. registered keeps a reference taken before the move, so
    // the registry is given the same object.
    auto client = std::make_unique<TServedClient>();
    client->SetHostName(peer.Address);
    client->Thread = &connection;
    client->FrameReady = true;
    const QString label = QString::fromStdString(client->HostName);
    client->Pace.emplace(RequestBudgetPerSecond, PeerText(label, QString::fromStdString(peer.Address), peer.Port),
                         [this](const QString& line) { QueueLog(line); });
    TClient& registered = *client;
    connection.SetState(std::move(client));
    Viewers.ClientList.Add(&registered);

    const QString lines = QStringList{
        TimeNow() + QStringLiteral(" Connection from \"%1\"").arg(label),
        QStringLiteral("Localname=%1").arg(QString::fromStdString(net::LocalHostName())),
        QStringLiteral("IPAddress=%1").arg(QString::fromStdString(local.Address)),
        QStringLiteral("Port=%1").arg(local.Port),
        QStringLiteral("from Peer=%1").arg(QString::fromStdString(peer.Address)),
        QStringLiteral("from PeerPort=%1").arg(peer.Port),
        QString(),
    }.join(QLatin1Char('\n'));
    QueueConnectionStep(+1, lines);
}

void TStreamService::TCPServerExecute(net::TcpConnection& connection)
{
    auto* client = connection.State<TServedClient>();
    // A connection without a record has nothing to serve and is closed.
    if (client == nullptr) {
        connection.Close();
        return;
    }
    bool fresh = false;
    const std::uint8_t kind = Viewers.AnswerRequest(connection, *client, &fresh);
    // Handled is given the kind and freshness that AnswerRequest reported; a false answer closes
    // the connection.
    if (!client->Pace->Handled(connection, kind, fresh))
        connection.Close();
}

void TStreamService::TCPServerDisconnect(net::TcpConnection& connection)
{
    auto* client = connection.State<TServedClient>();
    if (client == nullptr)
        return;
    client->Pace->End();
    // Built from the record before it is dropped: the record first leaves the registry, then the
    // connection's state is cleared.
    const QString line = TimeNow() + QStringLiteral(" Disconnect from \"%1\"\n").arg(QString::fromStdString(client->HostName));
    Viewers.ClientList.Remove(client);
    connection.SetState(nullptr);
    QueueConnectionStep(-1, line);
}

} // namespace lumora
