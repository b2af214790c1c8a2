// The picture view's painting: everything is drawn into an off-screen image of
// the repainted area, then copied to the screen.

#include "shell/VelmImageView.h"

#include "model/GeoLookupGrid.h"
#include "overlays/elevation/ContourSet.h"
#include "platform/DisplaySettings.h"
#include "shell/UserMarkButtons.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

const QColor kMeshColour(0x00, 0x00, 0xC8, 0xBE);
const QColor kDragCrossColour(0x00, 0x00, 0x00, 0xC8);
const QColor kErrorBackground(0xFF, 0xFF, 0xFF, 0xA0);
const QColor kGridRed(0xFF, 0x05, 0x05);
const QColor kContourColour(0x00, 0x00, 0xFF, 0x99);
const QColor kContourLabelFill(0x00, 0x00, 0xFF);
const QColor kContourLabelOutline(0xFF, 0xFF, 0xFF, 0xC8);
// Above this many traced segments per displayed pixel only the index contours are
// drawn, and thin.
constexpr double kDenseContours = 0.05;

} // namespace

// Logical DPI over 96 gives the factor for pens, markers and labels: at 144 dpi it is 1.5.
double CVelmImageView::dpiScale() const
{
    return logicalDpiX() / 96.0;
}

void CVelmImageView::paintEvent(QPaintEvent *event)
{
    // Only the event's rectangle is rendered, then drawn at its top-left in viewport coordinates.
    const QRect area = event->rect();
    const QImage image = renderArea(area);
    QPainter painter(viewport());
    painter.drawImage(area.topLeft(), image);
    requestPlaces();
    // firstPainted goes out once per view, guarded by m_painted.
    if (!m_painted) {
        m_painted = true;
        emit firstPainted();
    }
}

QImage CVelmImageView::renderArea(const QRect &area)
{
    // Everything goes into an off-screen image of the repainted area only.
    const double ratio = devicePixelRatioF();
    // The buffer is sized in device pixels: a 101×50 area at ratio 1.5 needs ceil(151.5)=152 by
    // 75; the image's own device pixel ratio lets the painter keep working in logical coordinates.
    const QSize pixels(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio)));
    // The buffer is reused and reallocated only when its size changes; it is not cleared, so both
    // paths below fill the whole area first.
    if (m_backBuffer.size() != pixels) {
        m_backBuffer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_backBuffer.setDevicePixelRatio(ratio);
    }
    QPainter p(&m_backBuffer);
    // The translation lets every paint routine use viewport coordinates while drawing into a
    // buffer that starts at the area's corner.
    p.translate(-area.topLeft());
    if (geometry().isEmpty()) {
        paintNoPicture(p, area);
        return m_backBuffer;
    }
    // The call order below is the stacking order: later layers cover earlier ones, with the
    // hovered place and waypoint on top.
    p.fillRect(area, palette().color(QPalette::Button));
    paintPicture(p, area);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const DisplaySettings &d = displaySettings();
    if (d.showPlaces)
        paintPlacesFrame(p);
    if (d.showTracks)
        paintTracks(p, area);
    if (d.showPlaces)
        paintPlaces(p, area);
    paintPoints(p, area);
    paintHover(p);
    // With a lookup grid the mesh is not drawn; the grid's crosses are drawn later instead.
    if (d.showMesh && !m_doc.geoLookupGrid())
        paintMesh(p, area);
    if (d.showElevation)
        paintElevation(p, area);
    if (d.showPiste)
        paintPistes(p, area);
    if (d.showUsers)
        paintUserMarks(p, area);
    if (m_doc.geoLookupGrid())
        paintLookupGrid(p, area);
    if (d.showPlaces)
        paintHoveredPlace(p);
    if (d.showTracks)
        paintHoveredWaypoint(p);
    // The painter is ended before the buffer is returned and drawn.
    p.end();
    return m_backBuffer;
}

