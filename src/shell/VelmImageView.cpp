#include "shell/VelmImageView.h"

#include "model/GeoLookupGrid.h"
#include "platform/DisplaySettings.h"
#include "platform/Identity.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

// Screen positions of far-away geographic positions can be huge or not finite;
// they are drawn (clipped) at a distance that integer arithmetic still holds.
int screenCoordinate(double v)
{
    if (!std::isfinite(v))
        return 0;
    return int(std::trunc(std::clamp(v, -1.0e7, 1.0e7)));
}

const QColor kMeshColour(0x00, 0x00, 0xC8, 0xBE);
const QColor kDragCrossColour(0x00, 0x00, 0x00, 0xC8);
const QColor kErrorBackground(0xFF, 0xFF, 0xFF, 0xA0);
const QColor kGridRed(0xFF, 0x05, 0x05);

} // namespace

CVelmImageView::CVelmImageView(CVelmDoc &doc, QWidget *parent)
    : QAbstractScrollArea(parent), m_doc(doc)
{
    setObjectName("PictureView");
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(120, 90);
    m_doc.AddView(this);
    OnInitialUpdate();
}

CVelmImageView::~CVelmImageView()
{
    m_doc.RemoveView(this);
}

// ---------------------------------------------------------------- geometry

PictureGeometry CVelmImageView::geometry() const
{
    const VelmPicture *picture = m_doc.picture();
    if (!picture || picture->isNull())
        return {};
    return {picture->width(), picture->height(), picture->orientation()};
}

QSize CVelmImageView::clientSize() const
{
    return viewport()->size();
}

QPoint CVelmImageView::clientCentre() const
{
    return QPoint(clientSize().width() / 2, clientSize().height() / 2);
}

QPoint CVelmImageView::scrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QSize CVelmImageView::scrollSize() const
{
    return m_shownSize; // plus the margins, which are all 0
}

double CVelmImageView::effectiveScale() const
{
    const PictureGeometry g = geometry();
    if (g.isEmpty())
        return 0;
    if (m_zoom != 0)
        return m_zoom;
    const QSize shown = g.displayedSize();
    const QSize client = clientSize();
    return std::min({1.0, double(client.width()) / shown.width(), double(client.height()) / shown.height()});
}

void CVelmImageView::layoutPicture()
{
    const PictureGeometry g = geometry();
    const QSize client = clientSize();
    if (g.isEmpty()) {
        m_shownSize = QSize();
    } else if (m_zoom == 0) {
        m_shownSize = fittedSize(g.displayedSize(), client);
    } else {
        const QSize d = g.displayedSize();
        m_shownSize = QSize(int(d.width() * m_zoom), int(d.height() * m_zoom));
    }
    // Centred where smaller than the window, from the top or left edge where larger.
    m_pictureOrigin = QPoint(std::max(0, (client.width() - m_shownSize.width()) / 2),
                             std::max(0, (client.height() - m_shownSize.height()) / 2));
    const QSize total = scrollSize();
    horizontalScrollBar()->setRange(0, std::max(0, total.width() - client.width()));
    horizontalScrollBar()->setPageStep(client.width());
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setRange(0, std::max(0, total.height() - client.height()));
    verticalScrollBar()->setPageStep(client.height());
    verticalScrollBar()->setSingleStep(20);
}

PicturePoint CVelmImageView::storedFromScrolled(QPointF scrolled) const
{
    const double scale = effectiveScale();
    if (scale <= 0)
        return {};
    const PictureGeometry g = geometry();
    const double u = (scrolled.x() - m_pictureOrigin.x()) / scale;
    const double v = (scrolled.y() - m_pictureOrigin.y()) / scale;
    return g.clamped(g.storedFromDisplayed(u, v));
}

PicturePoint CVelmImageView::storedFromClient(QPointF client) const
{
    return storedFromScrolled(client + QPointF(scrollPosition()));
}

QPoint CVelmImageView::scrolledFromStored(PicturePoint stored) const
{
    const double scale = effectiveScale();
    const PicturePoint d = geometry().displayedFromStored(stored.x, stored.y);
    return m_pictureOrigin + QPoint(screenCoordinate(d.x * scale), screenCoordinate(d.y * scale));
}

QPoint CVelmImageView::clientFromStored(PicturePoint stored) const
{
    return scrolledFromStored(stored) - scrollPosition();
}

