/*
 * Converts between stored picture pixels, the scrolled space and the viewport, and handles zoom,
 * scrolling and the document's notifications. layoutPicture turns the zoom (0 means fitted) into
 * m_shownSize, m_pictureOrigin and the scroll bar ranges, and every conversion and Can* test reads
 * those, so it must run after any zoom, resize or picture change. Zoom commands pass
 * isCommandEnabled, then setZoom keeps the picture point under a reference position in place and
 * emits zoomStateChanged. Grid and position updates are posted to a worker thread with a rising
 * serial, and the results come back queued to the GUI thread, where only the newest is applied.
 */
#include "shell/VelmImageView.h"

#include "overlays/elevation/ElevationGrid.h"
#include <QGuiApplication>

#include "platform/DisplaySettings.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

// Screen positions of far-away geographic positions can be huge or not finite;
// they are drawn (clipped) at a distance that integer arithmetic still holds.
int screenCoordinate(double v)
{
    // NaN and infinities become 0, since clamping would not make NaN finite.
    if (!std::isfinite(v))
        return 0;
    // The clamp keeps the int conversion from overflowing: 3.7e9 becomes 10000000, and -2.9
    // truncates to -2.
    return int(std::trunc(std::clamp(v, -1.0e7, 1.0e7)));
}

} // namespace

CVelmImageView::CVelmImageView(CVelmDoc &doc, QWidget *parent)
    : QAbstractScrollArea(parent), m_doc(doc)
{
    setObjectName("PictureView");
    setFrameShape(QFrame::NoFrame);
    // Move events arrive even with no button down, for hover handling.
    viewport()->setMouseTracking(true);
    // The paint code covers the whole viewport, so Qt does not clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(120, 90);
    // The view registers with the document first, then takes the document's current picture,
    // fitted and scrolled to the top-left.
    m_doc.AddView(this);
    OnInitialUpdate();
}

CVelmImageView::~CVelmImageView()
{
    // The worker stops before the tracks and the view it reports to go away.
    m_positions.reset();
    // The override cursor pushed in requestPositions is popped if the view dies before the result
    // arrives.
    if (m_waitCursor)
        QGuiApplication::restoreOverrideCursor();
    m_doc.RemoveView(this);
}

// ---------------------------------------------------------------- geometry

PictureGeometry CVelmImageView::geometry() const
{
    const VelmPicture *picture = m_doc.picture();
    // A missing or null picture gives an empty geometry, which the other methods treat as nothing
    // to show.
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
    // A nonzero zoom is used as is. In fit mode the scale is the smaller client/shown ratio,
    // capped at 1 so a small picture is never enlarged: 2000×1000 in an 800×600 client gives
    // min(1, 0.4, 0.6) = 0.4.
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
        // The size is truncated toward zero: 1000×800 at zoom 1.5 gives 1500×1200.
        m_shownSize = QSize(int(d.width() * m_zoom), int(d.height() * m_zoom));
    }
    // Centred where smaller than the window, from the top or left edge where larger.
    m_pictureOrigin = QPoint(std::max(0, (client.width() - m_shownSize.width()) / 2),
                             std::max(0, (client.height() - m_shownSize.height()) / 2));
    // Example: with a client 800 wide, a shown width of 500 gives origin x 150, and 1500 gives
    // max(0, -350) = 0.
    const QSize total = scrollSize();
    // The range is the overflow beyond the client, 0 when the picture fits: a total of 1500 in a
    // client of 800 scrolls 0..700.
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
    // Without a picture the scale is 0, and the default point avoids a division by zero.
    if (scale <= 0)
        return {};
    const PictureGeometry g = geometry();
    // Removing the origin and the scale gives displayed pixels. storedFromDisplayed then undoes
    // the orientation, and clamped keeps the result inside the picture. Example: x 350, origin
    // 150, scale 0.5 gives u = 400.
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
    // This is the inverse of storedFromScrolled, without clamping, so far positions pass through
    // screenCoordinate. With no picture the scale is 0 and every position lands on the origin.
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
    // This uses the same int truncation as layoutPicture, so "fits" matches what would be laid
    // out.
    return int(d.width() * scale) <= clientSize().width() && int(d.height() * scale) <= clientSize().height();
}

double CVelmImageView::nextZoomOut() const
{
    const double step = nextZoomStepOut(effectiveScale());
    // When the next step out would already fit, zooming out switches to fit mode (0) instead of a
    // smaller fixed scale.
    return pictureFitsAt(step) ? 0.0 : step;
}

bool CVelmImageView::CanZoomIn() const
{
    const PictureGeometry g = geometry();
    if (g.isEmpty())
        return false;
    const double scale = effectiveScale();
    const double next = nextZoomIn(scale, g.orientation, m_maximumZoom);
    const QSize d = g.displayedSize();
    // The next step must be larger than the current scale, and both sides at that step must stay
    // below kMaximumZoomedSide.
    return next > scale && int(d.width() * next) < kMaximumZoomedSide && int(d.height() * next) < kMaximumZoomedSide;
}

