#include "shell/MarkerCache.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velm {

namespace {

QColor bodyColour(MarkerKind kind)
{
    switch (kind) {
    case MarkerKind::Red: return QColor(0xE0, 0x20, 0x20);
    case MarkerKind::Green: return QColor(0x20, 0xA8, 0x30);
    case MarkerKind::Gray: return QColor(0x90, 0x90, 0x90);
    case MarkerKind::Blue: return QColor(0x20, 0x50, 0xE0);
    }
    return Qt::black;
}

// Font size by the number of digits, so that three digits still fit the head.
int numberPixelSize(int number)
{
    if (number < 10)
        return 12;
    if (number < 100)
        return 11;
    return 9;
}

} // namespace

void MarkerCache::setScale(double scale, double ratio)
{
    if (scale == m_scale && ratio == m_ratio)
        return;
    m_scale = scale;
    m_ratio = ratio;
    m_markers.clear();
    m_crosshair = QImage();
}

const QImage &MarkerCache::marker(MarkerKind kind, int number)
{
    const auto key = std::make_pair(int(kind), number);
    auto it = m_markers.find(key);
    if (it == m_markers.end())
        it = m_markers.emplace(key, drawMarker(kind, number)).first;
    return it->second;
}

const QImage &MarkerCache::crosshair()
{
    if (m_crosshair.isNull())
        m_crosshair = drawCrosshair();
    return m_crosshair;
}

QImage MarkerCache::blank(int width, int height) const
{
    // Drawn in 96-DPI units on an image of device pixels.
    QImage image(int(std::ceil(width * m_scale * m_ratio)), int(std::ceil(height * m_scale * m_ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(m_ratio);
    return image;
}

QImage MarkerCache::drawMarker(MarkerKind kind, int number) const
{
    QImage image = blank(kWidth, kHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(m_scale, m_scale);

    // A pin: a round head and a tail that narrows to the point at the bottom.
    const double cx = kWidth / 2.0, cy = 10.0, r = 9.3;
    QPainterPath pin;
    pin.moveTo(cx, kHeight - 0.5);
    pin.lineTo(cx - r * 0.62, cy + r * 0.78);
    pin.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), 232, -284);
    pin.closeSubpath();
    const QColor body = bodyColour(kind);
    p.setPen(QPen(body.darker(170), 1.0));
    p.setBrush(body);
    p.drawPath(pin);

    // A light disc behind the number keeps black digits readable on every colour.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 215));
    p.drawEllipse(QPointF(cx, cy), 7.3, 7.3);

    QFont font;
    font.setPixelSize(numberPixelSize(number));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(0, cy - 8, kWidth, 16), Qt::AlignCenter, QString::number(number));
    return image;
}

QImage MarkerCache::drawCrosshair() const
{
    QImage image = blank(kCrosshairSize, kCrosshairSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(m_scale, m_scale);
    const double c = kCrosshairSize / 2.0;
    auto strokes = [&](const QPen &pen) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(c, c), 9, 9);
        p.drawLine(QPointF(1, c), QPointF(c - 4, c));
        p.drawLine(QPointF(c + 4, c), QPointF(kCrosshairSize - 1, c));
        p.drawLine(QPointF(c, 1), QPointF(c, c - 4));
        p.drawLine(QPointF(c, c + 4), QPointF(c, kCrosshairSize - 1));
    };
    // A white halo under the black strokes shows on dark and light pictures alike.
    strokes(QPen(QColor(255, 255, 255, 200), 3.0));
    strokes(QPen(Qt::black, 1.2));
    return image;
}

} // namespace velm
