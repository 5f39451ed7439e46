#pragma once
// Status bar panels: each keeps its design width, and grows when its text needs
// more (as far as the window's width allows) so that nothing is cut; the last
// panel runs to the bar's right edge.
#include <QLabel>
#include <QStatusBar>

namespace lumora {

void AddStatusPanel(QStatusBar* bar, QLabel* panel, int designWidth, bool last);

} // namespace lumora
