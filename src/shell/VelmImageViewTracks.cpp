// The picture view's track overlay: track lines through the points' picture
// positions, the waypoints as pins, and the chosen waypoint with its balloon.

#include "shell/VelmImageView.h"

#include "platform/DisplaySettings.h"
#include "shell/Balloon.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

const QColor kTrackBlue(0x00, 0x00, 0xFF, 0xBE);
const QColor kTrackRed(0xEF, 0x00, 0x00, 0xFF);
// The waypoint pin's side, and half the width of its clickable area, at 96 DPI.
constexpr double kPinSize = 32;
constexpr double kPinHitHalf = 10;

} // namespace

void CVelmImageView::buildTrackLines()
{
    const double scale = effectiveScale();
    // What scrolling can show: the picture, or the window where that is larger. A
    // line leaving the picture runs on to the window's edge.
    const QSize content = scrollSize(), client = clientSize();
    const QRectF shown(0, 0, std::max(content.width(), client.width()), std::max(content.height(), client.height()));
    const TrackLinesKey key{m_positionsResult ? m_positionsResult->serial : 0, scale, m_pictureOrigin, shown,
                            m_doc.picture()};
    if (key == m_trackLinesKey)
        return;
    m_trackLinesKey = key;
    const PictureGeometry g = geometry();
    if (g.isEmpty() || scale <= 0) {
        m_trackLayer.clear();
        return;
    }
    // Each point at its screen position in scrolled coordinates, on the picture or
    // off it.
    const double ox = m_pictureOrigin.x(), oy = m_pictureOrigin.y();
    // The positions come from the worker's last result, read in place: a million
    // of them are read again on every zoom.
    m_trackLayer.build(m_doc.trackFileList(), shown, [&](const Track &track) {
        const auto found = m_positionsOfTrack.find(&track);
        const std::vector<TrackPosition> *positions =
            found == m_positionsOfTrack.end() ? nullptr : &m_positionsResult->tracks[found->second];
        const TrackPosition *data = positions ? positions->data() : nullptr;
        const size_t count = positions ? positions->size() : 0;
        return [data, count, g, scale, ox, oy](size_t i, QPointF *at) {
            if (i >= count)
                return false;
            const TrackPosition &p = data[i];
            const PicturePoint d = g.displayedFromStored(p.x, p.y);
            *at = QPointF(ox + d.x * scale, oy + d.y * scale); // the layer refuses what is not finite
            return true;
        };
    });
}

void CVelmImageView::paintTracks(QPainter &p, const QRect &area)
{
    buildTrackLines();
    // Which tracks are drawn, and how: read on every repaint, since the tracks pane
    // changes them in place.
    std::vector<std::uint8_t> states;
    for (const auto &file : m_doc.trackFileList())
        for (const auto &track : file->tracks)
            states.push_back(!track->use ? 0 : track->selected ? 2 : 1);
    m_trackLayer.setStates(std::move(states));
    m_trackLayer.setPens({kTrackBlue, kTrackRed, 3 * dpiScale()}, devicePixelRatioF());
    m_trackLayer.paint(p, area, scrollPosition());
    paintWaypoints(p, area);
}

const QImage &CVelmImageView::waypointPin()
{
    const double size = kPinSize * dpiScale(); // a third of an inch
    const double ratio = devicePixelRatioF();
    const int pixels = int(std::ceil(size * ratio));
    if (m_waypointPin.isNull() || m_waypointPin.width() != pixels) {
        // A red map pin whose tip is the bottom centre of the square.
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
    return m_waypointPin;
}

bool CVelmImageView::waypointAt(const Waypoint &waypoint, QPoint *client) const
{
    bool inside = false;
    const PicturePoint at = m_doc.GeoToPictureInside({waypoint.latitude, waypoint.longitude}, &inside);
    if (!inside)
        return false;
    *client = clientFromStored(at);
    return true;
}

void CVelmImageView::paintWaypoints(QPainter &p, const QRect &area)
{
    const QImage &pin = waypointPin();
    const double size = kPinSize * dpiScale();
    const Waypoint *hovered = shownHoveredWaypoint();
    const QRect reach = area.adjusted(-int(size), 0, int(size), int(size));
    for (const auto &file : m_doc.trackFileList())
        for (const auto &w : file->waypoints) {
            QPoint client;
            // The hovered one is drawn last, with its balloon.
            if (w.get() == hovered || !waypointAt(*w, &client) || !reach.contains(client))
                continue;
            p.drawImage(QPointF(client.x() - size / 2, client.y() - size), pin);
        }
}

void CVelmImageView::paintHoveredWaypoint(QPainter &p)
{
    const Waypoint *w = shownHoveredWaypoint();
    QPoint client;
    if (!w || !waypointAt(*w, &client))
        return;
    const double size = kPinSize * dpiScale();
    p.drawImage(QPointF(client.x() - size / 2, client.y() - size), waypointPin());
    BalloonContent balloon;
    balloon.title = QString::fromStdString(w->name);
    balloon.detail = QString::fromStdString(w->description);
    balloon.titleColour = palette().color(QPalette::ToolTipText);
    paintBalloon(p, balloon, QPoint(client.x(), int(client.y() - size)), clientSize(), dpiScale(), palette());
}

const Waypoint *CVelmImageView::shownHoveredWaypoint() const
{
    if (!m_hoveredWaypoint)
        return nullptr;
    // A waypoint whose file left the document is no longer shown.
    for (const auto &file : m_doc.trackFileList())
        for (const auto &w : file->waypoints)
            if (w.get() == m_hoveredWaypoint)
                return m_hoveredWaypoint;
    return nullptr;
}

const Waypoint *CVelmImageView::hitTestWaypoint(QPoint client) const
{
    if (!displaySettings().showTracks || geometry().isEmpty())
        return nullptr;
    // Ten pixels either side of the pin's foot, over the pin's height.
    const double s = dpiScale();
    const double half = kPinHitHalf * s, height = kPinSize * s;
    for (const auto &file : m_doc.trackFileList())
        for (const auto &w : file->waypoints) {
            QPoint at;
            if (!waypointAt(*w, &at))
                continue;
            if (client.x() >= at.x() - half && client.x() <= at.x() + half && client.y() >= at.y() - height &&
                client.y() <= at.y())
                return w.get();
        }
    return nullptr;
}

void CVelmImageView::clickWaypoints(QPoint client)
{
    const Waypoint *hit = hitTestWaypoint(client);
    const Waypoint *current = shownHoveredWaypoint();
    if (hit) {
        if (hit != current)
            m_hoveredWaypoint = hit;
    } else {
        // Only a click that stayed in place clears it; a pan keeps it.
        const QPoint moved = client + scrollPosition() - m_pressScrolled;
        if (moved.x() * moved.x() + moved.y() * moved.y() < 144)
            m_hoveredWaypoint = nullptr;
    }
    viewport()->update();
}

} // namespace velm
