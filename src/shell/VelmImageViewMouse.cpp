// The picture view's mouse: pressing on a marker drags its point, elsewhere pans;
// Ctrl with a click and the context menu make points; the wheel with Ctrl and
// double clicks zoom.

#include "shell/VelmImageView.h"

#include "platform/DisplaySettings.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace velm {

// Only the left button gets the view's own handling; presses of any other button go to the scroll
// area's default.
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
    // Without picture geometry a left press only asks for a picture file: m_leftDown stays unset,
    // so later moves neither drag nor pan.
    if (geometry().isEmpty()) {
        emit pictureFileWanted();
        viewport()->update();
        return;
    }
    const QPoint at = event->position().toPoint();
    m_leftDown = true;
    m_pressClient = at;
    // The press is kept both in viewport coordinates and in scrolled (content) coordinates; dragTo
    // measures the mouse's travel in scrolled coordinates, so scrolling during a drag also moves
    // the marker.
    m_pressScrolled = at + scrollPosition();
    m_lastMouse = at;
    m_dragStarted = false;
    // Reset on every press, so a Ctrl-click or a press that misses every marker pans instead of
    // dragging, and its release counts as a click.
    m_dragged = -1;
    if (event->modifiers() & Qt::ControlModifier) {
        NewPointAt(at);
    } else {
        m_dragged = hitTestPoint(at);
        // The marker's scrolled position at the press is the base that dragTo adds the mouse's
        // travel to.
        if (m_dragged >= 0)
            m_draggedAtPress = scrolledFromStored(m_doc.points()[size_t(m_dragged)].picture());
    }
    updateCursor(at, event->buttons());
    viewport()->update();
}

void CVelmImageView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    // Left held after a press on a marker drags it; left held elsewhere pans; with no drag or pan
    // in progress the position is only reported to the other views.
    if (m_leftDown && m_dragged >= 0)
        dragTo(at);
    else if (m_leftDown)
        pan(at);
    else
        announceMousePosition(at);
    // Updated after the pan, because pan scrolls by the distance from the previous move event.
    m_lastMouse = at;
    updateCursor(at, event->buttons());
}

void CVelmImageView::dragTo(QPoint client)
{
    if (size_t(m_dragged) >= m_doc.points().size())
        return; // the points changed under the drag
    // Example: marker at scrolled (100,50), press at scrolled (110,60), mouse now at scrolled
    // (130,55); the marker goes to (120,45), which is then converted to stored picture
    // coordinates.
    const QPoint scrolled = client + scrollPosition();
    if (!m_dragStarted) {
        if (scrolled == m_pressScrolled)
            return; // not moved yet: a click records nothing
        m_dragStarted = true;
        // One undo entry per drag, recorded before the first change, so undo restores the position
        // the point had at the press; the label numbers the point from 1.
        m_doc.RecordUndo("Drag point " + std::to_string(long(m_doc.points()[size_t(m_dragged)].index + 1)));
    }
    // The marker follows the mouse (and any scrolling) from where it was at the press.
    const PicturePoint stored = storedFromScrolled(m_draggedAtPress + (scrolled - m_pressScrolled));
    TiePoint &point = m_doc.points().edit(size_t(m_dragged));
    point.x = stored.x;
    point.y = stored.y;
    bringIntoView(scrolledFromStored(stored));
    // The other views receive the moved point, and this view passes itself as the sender.
    m_doc.UpdateAllViews(this, UpdateDragging, &m_doc.points()[size_t(m_dragged)]);
    m_doc.SetModifiedFlag(true);
    recomputeMesh();
    // repaint draws at once, inside the move handler, rather than waiting for the event loop.
    viewport()->repaint();
}

void CVelmImageView::pan(QPoint client)
{
    // The content follows the mouse: moving 10 pixels right lowers the horizontal scroll value by
    // 10; the scroll bars keep the value within their range.
    const QPoint moved = client - m_lastMouse;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
    viewport()->update();
}

void CVelmImageView::announceMousePosition(QPoint client)
{
    // The containment test is done in scrolled coordinates, the space of pictureRect.
    if (geometry().isEmpty() || !pictureRect().contains(client + scrollPosition())) {
        mouseLeftPicture();
        return;
    }
    m_mouseOnPicture = true;
    // The other views receive the picture position and find the geographic one.
    m_mouseRecord = TiePoint();
    const PicturePoint at = storedFromClient(client);
    m_mouseRecord.x = at.x;
    m_mouseRecord.y = at.y;
    m_doc.UpdateAllViews(this, UpdateMouseFollow, &m_mouseRecord);
}