// ---------------------------------------------------------------- zoom

bool CVelmImageView::pictureFitsAt(double scale) const
{
    const QSize d = geometry().displayedSize();
    return int(d.width() * scale) <= clientSize().width() && int(d.height() * scale) <= clientSize().height();
}

double CVelmImageView::nextZoomOut() const
{
    const double step = nextZoomStepOut(effectiveScale());
    return pictureFitsAt(step) ? 0.0 : step;
}

bool CVelmImageView::CanZoomIn() const
{
    const PictureGeometry g = geometry();
    if (g.isEmpty())
        return false;
    const double scale = effectiveScale();
    const double next = nextZoomIn(scale, g.orientation);
    const QSize d = g.displayedSize();
    return next > scale && int(d.width() * next) < kMaximumZoomedSide && int(d.height() * next) < kMaximumZoomedSide;
}

bool CVelmImageView::CanZoomOut() const
{
    if (geometry().isEmpty() || m_zoom == 0 || nextZoomOut() == m_zoom)
        return false;
    // Only a picture that does not fit yet can get smaller.
    return m_shownSize.width() > clientSize().width() || m_shownSize.height() > clientSize().height();
}

bool CVelmImageView::CanActualSize() const
{
    return !geometry().isEmpty() && effectiveScale() != 1.0;
}

bool CVelmImageView::CanFitToWindow() const
{
    return !geometry().isEmpty() && m_zoom != 0;
}

bool CVelmImageView::isCommandEnabled(int id) const
{
    switch (id) {
    case kCmdZoomIn: return CanZoomIn();
    case kCmdZoomOut: return CanZoomOut();
    case kCmdActualSize: return CanActualSize();
    case kCmdFitToWindow: return CanFitToWindow();
    default: return false;
    }
}

void CVelmImageView::runCommand(int id)
{
    if (!isCommandEnabled(id))
        return;
    switch (id) {
    case kCmdZoomIn: OnZoomIn(); break;
    case kCmdZoomOut: OnZoomOut(); break;
    case kCmdActualSize: OnActualSize(); break;
    case kCmdFitToWindow: OnFitToWindow(); break;
    default: break;
    }
}

void CVelmImageView::setZoom(double zoom, QPoint reference)
{
    // The picture point under `reference` stays under it.
    const QPoint oldScroll = scrollPosition();
    const QSize oldTotal = scrollSize();
    const QSize client = clientSize();
    m_zoom = zoom;
    layoutPicture();
    const QSize total = scrollSize();
    const auto keep = [](int newSize, int ref, int old, int clientSide, int oldSide) {
        const int base = std::max(clientSide, oldSide);
        return base > 0 ? int(double(newSize) * (ref + old) / base - ref) : 0;
    };
    horizontalScrollBar()->setValue(keep(total.width(), reference.x(), oldScroll.x(), client.width(), oldTotal.width()));
    verticalScrollBar()->setValue(keep(total.height(), reference.y(), oldScroll.y(), client.height(), oldTotal.height()));
    viewport()->update();
    emit zoomStateChanged();
}

void CVelmImageView::zoomIn(QPoint reference)
{
    if (CanZoomIn())
        setZoom(nextZoomIn(effectiveScale(), geometry().orientation), reference);
}

void CVelmImageView::zoomOut(QPoint reference)
{
    if (CanZoomOut())
        setZoom(nextZoomOut(), reference);
}

void CVelmImageView::OnActualSize()
{
    if (!CanActualSize())
        return;
    const double allowed = PictureGeometry::isTurned(geometry().orientation) ? 1.0 : kMaximumZoom;
    setZoom(std::min(1.0, allowed), clientCentre());
}

void CVelmImageView::OnFitToWindow()
{
    if (CanFitToWindow())
        setZoom(0, clientCentre());
}

void CVelmImageView::OnInitialUpdate()
{
    m_shownPicturePath = m_doc.picturePath();
    m_shownPicture = m_doc.picture();
    m_zoom = 0;
    m_hover = {-1, -1};
    m_dragged = -1;
    layoutPicture();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    recomputeMesh();
    viewport()->update();
    emit zoomStateChanged();
}

