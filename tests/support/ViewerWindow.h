#pragma once
// A viewer window as the program starts it with an INI file argument, its host
// box pointed at a loopback port (left at its design text when port is 0).
#include "client/LumoClientMainUnit.h"
#include "widgets/TLUCombo.h"

#include <memory>
#include <string>

namespace lumora::test {

inline std::unique_ptr<TForm1> OpenViewer(std::string iniPath, int port = 0)
{
    char prog[] = "LumoraClient";
    char* argv[] = {prog, iniPath.data()};
    auto viewer = std::make_unique<TForm1>(2, argv);
    if (port != 0)
        viewer->edtHost->setEditText(QStringLiteral("127.0.0.1:%1").arg(port));
    return viewer;
}

} // namespace lumora::test