void CVelmImageView::paintElevation(QPainter &p, const QRect &area)
{
    const ContourSet &set = m_doc.contourSet();
    if (set.contours.empty())
        return;
    const double s = dpiScale();
    const double scale = effectiveScale();
    // Example: an area of 1,000,000 at scale 0.5 shows as 250,000 pixels; 20,000 segments give
    // 0.08, above 0.05, so the set is dense. With no shown area, any segments force twice the
    // threshold and none give 0.
    const double shownArea = set.area * scale * scale;
    const double density = shownArea > 0 ? set.segmentCount / shownArea
                                         : (set.segmentCount > 0 ? kDenseContours * 2 : 0);
    const bool dense = density > kDenseContours;
    const QPen thin(kContourColour, 1 * s);
    const QPen thick(kContourColour, dense ? 1 * s : 2 * s);
    const QPen boundary(QColor(0xFF, 0x00, 0x00), 1 * s);

    // Neighbouring nodes that round to the same pixel are merged, so no zero-length pieces reach
    // the painter.
    const auto screenLine = [this](const Contour &contour) {
        QPolygon line;
        line.reserve(int(contour.nodes.size()));
        for (const ContourNode &node : contour.nodes) {
            const QPoint at = clientFromStored(node.picture);
            if (line.isEmpty() || line.back() != at)
                line.append(at);
        }
        return line;
    };
    // The nodes' screen positions are whole pixels; the lines run through the pixel
    // centres so that a 1-pixel pen covers one row of pixels at full strength instead
    // of two at half strength.
    // Only the lines that can touch the repainted area are stroked: the area widened
    // by the widest pen and the half-pixel shift.
    const int margin = int(std::ceil(2 * s)) + 1;
    const QRect reach = area.adjusted(-margin, -margin, margin, margin);
    p.save();
    p.translate(0.5, 0.5);
    std::vector<const Contour *> labelled;
    for (const auto &contour : set.contours) {
        // An index level is a multiple of indexInterval, and an interval of 0 makes no level an
        // index: with interval 50, level 1500 is an index contour and 1520 is not.
        const bool index = set.indexInterval != 0 && contour->level % set.indexInterval == 0;
        // The boundary is stroked red whatever the density; if it also counts as shown it gets a
        // contour pen on top.
        const bool isBoundary = contour->level == Contour::kBoundaryLevel;
        const bool shown = index || !dense;
        // Lines are collected for labels before the visibility and reach tests, so lines outside
        // the repainted area can still claim label spots; at least three nodes are needed for the
        // quarter positions.
        if (index && contour->nodes.size() >= 3)
            labelled.push_back(contour.get());
        if (!isBoundary && !shown)
            continue;
        const QPolygon line = screenLine(*contour);
        if (!line.boundingRect().intersects(reach))
            continue;
        if (isBoundary) {
            p.setPen(boundary);
            p.drawPolyline(line);
        }
        if (shown) {
            p.setPen(index ? thick : thin);
            p.drawPolyline(line);
        }
    }
    p.restore();

    // Level labels: at the middle of the line, else at a quarter or three quarters of
    // it, wherever no earlier label is near.
    QFont font(QStringLiteral("Arial"));
    // 10 points at 96/72 pixels per point, times the scale: at scale 1 that is round(13.33) = 13
    // pixels.
    font.setPixelSize(int(std::lround(10 * s * 96 / 72.0)));
    font.setBold(true);
    font.setItalic(true);
    const QFontMetricsF metrics(font);
    std::vector<QPointF> placed;
    // A spot is free when no earlier label lies within 50·s horizontally and 16·s vertically.
    const auto free = [&](const QPointF &at) {
        for (const QPointF &other : placed)
            if (std::fabs(other.x() - at.x()) < 50 * s && std::fabs(other.y() - at.y()) < 16 * s)
                return false;
        return true;
    };
    for (const Contour *contour : labelled) {
        const std::size_t n = contour->nodes.size();
        // For 8 nodes the tries are nodes 4, 2 and 6; the first free one takes the label, so each
        // line gets at most one.
        for (const std::size_t i : {n / 2, n / 4, 3 * n / 4}) {
            const QPointF at = clientFromStored(contour->nodes[i].picture);
            if (!free(at))
                continue;
            placed.push_back(at);
            const QString text = QString::asprintf("%ld", long(contour->level));
            const QRectF box = metrics.tightBoundingRect(text);
            QPainterPath path;
            // Subtracting the tight box's centre centres the digits on the node.
            path.addText(at - box.center(), font, text);
            // The outline is stroked first and the fill drawn over it, leaving a halo around the
            // digits.
            p.strokePath(path, QPen(kContourLabelOutline, 2 * s));
            p.fillPath(path, kContourLabelFill);
            break;
        }
    }
}

