#include "server/ServerSetUnit.h"

#include "common/DateTimeText.h"
#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/PostStep.h"
#include "server/CommonU.h"
#include "server/LumoServerMainUnit.h"
#include "server/RequestPace.h"
#include "widgets/HandlerGuard.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

TServerSetForm* ServerSetForm = nullptr;

using lumora::TClient;

namespace {

// Adds text to the server log; a text with line breaks becomes several lines.
void AddLog(const QString& text)
{
    if (LumoMainForm == nullptr)
        return;
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lumora::AppendLogLines(*LumoMainForm->ServerMemo, lines.split(QLatin1Char('\n')));
}

QString TimeNow()
{
    return lumora::LongTimeText(QTime::currentTime());
}

// A viewer's record with what its own connection thread keeps besides.
class TServedClient : public TClient {
public:
    std::optional<lumora::TRequestPace> Pace; // from the connection on
};

} // namespace

// The window only carries the TCP server: it is shown, but the window manager
// never lists it, and it takes neither the focus nor a click, so Alt+Tab cannot
// land on it and leave the main window's keys dead.
constexpr Qt::WindowFlags HiddenCarrierFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                                             | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput;

TServerSetForm::TServerSetForm(QWidget* parent) : QWidget(parent, HiddenCarrierFlags)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    ServerSetForm = this;
    setObjectName(QStringLiteral("ServerSetForm"));
    setWindowTitle(QStringLiteral("Server"));
    TCPServer.SetMaxConnections(MaxConnections);
    TCPServer.SetIdleLimit(IdleLimit);
    TCPServer.OnConnect = [this](lumora::net::TcpConnection& c) { TCPServerConnect(c); };
    TCPServer.OnExecute = [this](lumora::net::TcpConnection& c) { TCPServerExecute(c); };
    TCPServer.OnDisconnect = [this](lumora::net::TcpConnection& c) { TCPServerDisconnect(c); };
    TCPServer.OnListenError = [this](const std::string& error) {
        QueueLog(TimeNow() + QStringLiteral(" Not accepting connections (%1); trying again").arg(QString::fromStdString(error)));
    };
    TCPServer.OnListenResumed = [this] { QueueLog(TimeNow() + QStringLiteral(" Accepting connections again")); };
    lumora::RunGuarded([this] { FormCreate(); });
}

TServerSetForm::~TServerSetForm()
{
    FormDestroy();
    if (ServerSetForm == this)
        ServerSetForm = nullptr;
}

void TServerSetForm::FormCreate()
{
    ConnectionCount = 0;
    LoadSettings();
    StartServer(); // a port in use ends creation here, after the error is shown
    if (port_ != DesignPort) {
        ShowHostInfo(true);
        ShowHostInfo(false);
    }
}

void TServerSetForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    lumora::RunGuarded([this] { FormShow(); });
}

void TServerSetForm::FormShow()
{
    ShowHostInfo(false);
}

void TServerSetForm::FormDestroy()
{
    lumora::RunGuarded([this] { TCPServer.Stop(); });
    lumora::RunGuarded([this] { SaveSettings(); });
}

void TServerSetForm::LoadSettings()
{
    if (LumoMainForm != nullptr)
        port_ = lumora::TIniFile(LumoMainForm->IniFileName).ReadInteger("Server", "Port", DesignPort);
}

void TServerSetForm::SaveSettings()
{
    if (LumoMainForm != nullptr)
        lumora::TIniFile(LumoMainForm->IniFileName).WriteInteger("Server", "Port", port_);
}

void TServerSetForm::StartServer()
{
    if (port_ < 1 || port_ > 65535)
        throw lumora::ELumoraError("Invalid port number: " + std::to_string(port_));
    TCPServer.SetPort(static_cast<std::uint16_t>(port_));
    TCPServer.Start();
}

void TServerSetForm::ChangePort(int port)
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
        StartServer();
    } catch (...) {
        if (LumoMainForm != nullptr && LumoMainForm->StatusText(4).startsWith(QStringLiteral("HostName = ")))
            ShowServerStatus(QString());
        throw;
    }
    ShowHostInfo(true);
}

