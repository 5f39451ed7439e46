/*
 * Builds the server's window icon by handing DrawProgramIcon a painter callback that draws a
 * camera body, a lens hood, a lens and a red recording light.
 */
#include "server/ServerIcon.h"

#include "widgets/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace lumora {

QIcon DrawServerIcon()
{
    return DrawProgramIcon([](QPainter& p) {
        // Half-unit coordinates put the 1-wide outline on pixel centres, so its edges stay sharp.
        p.setPen(QPen(QColor(30, 30, 30), 1));
        p.setBrush(QColor(60, 70, 90));
        p.drawRoundedRect(QRectF(0.5, 4.5, 11, 8), 1.5, 1.5); // body
        QPainterPath hood;                                      // lens hood, pointing right
        hood.moveTo(11.5, 7);
        hood.lineTo(15.5, 5);
        hood.lineTo(15.5, 12);
        hood.lineTo(11.5, 10);
        hood.closeSubpath();
        p.drawPath(hood);
        p.setBrush(QColor(120, 190, 250));
        p.drawEllipse(QRectF(3, 6, 5, 5)); // lens
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 40, 30));
        p.drawEllipse(QRectF(1.5, 1, 3, 3)); // recording light
    });
}

} // namespace lumora
