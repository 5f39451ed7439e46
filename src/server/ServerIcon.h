#pragma once
// The server's window icon: a camera with its red recording light.
#include <QIcon>

namespace lumora {

QIcon DrawServerIcon();

} // namespace lumora