void CVelmImageView::paintUserMarks(QPainter &p, const QRect &area)
{
    const DisplaySettings &d = displaySettings();
    const QColor colour = colorFromBgr(unsigned(d.userMarkColor));
    // The clamp keeps the radius at 2, 3, 5 or 9 pixels.
    const int size = std::clamp(d.userMarkSize, 0, 3);
    const int radius = (1 << size) + 1;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto &entry : m_userMarks) {
        const QPoint at = clientFromStored(entry.second);
        p.setPen(QPen(kGridRed, 1));
        // The centre pixel is drawn for every mark, before the reach test.
        p.drawPoint(at);
        if (!area.adjusted(-radius, -radius, radius, radius).contains(at))
            continue;
        // Nested diamonds of radius 1 to `radius` make a filled diamond.
        p.setPen(QPen(colour, 1));
        for (int r = 1; r <= radius; ++r) {
            const QPoint diamond[] = {{at.x(), at.y() - r}, {at.x() + r, at.y()}, {at.x(), at.y() + r}, {at.x() - r, at.y()}};
            p.drawPolygon(diamond, 4);
        }
    }
    p.restore();
}

void CVelmImageView::paintNoPicture(QPainter &p, const QRect &area)
{
    p.fillRect(area, palette().color(QPalette::Window));
    p.setFont(font());
    p.setPen(Qt::blue);
    // The text is centred in the whole viewport; drawing into the back buffer keeps only the
    // repainted area.
    p.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextSingleLine, "Click here to select image file");
}

void CVelmImageView::paintPicture(QPainter &p, const QRect &area)
{
    const VelmPicture *picture = m_doc.picture();
    if (effectiveScale() <= 0 || m_shownSize.isEmpty())
        return; // a picture that cannot be shown is not drawn
    // The picture's target is its origin minus the scroll offset, at its shown size; the repainted
    // area is passed along as well.
    const QRect target(m_pictureOrigin - scrollPosition(), m_shownSize);
    m_scaled.draw(p, *picture, target, area, m_doc.pictureSaturation() == 0, m_doc.pictureOpacity());
}

void CVelmImageView::paintPoints(QPainter &p, const QRect &area)
{
    const double s = dpiScale();
    m_markers.setScale(s, devicePixelRatioF());
    const bool errors = displaySettings().showErrors != 0;
    // A marker, its lift while dragged and its error label reach this far from the point.
    const QRect reach = area.adjusted(int(-60 * s), int(-12 * s), int(60 * s), int(70 * s));
    const TiePointSet &points = m_doc.points();
    for (size_t i = 0; i < points.size(); ++i) {
        const TiePoint &point = points[i];
        if (!isShown(point))
            continue;
        const QPoint at = clientFromStored(point.picture());
        if (!reach.contains(at))
            continue;
        const bool dragged = int(i) == m_dragged;
        if (errors)
            paintErrorLabel(p, point, at, dragged);
        if (dragged) {
            p.setPen(QPen(kDragCrossColour, 1));
            p.drawLine(QPointF(at.x() - 6 * s, at.y() - 4 * s), QPointF(at.x() + 6 * s, at.y() + 4 * s));
            p.drawLine(QPointF(at.x() - 6 * s, at.y() + 4 * s), QPointF(at.x() + 6 * s, at.y() - 4 * s));
        }
        // Selection overrides the enabled state: green if selected, else red if enabled, else
        // gray.
        const MarkerKind kind = point.selected ? MarkerKind::Green : (point.enabled() ? MarkerKind::Red : MarkerKind::Gray);
        const double lift = dragged ? 8 * s : 0;
        // The marker's bottom centre stands on the point, raised by 8·s while dragged; its number
        // is the point's position in the set plus one.
        p.drawImage(QPointF(at.x() - MarkerCache::kWidth / 2 * s, at.y() - MarkerCache::kHeight * s - lift),
                    m_markers.marker(kind, int(i) + 1));
    }
}

void CVelmImageView::paintErrorLabel(QPainter &p, const TiePoint &point, QPoint at, bool dragged)
{
    const double s = dpiScale();
    const QString text = QString::asprintf("%.1f", point.error);
    p.setFont(font());
    const QFontMetrics metrics(font());
    const double width = metrics.horizontalAdvance(text);
    const double height = metrics.height();
    // The label stays above the marker, and moves up 8·s more when the point is dragged, matching
    // the marker's lift.
    const double bottom = at.y() - (dragged ? 42 : 34) * s;
    const QRectF textRect(at.x() - width / 2, bottom - height, width, height);
    p.fillRect(textRect.adjusted(-2, -2, 2, 2), kErrorBackground);
    p.setPen(Qt::black);
    p.drawText(textRect, Qt::AlignCenter, text);
}

void CVelmImageView::paintHover(QPainter &p)
{
    // A negative coordinate means there is no hover position.
    if (m_hover.x < 0 || m_hover.y < 0)
        return;
    const QImage &icon = m_markers.crosshair();
    // Dividing by the icon's device pixel ratio gives its logical size, so it centres correctly on
    // high-density screens.
    const QSizeF size = QSizeF(icon.size()) / icon.devicePixelRatio();
    const QPoint at = clientFromStored(m_hover);
    p.drawImage(QPointF(at.x() - size.width() / 2, at.y() - size.height() / 2), icon);
}

