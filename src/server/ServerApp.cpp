#include "server/ServerApp.h"

#include "server/LumoServerMainUnit.h"
#include "server/ServerIcon.h"
#include "server/ServerSetUnit.h"
#include "server/SoundInUnit.h"
#include "server/StreamService.h"
#include "widgets/HandlerGuard.h"

#include <QApplication>

#include <memory>

namespace lumora {

int RunServer(int argc, char** argv, const std::function<void(TStreamService&)>& adjust)
{
    SetApplicationTitle(QStringLiteral("Kiri's Lumora"));
    // Every window of the program, in the task bar and the window switcher.
    QApplication::setWindowIcon(DrawServerIcon());

    // The service outlives the windows: the viewer list and the locks go last.
    TStreamService service;
    if (adjust)
        adjust(service);
    // The main window fixes the INI file; the other two read their settings from it.
    auto mainForm = std::make_unique<TLumoMainForm>(argc, argv, &service.Viewers);
    service.SetLog(mainForm.get());
    auto serverSetForm = std::make_unique<TServerSetForm>(service, mainForm->IniFileName);
    auto soundInForm = std::make_unique<TSoundInForm>(mainForm->IniFileName, &service.Viewers);
    mainForm->SetNetworkWindow(serverSetForm.get());
    mainForm->SetSoundWindow(soundInForm.get(), &soundInForm->Stream());

    // Closing the main window ends the program, whatever the other windows show.
    serverSetForm->setAttribute(Qt::WA_QuitOnClose, false);
    soundInForm->setAttribute(Qt::WA_QuitOnClose, false);

    TProgramClose closing;
    mainForm->show();
    const int rc = QApplication::exec();
    TProgramClose::Begin(mainForm->IniFileName);

    // No network thread may run once the sound window is gone: stop the TCP
    // server first (its disconnect handlers run now; their lines are dropped).
    RunGuarded([&] { service.Stop(); });
    service.SetLog(nullptr);
    mainForm->SetSoundWindow(nullptr, nullptr);
    mainForm->SetNetworkWindow(nullptr);
    soundInForm.reset();
    serverSetForm.reset();
    mainForm.reset();
    // Every window's settings in one rewrite; what failed is shown once, now.
    closing.Finish();
    return rc;
}

} // namespace lumora