void CVelmImageView::refreshPicture()
{
    if (m_doc.picturePath() != m_shownPicturePath || m_doc.picture() != m_shownPicture) {
        OnInitialUpdate();
        return;
    }
    layoutPicture();
    viewport()->update();
}

// ---------------------------------------------------------------- keeping things in view

void CVelmImageView::bringIntoView(QPoint scrolled)
{
    const QSize client = clientSize();
    const QRect visible(scrollPosition(), client);
    const QRect inner = visible.adjusted(client.width() / 10, client.height() / 10, -client.width() / 10,
                                         -client.height() / 10);
    const auto outside = [](int v, int low, int high) { return v < low ? v - low : (v > high ? v - high : 0); };
    const int dx = outside(scrolled.x(), inner.left(), inner.right());
    const int dy = outside(scrolled.y(), inner.top(), inner.bottom());
    if (dx)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
    if (dy)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
}

void CVelmImageView::bringSelectionIntoView()
{
    const auto selected = m_doc.points().selectedPoints();
    if (selected.empty() || geometry().isEmpty())
        return;
    // Each step out makes the box smaller on screen; there are only so many steps.
    for (size_t attempt = 0; attempt <= std::size(kZoomSteps); ++attempt) {
        QRect box;
        for (const TiePoint *p : selected) {
            const QPoint at = scrolledFromStored(p->picture());
            box = box.isNull() ? QRect(at, QSize(1, 1)) : box.united(QRect(at, QSize(1, 1)));
        }
        if (box.width() < clientSize().width() && box.height() < clientSize().height()) {
            bringIntoView(box.topLeft());
            bringIntoView(box.bottomRight());
            return;
        }
        if (!CanZoomOut())
            return;
        zoomOut(clientCentre());
    }
}

// ---------------------------------------------------------------- notifications

void CVelmImageView::OnUpdate(DocumentView *sender, int code, const void *argument)
{
    if (sender == this)
        return;
    switch (code) {
    case UpdateSelection:
        bringSelectionIntoView();
        viewport()->update();
        break;
    case UpdateDragging:
    case UpdatePointsBulk:
    case UpdateWeights:
    case UpdateMapType:
        recomputeMesh();
        viewport()->update();
        break;
    case UpdatePointCreated:
        placeAtCentreIfUnplaced(static_cast<const TiePoint *>(argument));
        recomputeMesh();
        viewport()->update();
        break;
    case UpdateMouseFollow:
        followMousePosition(static_cast<const TiePoint *>(argument));
        break;
    case UpdateWholeState:
    case UpdateEnabled:
    case UpdateOpenedFromServer:
        pictureMayHaveChanged();
        break;
    case UpdateWebMapArea:
        if (argument)
            webMapAreaChanged(*static_cast<const GeoBounds *>(argument));
        break;
    case UpdatePlaces:
    case UpdateTracks:
        viewport()->update();
        break;
    default:
        break; // 0 and 14 or more mean nothing here
    }
}

void CVelmImageView::OnViewOptionsChanged()
{
    recomputeMesh();
    viewport()->update();
}

void CVelmImageView::pictureMayHaveChanged()
{
    recomputeMesh();
    refreshPicture();
    emit messageText(QString());
}

void CVelmImageView::placeAtCentreIfUnplaced(const TiePoint *point)
{
    if (!point)
        return;
    if (point->x == 0 && point->y == 0 && !geometry().isEmpty()) {
        // A point made elsewhere without a picture position gets the view's centre,
        // written into the record itself.
        const PicturePoint centre = storedFromClient(clientCentre());
        TiePointSet &points = m_doc.points();
        bool inSet = false;
        for (size_t i = 0; i < points.size() && !inSet; ++i)
            if (&points[i] == point) {
                points.edit(i).x = centre.x;
                points.edit(i).y = centre.y;
                inSet = true;
            }
        if (!inSet) {
            auto *record = const_cast<TiePoint *>(point);
            record->x = centre.x;
            record->y = centre.y;
        }
    }
    bringIntoView(scrolledFromStored(point->picture()));
}

