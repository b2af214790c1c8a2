// The picture view's track overlay: track lines through the points' picture
// positions and the waypoints as pins.

#include "shell/VelmImageView.h"

#include "platform/DisplaySettings.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

const QColor kTrackBlue(0x00, 0x00, 0xFF, 0xBE);
const QColor kTrackRed(0xEF, 0x00, 0x00, 0xFF);
// Points per piece of a track line: small enough that a repaint of part of the
// window strokes little more than it shows.
constexpr int kPieceLength = 256;

int screenCoordinate(double v)
{
    if (!std::isfinite(v))
        return 0;
    return int(std::trunc(std::clamp(v, -1.0e7, 1.0e7)));
}

} // namespace

void CVelmImageView::buildTrackLines()
{
    const double scale = effectiveScale();
    const TrackLinesKey key{m_positionsApplied, scale, m_pictureOrigin, m_doc.picture()};
    if (key == m_trackLinesKey && !m_trackLines.empty())
        return;
    m_trackLinesKey = key;
    m_trackLines.clear();
    const PictureGeometry g = geometry();
    if (g.isEmpty() || scale <= 0)
        return;
    const int ox = m_pictureOrigin.x(), oy = m_pictureOrigin.y();
    for (const auto &file : m_doc.trackFileList())
        for (const auto &track : file->tracks) {
            QPolygon run;
            const auto flush = [&](bool keepLast) {
                if (run.size() > 1) {
                    const QPoint last = run.back();
                    m_trackLines.push_back({track.get(), run.boundingRect(), run});
                    run.clear();
                    if (keepLast)
                        run << last; // the next piece goes on from here
                } else {
                    run.clear();
                }
            };
            run.reserve(kPieceLength);
            for (const TrackPoint &p : track->points) {
                if (!p.positionValid) {
                    flush(false);
                    continue;
                }
                const PicturePoint d = g.displayedFromStored(p.x, p.y);
                const QPoint at(ox + screenCoordinate(d.x * scale), oy + screenCoordinate(d.y * scale));
                if (!run.isEmpty() && run.back() == at)
                    continue; // equal screen points drawn once
                run << at;
                if (run.size() >= kPieceLength)
                    flush(true);
            }
            flush(false);
        }
}

void CVelmImageView::paintTracks(QPainter &p, const QRect &area)
{
    buildTrackLines();
    const double s = dpiScale();
    const double width = 3 * s;
    const QPoint scroll = scrollPosition();
    // The repainted area in scrolled coordinates, widened by the pen.
    const int margin = int(std::ceil(width)) + 1;
    const QRect reach = area.translated(scroll).adjusted(-margin, -margin, margin, margin);

    // Unselected tracks: stroked opaque into a layer that is laid over the picture
    // with the track colour's alpha, so that crossings do not darken.
    bool anyUnselected = false, anySelected = false;
    for (const TrackLinePiece &piece : m_trackLines) {
        if (!piece.track->use || !piece.bounds.intersects(reach))
            continue;
        (piece.track->selected ? anySelected : anyUnselected) = true;
    }
    QPen pen(Qt::blue, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (anyUnselected) {
        const double ratio = devicePixelRatioF();
        const QSize pixels(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio)));
        if (m_tracksLayer.size() != pixels) {
            m_tracksLayer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_tracksLayer.setDevicePixelRatio(ratio);
        }
        m_tracksLayer.fill(Qt::transparent);
        QPainter layer(&m_tracksLayer);
        layer.setRenderHint(QPainter::Antialiasing);
        layer.translate(-(area.topLeft() + scroll));
        pen.setColor(QColor(kTrackBlue.red(), kTrackBlue.green(), kTrackBlue.blue()));
        layer.setPen(pen);
        for (const TrackLinePiece &piece : m_trackLines)
            if (piece.track->use && !piece.track->selected && piece.bounds.intersects(reach))
                layer.drawPolyline(piece.points);
        layer.end();
        p.save();
        p.setOpacity(kTrackBlue.alphaF());
        p.drawImage(area.topLeft(), m_tracksLayer);
        p.restore();
    }
    if (anySelected) {
        p.save();
        p.translate(-scroll);
        pen.setColor(kTrackRed);
        p.setPen(pen);
        for (const TrackLinePiece &piece : m_trackLines)
            if (piece.track->use && piece.track->selected && piece.bounds.intersects(reach))
                p.drawPolyline(piece.points);
        p.restore();
    }
    paintWaypoints(p, area);
}

void CVelmImageView::paintWaypoints(QPainter &p, const QRect &area)
{
    const double s = dpiScale();
    const double size = 32 * s; // a third of an inch
    if (m_waypointPin.isNull() || m_waypointPin.width() != int(std::ceil(size * devicePixelRatioF()))) {
        // A red map pin whose tip is the bottom centre of the square.
        const double ratio = devicePixelRatioF();
        const int pixels = int(std::ceil(size * ratio));
        m_waypointPin = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        m_waypointPin.fill(Qt::transparent);
        QPainter pin(&m_waypointPin);
        pin.setRenderHint(QPainter::Antialiasing);
        const double w = pixels;
        QPainterPath path;
        const double r = w * 0.3;
        const QPointF centre(w / 2, r + w * 0.04);
        path.moveTo(w / 2, w);
        path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -60, 300);
        path.closeSubpath();
        pin.setPen(QPen(QColor(0x80, 0, 0), std::max(1.0, ratio)));
        pin.setBrush(QColor(0xE0, 0x20, 0x20));
        pin.drawPath(path);
        pin.setBrush(Qt::white);
        pin.setPen(Qt::NoPen);
        pin.drawEllipse(centre, r * 0.4, r * 0.4);
        pin.end();
        m_waypointPin.setDevicePixelRatio(ratio);
    }
    const QRect reach = area.adjusted(-int(size), 0, int(size), int(size));
    for (const auto &file : m_doc.trackFileList())
        for (const auto &w : file->waypoints) {
            bool inside = false;
            const PicturePoint at = m_doc.GeoToPictureInside({w->latitude, w->longitude}, &inside);
            if (!inside)
                continue;
            const QPoint client = clientFromStored(at);
            if (reach.contains(client))
                p.drawImage(QPointF(client.x() - size / 2, client.y() - size), m_waypointPin);
        }
}

} // namespace velm
