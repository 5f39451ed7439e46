#pragma once
// The toolbar's three 16 by 16 images, painted in code on a transparent ground:
// 0 a house with a green roof (Home), 1 a grey plug (a request is out),
// 2 a coloured plug with sparks (the Connect item at rest).
#include <QIcon>

#include <array>

namespace lumora {

std::array<QIcon, 3> DrawToolbarImages();

// The viewer's window icon: the coloured plug of the Connect item before a
// screen that shows a picture.
QIcon DrawViewerIcon();

} // namespace lumora