void CVelmImageView::followMousePosition(const TiePoint *where)
{
    if (where) {
        m_hover = m_doc.GeoToPictureClamped(where->geo());
        const CoordinateFormat format = coordinateFormatFromInt(displaySettings().coordinateFormat);
        emit messageText(QString::asprintf("(%s %s) -> (%ld %ld)", FormatLatitude(where->lat, format).c_str(),
                                           FormatLongitude(where->lon, format).c_str(), long(m_hover.x),
                                           long(m_hover.y)));
    } else {
        m_hover = {-1, -1};
        emit messageText(QString());
    }
    viewport()->repaint();
}

void CVelmImageView::webMapAreaChanged(const GeoBounds &area)
{
    const GeoBounds &old = m_webMapArea;
    if (area.north == old.north && area.south == old.south && area.east == old.east && area.west == old.west &&
        area.empty == old.empty)
        return;
    m_webMapArea = area;
    recomputeMesh();
    viewport()->update();
}

void CVelmImageView::recomputeMesh()
{
    if (!displaySettings().showMesh || m_doc.geoLookupGrid())
        return;
    // Until the web map tells its visible area, the grid covers the picture.
    const GeoBounds area = m_webMapArea.empty ? GeoMeshCache::pictureArea(m_doc) : m_webMapArea;
    if (!m_mesh.recompute(m_doc, area))
        m_mesh.clear();
}

// ---------------------------------------------------------------- points

bool CVelmImageView::isShown(const TiePoint &p) const
{
    switch (displaySettings().pointFilter) {
    case 1: return p.selected != 0;
    case 2: return !p.isUnchanged();
    default: return true;
    }
}

int CVelmImageView::hitTestPoint(QPoint client) const
{
    if (geometry().isEmpty())
        return -1;
    const double s = dpiScale();
    const TiePointSet &points = m_doc.points();
    // The last drawn marker is on top: test from the last point to the first.
    for (size_t i = points.size(); i-- > 0;) {
        if (!isShown(points[i]))
            continue;
        const QPoint at = clientFromStored(points[i].picture());
        const QRectF marker(at.x() - MarkerCache::kWidth / 2 * s, at.y() - MarkerCache::kHeight * s,
                            MarkerCache::kWidth * s, MarkerCache::kHeight * s);
        if (client.x() >= marker.left() && client.x() <= marker.right() && client.y() >= marker.top() &&
            client.y() <= marker.bottom())
            return int(i);
    }
    return -1;
}

void CVelmImageView::NewPointAt(QPoint client)
{
    if (!m_creationAllowed || geometry().isEmpty())
        return;
    TiePointSet &points = m_doc.points();
    for (size_t i = 0; i < points.size(); ++i)
        points.setSelected(i, false);
    TiePoint point;
    const PicturePoint at = storedFromClient(client);
    point.x = at.x;
    point.y = at.y;
    const GeoPoint geo = m_doc.PictureToGeo(at);
    point.lat = geo.lat;
    point.lon = geo.lon;
    point.selected = 1;
    point.userid = currentIdentity().userId;
    // Records "Add point", marks the document modified and tells the other views.
    m_doc.AddPoint(point, this);
    recomputeMesh();
    viewport()->update();
}

// ---------------------------------------------------------------- mouse

void CVelmImageView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pressLeft(event);
    else
        QAbstractScrollArea::mousePressEvent(event);
}

void CVelmImageView::pressLeft(QMouseEvent *event)
{
    setFocus();
    if (geometry().isEmpty()) {
        emit pictureFileWanted();
        viewport()->update();
        return;
    }
    const QPoint at = event->position().toPoint();
    m_leftDown = true;
    m_pressClient = at;
    m_pressScrolled = at + scrollPosition();
    m_lastMouse = at;
    m_dragStarted = false;
    m_dragged = -1;
    if (event->modifiers() & Qt::ControlModifier) {
        NewPointAt(at);
    } else {
        m_dragged = hitTestPoint(at);
        if (m_dragged >= 0)
            m_draggedAtPress = scrolledFromStored(m_doc.points()[size_t(m_dragged)].picture());
    }
    updateCursor(at, event->buttons());
    viewport()->update();
}

void CVelmImageView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (m_leftDown && m_dragged >= 0)
        dragTo(at);
    else if (m_leftDown)
        pan(at);
    else
        announceMousePosition(at);
    m_lastMouse = at;
    updateCursor(at, event->buttons());
}

