/*
 * Draws and caches the place marks and place icons at the current scale and device pixel ratio.
 * Marks are kept per kind in m_marks, own icons per file path in m_own, and the program-icon
 * fallback in m_fallback. setScale empties all three when either value changes, so each image is
 * made once per scale. The references handed out point into these caches, so they change with the
 * next setScale that changes a value.
 */
#include "shell/PlaceIcons.h"

#include "overlays/places/PlacesService.h"
#include "shell/AppIcon.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace velm {

namespace {

// These values only key m_marks and choose the drawing in drawMark.
enum MarkKind { kOtherSource = 348, kServicePlace = 349, kUserPlace = 351 };

} // namespace

void PlaceIcons::setScale(double scale, double ratio)
{
    // Exact comparison: repeating a call with the same values keeps every cached image.
    if (scale == m_scale && ratio == m_ratio)
        return;
    m_scale = scale;
    m_ratio = ratio;
    m_marks.clear();
    m_own.clear();
    m_fallback = QImage();
}

const QImage &PlaceIcons::mark(const Place &place)
{
    int kind = kOtherSource;
    // A place from the service's source counts as added by a user when its vicinity is empty, and
    // as the service's own place otherwise; any other source gets the third mark.
    if (place.source == "google")
        kind = place.vicinity.empty() ? kUserPlace : kServicePlace;
    auto it = m_marks.find(kind);
    if (it == m_marks.end())
        it = m_marks.emplace(kind, drawMark(kind)).first;
    return it->second;
}

QImage PlaceIcons::drawMark(int kind) const
{
    // Example: scale 1.5 and ratio 2 give a 72-pixel image. The painter already works in
    // device-independent pixels at ratio 2, and the extra scale of 72 / 24 / 2 = 1.5 lets the
    // drawing below use 24-unit coordinates.
    const int side = int(std::lround(kMarkSize * m_scale * m_ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(m_ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / double(kMarkSize) / m_ratio, side / double(kMarkSize) / m_ratio);
    const QColor fill = kind == kServicePlace ? QColor(0x1e, 0x88, 0xe5)
                      : kind == kUserPlace    ? QColor(0xfb, 0x8c, 0x00)
                                              : QColor(0x43, 0xa0, 0x47);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(fill);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    // A star for the service's places, a person's head and shoulders for users' ones,
    // a dot for the rest.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    if (kind == kServicePlace) {
        QPainterPath star;
        // Ten vertices alternate between radius 7 and radius 3, 36 degrees apart starting from the
        // top, which gives a five-pointed star centred at (12, 12).
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 3.0 : 7.0;
            const double a = -M_PI / 2 + i * M_PI / 5;
            const QPointF at(12 + r * std::cos(a), 12 + r * std::sin(a));
            i ? star.lineTo(at) : star.moveTo(at);
        }
        star.closeSubpath();
        p.drawPath(star);
    } else if (kind == kUserPlace) {
        p.drawEllipse(QRectF(9, 6, 6, 6));
        // Angles are in sixteenths of a degree, so 0 to 180 degrees is the upper half of the
        // ellipse: the shoulders.
        p.drawChord(QRectF(6, 13, 12, 10), 0, 180 * 16);
    } else {
        p.drawEllipse(QRectF(9, 9, 6, 6));
    }
    return image;
}

QImage PlaceIcons::small(const QImage &source) const
{
    const int side = int(std::lround(kSmallSize * m_scale * m_ratio));
    QImage image = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(m_ratio);
    return image;
}

const QImage &PlaceIcons::ownIcon(const Place &place)
{
    const QString path = QString::fromStdString(placeIconPath(place.iconUrl));
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        auto it = m_own.find(path);
        if (it == m_own.end()) {
            QImageReader reader(path);
            // Icons are small; anything large is not an icon of the service.
            const QSize size = reader.size();
            QImage picture;
            // reader.size() comes from the file header without decoding; an unknown size skips the
            // read.
            if (size.isValid() && size.width() <= 512 && size.height() <= 512)
                picture = reader.read();
            // A failed or skipped read is cached as a null image, so the file is not read again
            // and the fallback is used.
            it = m_own.emplace(path, picture.isNull() ? QImage() : small(picture)).first;
        }
        if (!it->second.isNull())
            return it->second;
    }
    if (m_fallback.isNull())
        m_fallback = small(appIcon().pixmap(64, 64).toImage());
    return m_fallback;
}

} // namespace velm
