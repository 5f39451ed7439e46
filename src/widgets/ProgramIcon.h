#pragma once
// A program's window icon, drawn in code: the drawing works on a 16 by 16 canvas
// and is painted at the sizes task bars and window switchers ask for.
#include <QIcon>

#include <functional>

class QPainter;

namespace lumora {

QIcon DrawProgramIcon(const std::function<void(QPainter&)>& draw);

} // namespace lumora