void CVelmImageView::dragTo(QPoint client)
{
    if (size_t(m_dragged) >= m_doc.points().size())
        return; // the points changed under the drag
    const QPoint scrolled = client + scrollPosition();
    if (!m_dragStarted) {
        if (scrolled == m_pressScrolled)
            return; // not moved yet: a click records nothing
        m_dragStarted = true;
        m_doc.RecordUndo("Drag point " + std::to_string(long(m_dragged + 1)));
    }
    // The marker follows the mouse (and any scrolling) from where it was at the press.
    const PicturePoint stored = storedFromScrolled(m_draggedAtPress + (scrolled - m_pressScrolled));
    TiePoint &point = m_doc.points().edit(size_t(m_dragged));
    point.x = stored.x;
    point.y = stored.y;
    bringIntoView(scrolledFromStored(stored));
    m_doc.UpdateAllViews(this, UpdateDragging, &m_doc.points()[size_t(m_dragged)]);
    m_doc.SetModifiedFlag(true);
    recomputeMesh();
    viewport()->repaint();
}

void CVelmImageView::pan(QPoint client)
{
    const QPoint moved = client - m_lastMouse;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
    viewport()->update();
}

void CVelmImageView::announceMousePosition(QPoint client)
{
    if (geometry().isEmpty() || !pictureRect().contains(client + scrollPosition()))
        return;
    // The other views receive the picture position and find the geographic one.
    m_mouseRecord = TiePoint();
    const PicturePoint at = storedFromClient(client);
    m_mouseRecord.x = at.x;
    m_mouseRecord.y = at.y;
    m_doc.UpdateAllViews(this, UpdateMouseFollow, &m_mouseRecord);
}

void CVelmImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_leftDown = false;
    if (m_dragged >= 0 && size_t(m_dragged) < m_doc.points().size())
        finishDrag(event->modifiers());
    m_dragged = -1;
    m_dragStarted = false;
    updateCursor(event->position().toPoint(), event->buttons());
    viewport()->update();
}

void CVelmImageView::finishDrag(Qt::KeyboardModifiers modifiers)
{
    TiePointSet &points = m_doc.points();
    const size_t hit = size_t(m_dragged);
    if (modifiers & Qt::ShiftModifier) {
        points.setSelected(hit, !points[hit].selected);
        m_doc.UpdateAllViews(this, UpdateSelection);
        return;
    }
    // With only selected points shown the others cannot be clicked: keep the selection.
    if (displaySettings().pointFilter == 1)
        return;
    bool changed = false;
    for (size_t i = 0; i < points.size(); ++i) {
        const bool want = i == hit;
        if ((points[i].selected != 0) != want) {
            points.setSelected(i, want);
            changed = true;
        }
    }
    if (changed)
        m_doc.UpdateAllViews(this, UpdateSelection);
}

void CVelmImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        zoomIn(at);
    } else if (event->button() == Qt::RightButton) {
        if (CanZoomOut())
            zoomOut(at);
        else if (m_zoom != 0)
            setZoom(0, at);
    }
}

void CVelmImageView::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    const int delta = event->angleDelta().y();
    if (delta < 0) {
        // Toward the user: out, down to fitting the window.
        if (CanZoomOut())
            zoomOut(at);
        else if (m_zoom != 0)
            setZoom(0, at);
    } else if (delta > 0) {
        zoomIn(at);
    }
    event->accept();
}

void CVelmImageView::contextMenuEvent(QContextMenuEvent *event)
{
    if (geometry().isEmpty() || !m_creationAllowed)
        return;
    const QPoint at = event->pos();
    QMenu menu(this);
    QAction *newPoint = menu.addAction("New point here");
    newPoint->setData(kCmdNewPointHere);
    if (menu.exec(event->globalPos()) == newPoint)
        NewPointAt(at);
}

void CVelmImageView::updateCursor(QPoint client, Qt::MouseButtons buttons)
{
    Qt::CursorShape shape = Qt::CrossCursor;
    const bool hasScrollBars = horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
    if (geometry().isEmpty())
        shape = Qt::PointingHandCursor;
    else if (m_leftDown && m_dragged >= 0)
        shape = Qt::SizeAllCursor;
    else if (!m_leftDown && hitTestPoint(client) >= 0)
        shape = Qt::PointingHandCursor;
    else if ((buttons & Qt::LeftButton) && hasScrollBars)
        shape = Qt::SizeAllCursor;
    viewport()->setCursor(shape);
}

