/*
 * Paints the toolbar images and the window icon with QPainter, each on a transparent 16 by 16
 * ground from Blank. DrawPlug draws the plug shared by the grey plug, the plug with sparks and the
 * icon, which differ only in colours and what is drawn around it.
 */
#include "client/ToolbarImages.h"

#include "widgets/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace lumora {

namespace {

QPixmap Blank()
{
    // A new QPixmap's pixels are undefined; the transparent fill gives every image its see-through
    // ground.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap House()
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(90, 60, 30));
    p.setBrush(QColor(240, 225, 190));
    // Half-pixel coordinates put one-pixel outlines on pixel centres, so antialiasing keeps them
    // sharp.
    p.drawRect(QRectF(3.5, 7.5, 9, 7));                       // walls
    p.setBrush(QColor(150, 90, 40));
    p.drawRect(QRectF(7, 10.5, 3, 4));                        // door
    // The roof is painted after the walls, so its base at y 8.5 covers their top edge at 7.5.
    QPainterPath roof;
    roof.moveTo(0.5, 8.5);
    roof.lineTo(8, 1.5);
    roof.lineTo(15.5, 8.5);
    roof.closeSubpath();
    p.setPen(QColor(20, 90, 20));
    p.setBrush(QColor(40, 170, 50));
    p.drawPath(roof);
    return pixmap;
}

// A plug pointing right: body, cable to the left, two pins.
void DrawPlug(QPainter& p, const QColor& body, const QColor& pins, const QColor& cable)
{
    p.setPen(QPen(cable, 2));
    p.drawLine(QPointF(0.5, 8), QPointF(4.5, 8));
    p.setPen(body.darker(150));
    p.setBrush(body);
    // The body spans x 4.5 to 10.5, so the cable ends at its left edge and the pins start at its
    // right.
    p.drawRoundedRect(QRectF(4.5, 4.5, 6, 7), 1.5, 1.5);
    p.setPen(QPen(pins, 1.5));
    p.drawLine(QPointF(10.5, 6), QPointF(13.5, 6));
    p.drawLine(QPointF(10.5, 10), QPointF(13.5, 10));
}

QPixmap GreyPlug()
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawPlug(p, QColor(150, 150, 150), QColor(110, 110, 110), QColor(120, 120, 120));
    return pixmap;
}

QPixmap PlugWithSparks()
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawPlug(p, QColor(30, 110, 220), QColor(220, 170, 30), QColor(40, 40, 40));
    // The sparks lie right of the pin tips at x 13.5, and some reach the pixmap's edge.
    p.setPen(QPen(QColor(255, 200, 0), 1.2));
    p.drawLine(QPointF(14, 3), QPointF(15.5, 1));
    p.drawLine(QPointF(14.5, 8), QPointF(16, 8));
    p.setPen(QPen(QColor(240, 60, 30), 1.2));
    p.drawLine(QPointF(14, 13), QPointF(15.5, 15));
    p.drawLine(QPointF(12, 2.5), QPointF(12.5, 0.5));
    return pixmap;
}

} // namespace

std::array<QIcon, 3> DrawToolbarImages()
{
    // The order gives the indices 0, 1 and 2 that the header lists.
    return {QIcon(House()), QIcon(GreyPlug()), QIcon(PlugWithSparks())};
}

QIcon DrawViewerIcon()
{
    return DrawProgramIcon([](QPainter& p) {
        p.setPen(QPen(QColor(40, 40, 40), 1));
        p.setBrush(QColor(70, 70, 80));
        p.drawRoundedRect(QRectF(2.5, 0.5, 13, 10), 1, 1); // the screen
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 170, 240));
        p.drawRect(QRectF(4, 2, 10, 7)); // sky
        p.setBrush(QColor(60, 160, 60));
        p.drawRect(QRectF(4, 6.5, 10, 2.5)); // ground
        // Each plug point maps to y = 6 + 0.8 y, so the body's 4.5 to 11.5 lands at 9.6 to 15.2,
        // across the screen's lower part.
        p.translate(0, 6);
        p.scale(0.8, 0.8);
        DrawPlug(p, QColor(30, 110, 220), QColor(220, 170, 30), QColor(40, 40, 40));
    });
}

} // namespace lumora
