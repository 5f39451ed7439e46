#include "widgets/StatusPanels.h"

namespace lumora {

void AddStatusPanel(QStatusBar* bar, QLabel* panel, int designWidth, bool last)
{
    panel->setMinimumWidth(designWidth);
    if (last) {
        // Its text never widens the window: it takes the room that is left.
        panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        bar->addWidget(panel, 1);
    } else {
        // As wide as its text where the window has room, never narrower than
        // designed; a long text does not make the window itself wider.
        panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        bar->addWidget(panel);
    }
}

} // namespace lumora
