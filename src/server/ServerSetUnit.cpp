#include "server/ServerSetUnit.h"

#include "common/IniFile.h"
#include "common/IniSettings.h"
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

lumora::TIniSettings TServerSetForm::Settings()
{
    lumora::TIniSettings t;
    t.Integer("Server", "Port", [this] { return service_.Port(); }, [this](int port) { service_.SetPort(port); },
              DesignPort);
    return t;
}

void TServerSetForm::LoadSettings()
{
    if (!iniFileName_.empty())
        Settings().Load(lumora::TIniFile(iniFileName_));
}

void TServerSetForm::SaveSettings()
{
    if (iniFileName_.empty())
        return;
    lumora::TIniFile ini(iniFileName_);
    Settings().Save(ini);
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
