#include "server/ServerSetUnit.h"

#include "common/IniFile.h"
#include "server/StreamService.h"
#include "widgets/HandlerGuard.h"

static_assert(TServerSetForm::DesignPort == lumora::TStreamService::DesignPort);

// The window only carries the TCP server: it is shown, but the window manager
// never lists it, and it takes neither the focus nor a click, so Alt+Tab cannot
// land on it and leave the main window's keys dead.
constexpr Qt::WindowFlags HiddenCarrierFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                                             | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput;

TServerSetForm::TServerSetForm(lumora::TStreamService& service, std::string iniFileName, QWidget* parent)
    : QWidget(parent, HiddenCarrierFlags), service_(service), iniFileName_(std::move(iniFileName))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("ServerSetForm"));
    setWindowTitle(QStringLiteral("Server"));
    lumora::RunGuarded([this] { FormCreate(); });
}

TServerSetForm::~TServerSetForm()
{
    FormDestroy();
}

void TServerSetForm::FormCreate()
{
    service_.ConnectionCount = 0;
    LoadSettings();
    service_.Listen(); // a port in use ends creation here, after the error is shown
    if (service_.Port() != DesignPort) {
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
    lumora::RunGuarded([this] { service_.Stop(); });
    lumora::RunGuarded([this] { SaveSettings(); });
}

void TServerSetForm::LoadSettings()
{
    if (!iniFileName_.empty())
        service_.SetPort(lumora::TIniFile(iniFileName_).ReadInteger("Server", "Port", DesignPort));
}

void TServerSetForm::SaveSettings()
{
    if (!iniFileName_.empty())
        lumora::TIniFile(iniFileName_).WriteInteger("Server", "Port", service_.Port());
}

int TServerSetForm::Port() const
{
    return service_.Port();
}

void TServerSetForm::ChangePort(int port)
{
    service_.ChangePort(port);
}

void TServerSetForm::ShowHostInfo(bool toStatus)
{
    service_.ShowHostInfo(toStatus);
}

void TServerSetForm::ShowServerStatus(const QString& text)
{
    service_.ShowServerStatus(text);
}