void CVelmImageView::mouseLeftPicture()
{
    // m_mouseOnPicture makes the leave notice go out once per exit, not on every move outside the
    // picture.
    if (!m_mouseOnPicture)
        return;
    m_mouseOnPicture = false;
    // The other views hide the position (the web map its target) and the status bar
    // shows the map's summary again.
    m_doc.UpdateAllViews(this, UpdateMouseFollow, nullptr);
    emit messageText(QString());
}

bool CVelmImageView::viewportEvent(QEvent *event)
{
    // Catches the mouse leaving the window directly; the event still goes on to the base class.
    if (event->type() == QEvent::Leave)
        mouseLeftPicture();
    return QAbstractScrollArea::viewportEvent(event);
}

void CVelmImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_leftDown = false;
    // The bounds check skips selection when points were removed during the drag.
    if (m_dragged >= 0 && size_t(m_dragged) < m_doc.points().size())
        finishDrag(event->modifiers());
    else if (m_dragged < 0 && !geometry().isEmpty()) {
        clickPlaces(event->position().toPoint());
        clickWaypoints(event->position().toPoint());
    }
    // Cleared before updateCursor so the cursor no longer shows a drag.
    m_dragged = -1;
    m_dragStarted = false;
    updateCursor(event->position().toPoint(), event->buttons());
    viewport()->update();
}

void CVelmImageView::finishDrag(Qt::KeyboardModifiers modifiers)
{
    TiePointSet &points = m_doc.points();
    const size_t hit = size_t(m_dragged);
    // Shift toggles only the pressed point's selection, also after a real drag, and keeps the
    // other points' selection.
    if (modifiers & Qt::ShiftModifier) {
        points.setSelected(hit, !points[hit].selected);
        m_doc.UpdateAllViews(this, UpdateSelection);
        return;
    }
    // With only selected points shown the others cannot be clicked: keep the selection.
    if (displaySettings().pointFilter == 1)
        return;
    // Other views are notified only when selectOnly returns true.
    if (points.selectOnly(hit))
        m_doc.UpdateAllViews(this, UpdateSelection);
}

void CVelmImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        zoomIn(at);
    } else if (event->button() == Qt::RightButton) {
        // When no further zoom-out step is possible the view jumps to zoom 0, unless it is already
        // there.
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
    // A purely horizontal wheel gives 0 and changes nothing, but the event is still accepted so
    // the view does not scroll.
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
    // No menu at all without a picture or when creation is not allowed.
    if (geometry().isEmpty() || !m_creationAllowed)
        return;
    const QPoint at = event->pos();
    QMenu menu(this);
    // Over a place of a user the only choice is to delete it.
    if (const PlacePtr place = hitTestPlace(at); place && place->mayBeDeleted()) {
        QAction *remove = menu.addAction("Delete place '" + QString::fromStdString(place->name) + "'");
        remove->setData(kCmdDeletePlace);
        // exec blocks until the menu closes; the chosen action is compared directly, the stored
        // data is not read here.
        if (menu.exec(event->globalPos()) == remove)
            DeletePlaceOfUser(place);
        return;
    }
    QAction *newPoint = menu.addAction("New point here");
    newPoint->setData(kCmdNewPointHere);
    QAction *newPlace = menu.addAction("New place here");
    newPlace->setData(kCmdNewPlaceHere);
    QAction *chosen = menu.exec(event->globalPos());
    if (chosen == newPoint)
        NewPointAt(at);
    else if (chosen == newPlace)
        NewPlaceAt(at);
}

void CVelmImageView::updateCursor(QPoint client, Qt::MouseButtons buttons)
{
    Qt::CursorShape shape = Qt::CrossCursor;
    // A maximum above 0 means the scroll bar has room to move in that direction.
    const bool hasScrollBars = horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
    // The order sets priority: no picture, an active drag, hover targets (only with the left
    // button up), and last the pan cursor, shown only while the left button is held and scrolling
    // is possible.
    if (geometry().isEmpty())
        shape = Qt::PointingHandCursor;
    else if (m_leftDown && m_dragged >= 0)
        shape = Qt::SizeAllCursor;
    else if (!m_leftDown && (hitTestPlaceLink(client) || hitTestPoint(client) >= 0))
        shape = Qt::PointingHandCursor;
    else if (!m_leftDown && (hitTestPlace(client) || hitTestWaypoint(client)))
        shape = Qt::ArrowCursor;
    else if ((buttons & Qt::LeftButton) && hasScrollBars)
        shape = Qt::SizeAllCursor;
    viewport()->setCursor(shape);
}

} // namespace velm
