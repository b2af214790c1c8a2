#pragma once
// The balloon the picture view shows over the chosen place or waypoint: a bold title
// and a detail text below it, both word-wrapped, in a rounded box with a pointer down
// to the mark, above the mark and kept inside the window.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QPainter;
class QPalette;

namespace velm {

struct BalloonContent {
    QString title;
    QString detail;
    QImage icon; // shown 16 × 16 (at 96 DPI) left of the title; none when null
    QColor titleColour;
};

// Draws the balloon with its pointer's tip at `tip` (client coordinates) in a window
// of size `client`; returns the title's rectangle in client coordinates.
QRect paintBalloon(QPainter &p, const BalloonContent &content, QPoint tip, QSize client, double dpiScale,
                   const QPalette &palette);

} // namespace velm
