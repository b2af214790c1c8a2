/*
 * Paints one vector design at seven sizes, 16 to 256 pixels, and collects the pixmaps in a single
 * QIcon so each use can pick the nearest size.
 */
#include "shell/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace velm {

namespace {

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The design is drawn on a 64-unit grid and scaled to the pixmap, e.g. by 0.25 at size 16 or
    // by 4 at size 256.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x6f, 0xb5));
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 10, 10);
    QPainterPath mountain;
    mountain.moveTo(8, 50);
    mountain.lineTo(24, 20);
    mountain.lineTo(34, 36);
    mountain.lineTo(42, 26);
    mountain.lineTo(56, 50);
    mountain.closeSubpath();
    p.setBrush(QColor(0xf4, 0xf7, 0xfc));
    p.drawPath(mountain);
    p.setPen(QPen(QColor(0xdd, 0x22, 0x22), 3));
    p.drawLine(QPointF(24, 20), QPointF(20, 50));
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(0xee, 0x33, 0x33));
    p.drawEllipse(QPointF(42, 26), 5, 5);
    p.drawEllipse(QPointF(20, 44), 5, 5);
    return pixmap;
}

} // namespace

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace velm