// ---------------------------------------------------------------- layout events

void CVelmImageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutPicture();
    emit zoomStateChanged();
}

void CVelmImageView::scrollContentsBy(int dx, int dy)
{
    // Everything drawn moves with the picture: shift what is on screen, paint the rest.
    viewport()->scroll(dx, dy);
}

// ---------------------------------------------------------------- painting

double CVelmImageView::dpiScale() const
{
    return logicalDpiX() / 96.0;
}

void CVelmImageView::paintEvent(QPaintEvent *event)
{
    const QRect area = event->rect();
    const QImage image = renderArea(area);
    QPainter painter(viewport());
    painter.drawImage(area.topLeft(), image);
    if (!m_painted) {
        m_painted = true;
        emit firstPainted();
    }
}

QImage CVelmImageView::renderArea(const QRect &area)
{
    // Everything goes into an off-screen image of the repainted area only.
    const double ratio = devicePixelRatioF();
    const QSize pixels(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio)));
    if (m_backBuffer.size() != pixels) {
        m_backBuffer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_backBuffer.setDevicePixelRatio(ratio);
    }
    QPainter p(&m_backBuffer);
    p.translate(-area.topLeft());
    if (geometry().isEmpty()) {
        paintNoPicture(p, area);
        return m_backBuffer;
    }
    p.fillRect(area, palette().color(QPalette::Button));
    paintPicture(p, area);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintPoints(p, area);
    paintHover(p);
    const DisplaySettings &d = displaySettings();
    if (d.showMesh && !m_doc.geoLookupGrid())
        paintMesh(p, area);
    if (m_doc.geoLookupGrid())
        paintLookupGrid(p, area);
    p.end();
    return m_backBuffer;
}

void CVelmImageView::paintNoPicture(QPainter &p, const QRect &area)
{
    p.fillRect(area, palette().color(QPalette::Window));
    p.setFont(font());
    p.setPen(Qt::blue);
    p.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextSingleLine, "Click here to select image file");
}

void CVelmImageView::paintPicture(QPainter &p, const QRect &area)
{
    const VelmPicture *picture = m_doc.picture();
    if (effectiveScale() <= 0 || m_shownSize.isEmpty())
        return; // a picture that cannot be shown is not drawn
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
        const MarkerKind kind = point.selected ? MarkerKind::Green : (point.enabled() ? MarkerKind::Red : MarkerKind::Gray);
        const double lift = dragged ? 8 * s : 0;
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
    const double bottom = at.y() - (dragged ? 42 : 34) * s;
    const QRectF textRect(at.x() - width / 2, bottom - height, width, height);
    p.fillRect(textRect.adjusted(-2, -2, 2, 2), kErrorBackground);
    p.setPen(Qt::black);
    p.drawText(textRect, Qt::AlignCenter, text);
}

void CVelmImageView::paintHover(QPainter &p)
{
    if (m_hover.x < 0 || m_hover.y < 0)
        return;
    const QImage &icon = m_markers.crosshair();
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
    QPen pen(QColor(kMeshColour.red(), kMeshColour.green(), kMeshColour.blue()), 1);
    pen.setCosmetic(true);
    p.setPen(pen);
    const int n = GeoMeshCache::kSize;
    // At large zooms most of the grid lies outside the window: only runs of segments
    // that touch it are handed to the painter.
    const QRect reach = QRect(QPoint(0, 0), clientSize()).adjusted(-2, -2, 2, 2);
    QPolygon run;
    run.reserve(n);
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
                if (b > 0 && at == previous)
                    continue;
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
    for (int r = grid.latOrigin; r <= grid.latEnd; ++r)
        for (int c = grid.lonOrigin; c <= grid.lonEnd; ++c) {
            const std::uint16_t x = grid.cellX(c, r), y = grid.cellY(c, r);
            if (x == GeoLookupGrid::kNoValue || y == GeoLookupGrid::kNoValue)
                continue;
            const QPoint at = clientFromStored({double(x), double(y)});
            if (!reach.contains(at))
                continue;
            p.drawLine(at.x() - 2, at.y(), at.x() + 2, at.y());
            p.drawLine(at.x(), at.y() - 2, at.x(), at.y() + 2);
        }
    p.restore();
}

} // namespace velm
