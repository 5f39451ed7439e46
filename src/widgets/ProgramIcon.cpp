/*
 * Paints draw at 16, 32, 48 and 64 pixels on transparent pixmaps, scaled so its 16-unit canvas
 * fills each, into one icon.
 */
#include "widgets/ProgramIcon.h"

#include <QPainter>
#include <QPixmap>

namespace lumora {

QIcon DrawProgramIcon(const std::function<void(QPainter&)>& draw)
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        draw(p);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace lumora