void CVelmImageView::paintMesh(QPainter &p, const QRect &area)
{
    if (m_mesh.isEmpty())
        return;
    // The grid's lines are drawn opaque into a layer of the whole window, which is
    // laid over the picture with the grid's alpha: stroking many translucent lines
    // directly is several times slower, and the layer serves every repaint until
    // the grid, the zoom or the scroll position changes.
    const QPoint offset = m_pictureOrigin - scrollPosition();
    const double ratio = devicePixelRatioF();
    const QSize pixels(int(std::ceil(clientSize().width() * ratio)), int(std::ceil(clientSize().height() * ratio)));
    const MeshLayerKey key{m_mesh.serial(), effectiveScale(), offset, pixels};
    if (!(key == m_meshLayerKey) || m_meshLayer.size() != pixels) {
        renderMeshLayer(pixels, ratio);
        m_meshLayerKey = key;
    }
    p.save();
    p.setOpacity(kMeshColour.alphaF());
    // The source rectangle is in the layer's device pixels (area × ratio); the destination is in
    // logical coordinates.
    p.drawImage(area.topLeft(), m_meshLayer, QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
    p.restore();
}

void CVelmImageView::renderMeshLayer(QSize pixels, double ratio)
{
    if (m_meshLayer.size() != pixels) {
        m_meshLayer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_meshLayer.setDevicePixelRatio(ratio);
    }
    m_meshLayer.fill(Qt::transparent);
    QPainter p(&m_meshLayer);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen uses the mesh colour without alpha; the alpha is applied once, as opacity, so
    // crossing lines do not darken. A cosmetic pen stays one pixel wide.
    QPen pen(QColor(kMeshColour.red(), kMeshColour.green(), kMeshColour.blue()), 1);
    pen.setCosmetic(true);
    p.setPen(pen);
    const int n = GeoMeshCache::kSize;
    // At large zooms most of the grid lies outside the window: only runs of segments
    // that touch it are handed to the painter.
    const QRect reach = QRect(QPoint(0, 0), clientSize()).adjusted(-2, -2, 2, 2);
    QPolygon run;
    run.reserve(n);
    // A run shorter than two points draws nothing.
    const auto flush = [&] {
        if (run.size() > 1)
            p.drawPolyline(run);
        run.clear();
    };
    // One polyline per row of the lattice, then one per column; equal neighbours dropped.
    const auto drawLines = [&](bool rows) {
        for (int a = 0; a < n; ++a) {
            QPoint previous;
            for (int b = 0; b < n; ++b) {
                const QPoint at = clientFromStored(rows ? m_mesh.at(a, b) : m_mesh.at(b, a));
                // A point that rounds to the previous one is skipped, and previous is kept.
                if (b > 0 && at == previous)
                    continue;
                // A segment whose box misses the widened window ends the current run, so a line
                // that leaves and re-enters the window becomes two polylines.
                if (b > 0 && reach.intersects(QRect(previous, at).normalized().adjusted(0, 0, 1, 1))) {
                    if (run.isEmpty())
                        run << previous;
                    run << at;
                } else {
                    flush();
                }
                previous = at;
            }
            flush();
        }
    };
    drawLines(true);
    drawLines(false);
}

void CVelmImageView::paintLookupGrid(QPainter &p, const QRect &area)
{
    const GeoLookupGrid &grid = *m_doc.geoLookupGrid();
    const QRect reach = area.adjusted(-3, -3, 3, 3);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(kGridRed, 1));
    // The latitude and longitude ranges both include their ends.
    for (int r = grid.latOrigin; r <= grid.latEnd; ++r)
        for (int c = grid.lonOrigin; c <= grid.lonEnd; ++c) {
            const std::uint16_t x = grid.cellX(c, r), y = grid.cellY(c, r);
            // A cell with kNoValue in either coordinate has no picture position and gets no cross.
            if (x == GeoLookupGrid::kNoValue || y == GeoLookupGrid::kNoValue)
                continue;
            const QPoint at = clientFromStored({double(x), double(y)});
            if (!reach.contains(at))
                continue;
            // A small plus, 5 pixels across, not scaled with the DPI.
            p.drawLine(at.x() - 2, at.y(), at.x() + 2, at.y());
            p.drawLine(at.x(), at.y() - 2, at.x(), at.y() + 2);
        }
    p.restore();
}

} // namespace velm
