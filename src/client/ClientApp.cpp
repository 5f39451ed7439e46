#include "client/ClientApp.h"

#include "client/LumoClientMainUnit.h"
#include "client/ToolbarImages.h"
#include "widgets/HandlerGuard.h"

#include <QApplication>

#include <memory>

namespace lumora {

int RunClient(int argc, char** argv)
{
    SetApplicationTitle(QStringLiteral("Kiri's Lumora Client"));
    // Every window of the program, in the task bar and the window switcher.
    QApplication::setWindowIcon(DrawViewerIcon());
    auto form = std::make_unique<TForm1>(argc, argv);
    TProgramClose closing;
    form->show();
    const int rc = QApplication::exec();
    TProgramClose::Begin(form->IniFileName);
    form.reset();
    // The settings in one rewrite; what failed is shown once, with the window gone.
    closing.Finish();
    return rc;
}

} // namespace lumora