bool CVelmImageView::CanZoomOut() const
{
    // Fit mode has nothing smaller to go to, and a next step equal to the current zoom would
    // change nothing.
    if (geometry().isEmpty() || m_zoom == 0 || nextZoomOut() == m_zoom)
        return false;
    // Only a picture that does not fit yet can get smaller.
    return m_shownSize.width() > clientSize().width() || m_shownSize.height() > clientSize().height();
}

bool CVelmImageView::CanActualSize() const
{
    // In fit mode a picture smaller than the window already shows at scale 1, so this stays
    // disabled.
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
    // Desaturate stays enabled even without a picture.
    case kCmdDesaturate: return true;
    default: return false;
    }
}

void CVelmImageView::runCommand(int id)
{
    // Commands run only when enabled, so callers need not check first.
    if (!isCommandEnabled(id))
        return;
    switch (id) {
    case kCmdZoomIn: OnZoomIn(); break;
    case kCmdZoomOut: OnZoomOut(); break;
    case kCmdActualSize: OnActualSize(); break;
    case kCmdFitToWindow: OnFitToWindow(); break;
    case kCmdDesaturate: OnDesaturate(); break;
    default: break;
    }
}

void CVelmImageView::OnDesaturate()
{
    // Between colour (100) and grey (0); the document keeps the choice, so a map
    // with content counts as changed.
    m_doc.setPictureSaturation(isDesaturated() ? 100 : 0);
    m_doc.SetModifiedFlag(true);
    viewport()->update();
    emit saturationChanged();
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
    // The reference's old scrolled position (ref + old), divided by the old extent and multiplied
    // by the new one, less ref, gives the new scroll. Example: ref 400, scroll 0, old total =
    // client = 800, new total 1600 gives 1600·400/800 − 400 = 400. The base is at least the client
    // size, and it guards against 0.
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
    // The step is taken from the effective scale, so in fit mode zooming in starts from the fitted
    // scale.
    if (CanZoomIn())
        setZoom(nextZoomIn(effectiveScale(), geometry().orientation, m_maximumZoom), reference);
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
    // A turned picture is capped at 1. Otherwise the zoom is min(1, maximum zoom), so it is 1
    // unless the maximum zoom is set below 1.
    const double allowed = PictureGeometry::isTurned(geometry().orientation) ? 1.0 : m_maximumZoom;
    setZoom(std::min(1.0, allowed), clientCentre());
}

void CVelmImageView::OnFitToWindow()
{
    // A zoom of 0 switches back to fit mode.
    if (CanFitToWindow())
        setZoom(0, clientCentre());
}

void CVelmImageView::OnInitialUpdate()
{
    // The path and the picture's address are kept so refreshPicture can tell a new picture from a
    // plain redraw.
    m_shownPicturePath = m_doc.picturePath();
    m_shownPicture = m_doc.picture();
    m_zoom = 0;
    // The hover position and the dragged point are reset to none (−1).
    m_hover = {-1, -1};
    m_dragged = -1;
    m_hoveredWaypoint = nullptr;
    // Nothing scaled from the old picture is kept (nor keeps its pixels alive).
    m_scaled.clear();
    m_meshLayer = QImage();
    layoutPicture();
    // The layout runs before these calls so the ranges already belong to the new picture.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    recomputeMesh();
    viewport()->update();
    emit zoomStateChanged();
}

void CVelmImageView::refreshPicture()
{
    // A different path or a different picture object counts as a new picture. Otherwise only the
    // layout is refreshed.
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
    // The inner rectangle is the visible area less a tenth of the client on each side. A point
    // outside it scrolls just enough to reach the inner edge. Example: client width 800, scroll 0,
    // inner x 80..719, point at 900 gives dx 181.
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
            // The box is the union of 1×1 rectangles at each selected point's scrolled position.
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
    // The view's own notifications are skipped, because it has already acted on them.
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
        // A null area is ignored.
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
    // The grid is recomputed before the picture check, and the empty message restores the idle
    // status text.
    recomputeMesh();
    refreshPicture();
    emit messageText(QString());
}

void CVelmImageView::placeAtCentreIfUnplaced(const TiePoint *point)
{
    if (!point)
        return;
    // A position of (0, 0) counts as unplaced. The record is looked up in the document's set by
    // address and written through edit(i) when found, otherwise written in place.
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
    // The point is scrolled into view whether or not it was moved.
    bringIntoView(scrolledFromStored(point->picture()));
}

void CVelmImageView::followMousePosition(const TiePoint *where)
{
    if (where) {
        m_hover = m_doc.GeoToPictureClamped(where->geo());
        const CoordinateFormat format = coordinateFormatFromInt(displaySettings().coordinateFormat);
        // This builds the status text "(lat lon) -> (x y)" from the clamped picture position, with
        // ", ele:" and two decimals appended when an elevation grid exists.
        QString text = QString::asprintf("(%s %s) -> (%ld %ld)", FormatLatitude(where->lat, format).c_str(),
                                         FormatLongitude(where->lon, format).c_str(), long(m_hover.x),
                                         long(m_hover.y));
        if (const ElevationGrid *grid = m_doc.elevationGrid())
            text += QString::asprintf(", ele:%.02f", ElevationAt(*grid, where->lat, where->lon));
        emit messageText(text);
    } else {
        m_hover = {-1, -1};
        emit messageText(QString());
    }
    // repaint paints at once rather than waiting for the event loop as update does.
    viewport()->repaint();
}

