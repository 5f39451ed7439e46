#pragma once
// The server's network service: the TCP server on the configured port, the
// registered viewers with the newest picture, their sound and the format (the
// registry), and each connection's handlers and request budget. The program
// owns one; the windows are handed it. It tells the operator what happens
// (connections, format requests, the host information, the connection count)
// through a log sink on the user-interface thread. The network threads never
// touch the sink: their lines gather in a bounded hand-off that the
// user-interface thread takes in batches.
#include "common/Protocol.h"
#include "platform/net/TcpServer.h"
#include "server/CommonU.h"
#include "server/ServerLog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>

namespace lumora {

class TStreamService {
    // Before TCPServer: its threads add lines until it has stopped.
    TLogHandOff logHandOff_;

public:
    TStreamService();
    // Stops the TCP server (its disconnect handlers run) before the registry goes.
    ~TStreamService();
    TStreamService(const TStreamService&) = delete;
    TStreamService& operator=(const TStreamService&) = delete;

    static constexpr int DesignPort = packet::DefaultPort;
    static constexpr int MaxConnections = 30;
    // A connection with which nothing has moved for this long (no request
    // read, no reply byte taken by the viewer) is closed like any other that
    // ends. A working viewer sends its next request 50 ms after a reply has
    // reached it, and takes its reply as fast as its link allows, however
    // slow. A vanished peer is found on the same scale (keep-alive, about two
    // minutes). Tests shorten it through TCPServer.SetIdleLimit.
    static constexpr std::chrono::seconds IdleLimit{120};
    // Requests that bring a viewer nothing new (format requests, empty polls,
    // socket reads of nothing but unknown kinds) are answered at most this
    // many times a second per connection; beyond it the connection's thread
    // rests, and the log names the connection as held to its budget. A viewer
    // makes some 20 a second; a client that makes thousands only takes time
    // from the pictures of the others, and when all places are taken it may
    // lose its own to a newcomer.
    static constexpr int RequestBudgetPerSecond = 500;
    // The user-interface thread takes the log's lines at most this often.
    static constexpr int LogDrainPeriodMs = 50;

    // Declared before TCPServer: its threads use it until the server has stopped.
    TViewerRegistry Viewers;
    net::TcpServer TCPServer;
    int ConnectionCount = 0; // user-interface thread only

    // Where lines and status texts go from now on (nullptr: nowhere). Lines
    // already taken are not sent again. User-interface thread.
    void SetLog(IServerLog* log) { log_ = log; }

    // The configured port: the one listened on, or to be listened on.
    int Port() const { return port_; }
    // Records the port without listening on it (the settings' value).
    void SetPort(int port) { port_ = port; }
    // Listens on the configured port; raises the socket layer's error
    // ("Could not bind socket. ...") when it is taken or out of range.
    void Listen();
    // Stops listening, closes every connection and waits for their threads.
    void Stop();
    // Listens on a new port: every connection is closed (their disconnections
    // are logged first), then the host information names the new port.
    void ChangePort(int port);
    // The host name, its IPv4 addresses and the port: one line on status panel
    // 4 (toStatus), or three lines in the log.
    void ShowHostInfo(bool toStatus);
    void ShowServerStatus(const QString& text);

    // Carries out at once what the network threads have handed over so far.
    void DrainLogNow();

private:
    // Network threads.
    void TCPServerConnect(net::TcpConnection& connection);
    void TCPServerExecute(net::TcpConnection& connection);
    void TCPServerDisconnect(net::TcpConnection& connection);

    // Steps for the user-interface thread; the network threads never wait for
    // them. They gather in logHandOff_, and one queued DrainLog carries out all
    // that gathered since the last: however fast the viewers make lines, the
    // interface has at most one step and a bounded batch waiting. A connection
    // step logs its lines, then shows the count. Lines are taken at most every
    // LogDrainPeriodMs.
    void QueueLog(const QString& text);
    void QueueConnectionStep(int change, const QString& logText);
    void DrainLog();
    // User-interface thread: the log's lines as the sink shows them.
    void AddLog(const QString& text);

    IServerLog* log_ = nullptr; // user-interface thread
    QObject uiThread_;          // the steps' context: created on, and run by, the user-interface thread
    QElapsedTimer lastDrain_;   // user-interface thread
    int port_ = DesignPort;     // user-interface thread
};

} // namespace lumora
