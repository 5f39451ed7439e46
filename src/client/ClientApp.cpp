#include "client/ClientApp.h"

#include "client/LumoClientMainUnit.h"
#include "widgets/HandlerGuard.h"

#include <QApplication>

#include <memory>

namespace lumora {

int RunClient(int argc, char** argv)
{
    SetApplicationTitle(QStringLiteral("Kiri's Lumora Client"));
    auto form = std::make_unique<TForm1>(argc, argv);
    form->show();
    const int rc = QApplication::exec();
    form.reset();
    return rc;
}

} // namespace lumora