void CVelmImageView::webMapAreaChanged(const GeoBounds &area)
{
    const GeoBounds &old = m_webMapArea;
    // An unchanged area, compared field by field including the empty flag, skips the grid
    // recompute.
    if (area.north == old.north && area.south == old.south && area.east == old.east && area.west == old.west &&
        area.empty == old.empty)
        return;
    m_webMapArea = area;
    recomputeMesh();
    viewport()->update();
}

void CVelmImageView::recomputeMesh()
{
    // The grid is rebuilt only when it is shown and the document has no lookup grid. A failed
    // recompute leaves it empty.
    if (displaySettings().showMesh && !m_doc.geoLookupGrid()) {
        // Until the web map tells its visible area, the grid covers the picture.
        const GeoBounds area = m_webMapArea.empty ? GeoMeshCache::pictureArea(m_doc) : m_webMapArea;
        if (!m_mesh.recompute(m_doc, area))
            m_mesh.clear();
    }
    // Positions are requested whether or not the grid is shown.
    requestPositions();
}

void CVelmImageView::requestPositions()
{
    const DisplaySettings &d = displaySettings();
    // With neither tracks nor users shown, no worker is started and no request is sent.
    if (!d.showTracks && !d.showUsers)
        return;
    if (!m_positions) {
        m_positions = std::make_unique<CVelmImageViewThread>([this](std::shared_ptr<PositionsResult> result) {
            // From the worker thread: the result is taken over on the GUI thread (a
            // view that is gone by then drops it).
            QMetaObject::invokeMethod(
                this, [this, result = std::move(result)] { positionsArrived(result); }, Qt::QueuedConnection);
        });
    }
    // The log store goes into the request only while the users' marks are shown.
    PositionsRequest request = PositionsRequest::of(m_doc, d.showUsers ? m_logStore : nullptr);
    // Each request takes a higher serial, and positionsArrived drops any result with another one.
    request.serial = ++m_positionsSerial;
    // Reading the logs the first time may take a while.
    if (d.showUsers && !m_logStore->loaded() && !m_waitCursor) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_waitCursor = true;
    }
    m_positions->post(std::move(request));
}

void CVelmImageView::positionsArrived(const std::shared_ptr<PositionsResult> &result)
{
    // Only the newest request counts: an older result may still be on its way.
    if (!result || result->serial != m_positionsSerial)
        return;
    result->apply();
    m_positionsResult = result;
    m_positionsOfTrack.clear();
    // Each track, in file order, is mapped to its index in result->tracks. Counting stops at
    // tracks.size(): files with 2 and 1 tracks and 3 results give 0, 1, 2.
    size_t k = 0;
    for (const auto &file : result->files)
        for (const auto &track : file->tracks)
            if (k < result->tracks.size())
                m_positionsOfTrack[track.get()] = k++;
    if (m_waitCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_waitCursor = false;
    }
    // The marks are replaced only by a result that carries users. Otherwise the previous marks
    // stay.
    if (result->users) {
        m_userMarks = result->userMarks;
        // The map's summary now counts its marks.
        if (m_doc.adoptUserMarks(result->marks))
            emit messageText(QString());
    }
    viewport()->update();
    emit positionsReady();
}

// ---------------------------------------------------------------- points

bool CVelmImageView::isShown(const TiePoint &p) const
{
    // Filter 1 shows selected points, 2 shows changed points, and any other value shows all.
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
        // The marker stands above its point: it is centred horizontally, its bottom edge is at the
        // point, and it is scaled by dpiScale. All edges count as inside.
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
    // Creation is refused when disallowed or without a picture. The geographic position comes from
    // the document's calibration at the stored position.
    if (!m_creationAllowed || geometry().isEmpty())
        return;
    TiePoint point;
    const PicturePoint at = storedFromClient(client);
    point.x = at.x;
    point.y = at.y;
    const GeoPoint geo = m_doc.PictureToGeo(at);
    point.lat = geo.lat;
    point.lon = geo.lon;
    // Records "Add point", marks the document modified and tells the other views.
    m_doc.AddSelectedPoint(point, this);
    // The document is given this view as the sender, and OnUpdate skips its own notifications, so
    // the grid and the repaint happen here.
    recomputeMesh();
    viewport()->update();
}

// ---------------------------------------------------------------- layout events

void CVelmImageView::resizeEvent(QResizeEvent *event)
{
    // The base class runs first so the viewport has its new size. The fitted scale and the Can*
    // states depend on that size, hence the signal.
    QAbstractScrollArea::resizeEvent(event);
    layoutPicture();
    emit zoomStateChanged();
}

void CVelmImageView::scrollContentsBy(int dx, int dy)
{
    // Everything drawn moves with the picture: shift what is on screen, paint the rest.
    viewport()->scroll(dx, dy);
}

} // namespace velm