void TServerSetForm::ShowHostInfo(bool toStatus)
{
    QStringList addresses;
    for (const std::string& a : lumora::net::LocalAddresses())
        addresses << QString::fromStdString(a);
    const QString host = QString::fromStdString(lumora::net::LocalHostName());
    const QString ips = addresses.join(QLatin1Char(','));
    if (toStatus)
        ShowServerStatus(QStringLiteral("HostName = %1, IP address = %2 Port = %3").arg(host, ips).arg(port_));
    else
        AddLog(QStringLiteral("HostName = %1\r\nIP address = %2\r\nPort = %3").arg(host, ips).arg(port_));
}

void TServerSetForm::ShowServerStatus(const QString& text)
{
    if (LumoMainForm != nullptr)
        LumoMainForm->SetStatusText(text, 4);
}

// --- network threads -----------------------------------------------------------------
// They compose their texts and queue them for the user-interface thread; they
// never wait for it, since it may itself be waiting for them to end.

void TServerSetForm::QueueLog(const QString& text)
{
    if (logHandOff_.Add(text))
        lumora::PostStep(this, [this] { DrainLog(); });
}

void TServerSetForm::QueueConnectionStep(int change, const QString& logText)
{
    if (logHandOff_.Add(logText, change, true))
        lumora::PostStep(this, [this] { DrainLog(); });
}

void TServerSetForm::DrainLog()
{
    // However often lines come, the interface thread takes them in batches.
    if (lastDrain_.isValid() && lastDrain_.elapsed() < LogDrainPeriodMs) {
        QTimer::singleShot(int(LogDrainPeriodMs - lastDrain_.elapsed()), this, [this] { DrainLog(); });
        return;
    }
    DrainLogNow();
}

void TServerSetForm::DrainLogNow()
{
    lastDrain_.start();
    const lumora::TLogHandOff::TBatch batch = logHandOff_.Take();
    if (LumoMainForm != nullptr)
        lumora::AppendLogLines(*LumoMainForm->ServerMemo, batch.Lines, batch.Dropped);
    if (batch.ConnectionSteps > 0) {
        ConnectionCount += batch.CountChange;
        ShowServerStatus(ConnectionCount >= 1 ? QStringLiteral("接続数:%1").arg(ConnectionCount)
                                              : QStringLiteral("未接続"));
    }
}

void TServerSetForm::TCPServerConnect(lumora::net::TcpConnection& connection)
{
    const lumora::net::Endpoint& local = connection.Local();
    const lumora::net::Endpoint& peer = connection.Peer();
    auto client = std::make_unique<TServedClient>();
    client->SetHostName(peer.Address);
    client->Thread = &connection;
    client->FrameReady = true;
    const QString label = QString::fromStdString(client->HostName);
    client->Pace.emplace(RequestBudgetPerSecond, lumora::PeerText(label, QString::fromStdString(peer.Address), peer.Port),
                         [this](const QString& line) { QueueLog(line); });
    TClient& registered = *client;
    connection.SetState(std::move(client));
    lumora::ClientList.Add(&registered);

    const QString lines = QStringList{
        TimeNow() + QStringLiteral(" Connection from \"%1\"").arg(label),
        QStringLiteral("Localname=%1").arg(QString::fromStdString(lumora::net::LocalHostName())),
        QStringLiteral("IPAddress=%1").arg(QString::fromStdString(local.Address)),
        QStringLiteral("Port=%1").arg(local.Port),
        QStringLiteral("from Peer=%1").arg(QString::fromStdString(peer.Address)),
        QStringLiteral("from PeerPort=%1").arg(peer.Port),
        QString(),
    }.join(QLatin1Char('\n'));
    QueueConnectionStep(+1, lines);
}

void TServerSetForm::TCPServerExecute(lumora::net::TcpConnection& connection)
{
    auto* client = connection.State<TServedClient>();
    if (client == nullptr) {
        connection.Close();
        return;
    }
    bool fresh = false;
    const std::uint8_t kind = lumora::AnswerRequest(connection, *client, &fresh);
    if (!client->Pace->Handled(connection, kind, fresh))
        connection.Close();
}

void TServerSetForm::TCPServerDisconnect(lumora::net::TcpConnection& connection)
{
    auto* client = connection.State<TServedClient>();
    if (client == nullptr)
        return;
    client->Pace->End();
    const QString line = TimeNow() + QStringLiteral(" Disconnect from \"%1\"\n").arg(QString::fromStdString(client->HostName));
    lumora::ClientList.Remove(client);
    connection.SetState(nullptr);
    QueueConnectionStep(-1, line);
}
