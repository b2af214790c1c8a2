#pragma once
// The picture view: the map picture of a document at a chosen zoom, with the tie
// points as numbered markers, the geographic grid, the point errors and the web
// map's mouse position. Points are dragged into place and created here.

#include "model/VelmDoc.h"
#include "shell/GeoMeshCache.h"
#include "overlays/places/Place.h"
#include "platform/UserPrompt.h"
#include "shell/MarkerCache.h"
#include "shell/PlaceActions.h"
#include "shell/PlaceIcons.h"
#include "shell/PictureGeometry.h"
#include "shell/ScaledPictureCache.h"
#include "shell/TrackLayer.h"
#include "shell/VelmImageViewThread.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPolygon>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velm {

class UserPrompt;

class CVelmImageView : public QAbstractScrollArea, public DocumentView {
    Q_OBJECT
public:
    // Command ids of the view's buttons.
    static constexpr int kCmdZoomIn = 32771;
    static constexpr int kCmdZoomOut = 32772;
    static constexpr int kCmdActualSize = 32773;
    static constexpr int kCmdFitToWindow = 32774;
    static constexpr int kCmdNewPointHere = 32785;
    static constexpr int kCmdDesaturate = 32794;
    static constexpr int kCmdNewPlaceHere = 32839;
    static constexpr int kCmdDeletePlace = 32840;

    explicit CVelmImageView(CVelmDoc &doc, QWidget *parent = nullptr);
    ~CVelmImageView() override;

    CVelmDoc &document() { return m_doc; }

    // The picture dialog's views refuse new points: a point in one picture only
    // would break the pairing of the two lists.
    void setPointCreationAllowed(bool allowed) { m_creationAllowed = allowed; }
    // The log store the users' marks come from; the program's store unless set.
    void setUserLogStore(UserLogStore &store) { m_logStore = &store; }
    bool pointCreationAllowed() const { return m_creationAllowed; }

    // ---- zoom
    // 0: the whole picture fitted into the window; otherwise the scale factor.
    double zoom() const { return m_zoom; }
    // The largest zoom: 4 unless the window that shows the view sets another.
    double maximumZoom() const { return m_maximumZoom; }
    void setMaximumZoom(double zoom) { m_maximumZoom = zoom; }
    // The zoom, or in fit mode min(1, client / shown size); 0 without a picture.
    double effectiveScale() const;
    bool CanZoomIn() const;
    bool CanZoomOut() const;
    bool CanActualSize() const;
    bool CanFitToWindow() const;
    bool isCommandEnabled(int id) const;
    void runCommand(int id);
    void OnZoomIn() { zoomIn(clientCentre()); }
    void OnZoomOut() { zoomOut(clientCentre()); }
    void OnActualSize();
    void OnFitToWindow();
    // The picture in grey or in colour again.
    void OnDesaturate();
    bool isDesaturated() const { return m_doc.pictureSaturation() == 0; }
    // A new picture is shown: fitted, scrolled to the top-left.
    void OnInitialUpdate();
    // The document may show another picture now (a new or opened map): start over
    // when it does, else redraw.
    void refreshPicture();

    // ---- positions
    PictureGeometry geometry() const;
    // The shown picture's rectangle in scrolled coordinates (client + scroll).
    QRect pictureRect() const { return QRect(m_pictureOrigin, m_shownSize); }
    QPoint scrollPosition() const;
    // The stored picture position under a client position, limited to the picture.
    PicturePoint storedFromClient(QPointF client) const;
    // Where a stored position is drawn, in client coordinates.
    QPoint clientFromStored(PicturePoint stored) const;
    // The web map's mouse position on the picture; (−1, −1) when none.
    PicturePoint hoverPosition() const { return m_hover; }
    // The tie point whose marker holds a client position (honouring the point
    // filter), or −1.
    int hitTestPoint(QPoint client) const;

    // Paints the client rectangle `area` into an image, as a repaint of it would.
    QImage renderArea(const QRect &area);

    // ---- notifications
    void OnUpdate(DocumentView *sender, int code, const void *argument) override;
    // A view toggle or the point filter changed.
    void OnViewOptionsChanged();

    // "New point here" at a client position: a selected point with the position's
    // geographic position by the current calibration, as the undo step "Add point".
    void NewPointAt(QPoint client);

    // ---- places
    // Where the places service's failures are shown (the frame's prompt); message
    // boxes without one.
    void setPrompt(UserPrompt *prompt) { m_prompt = prompt; }
    // Lets the user edit a new place before it is added; the "Map Place" dialog unless
    // replaced. False when the user cancels.
    void setPlaceEditor(PlaceEditor editor) { m_placeEditor = std::move(editor); }
    PlacePtr hoveredPlace() const { return m_hoveredPlace; }
    // The first place of the document whose mark holds a client position, or null.
    PlacePtr hitTestPlace(QPoint client) const;
    // "New place here" at a client position.
    void NewPlaceAt(QPoint client);
    // "Delete place": removes a place of the user from the service and the document.
    void DeletePlaceOfUser(const PlacePtr &place);

    // ---- waypoints
    // The waypoint whose balloon is shown (chosen by a click), or null.
    const Waypoint *hoveredWaypoint() const { return shownHoveredWaypoint(); }
    // The first waypoint of the track files whose pin holds a client position, or
    // null; none while tracks are hidden.
    const Waypoint *hitTestWaypoint(QPoint client) const;

signals:
    // A text for the status bar; empty for the idle text.
    void messageText(const QString &text);
    // Zoom, scroll sizes or the picture changed: the buttons' states may differ.
    void zoomStateChanged();
    // A click on the empty view asks for a picture to open.
    void pictureFileWanted();
    void firstPainted();
    // Desaturate switched the document's picture between grey and colour.
    void saturationChanged();
    // New picture positions of the track points have arrived and are drawn.
    void positionsReady();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    // ---- layout and zoom
    QSize clientSize() const;
    QPoint clientCentre() const;
    QSize scrollSize() const;
    void layoutPicture();
    void setZoom(double zoom, QPoint reference);
    void zoomIn(QPoint reference);
    void zoomOut(QPoint reference);
    double nextZoomOut() const;
    bool pictureFitsAt(double scale) const;
    // The scrolled position of a stored position.
    QPoint scrolledFromStored(PicturePoint stored) const;
    PicturePoint storedFromScrolled(QPointF scrolled) const;

    // ---- keeping things in view
    void bringIntoView(QPoint scrolled);
    void bringSelectionIntoView();

    // ---- reactions
    void pictureMayHaveChanged();
    void followMousePosition(const TiePoint *where);
    void placeAtCentreIfUnplaced(const TiePoint *point);
    // The grid, and the positions of the users' marks and the tracks, whichever are shown.
    void recomputeMesh();
    void webMapAreaChanged(const GeoBounds &area);

    // Hands a copy of what the positions worker needs to it, when the users' marks or
    // the tracks are shown.
    void requestPositions();
    void positionsArrived(const std::shared_ptr<PositionsResult> &result);

    // ---- mouse
    void pressLeft(QMouseEvent *event);
    void dragTo(QPoint client);
    void pan(QPoint client);
    void finishDrag(Qt::KeyboardModifiers modifiers);
    void announceMousePosition(QPoint client);
    void mouseLeftPicture();
    void updateCursor(QPoint client, Qt::MouseButtons buttons);
    bool isShown(const TiePoint &p) const;

    // ---- painting
    double dpiScale() const;
    void paintPicture(QPainter &p, const QRect &area);
    void paintPoints(QPainter &p, const QRect &area);
    void paintErrorLabel(QPainter &p, const TiePoint &point, QPoint at, bool dragged);
    void paintHover(QPainter &p);
    void paintMesh(QPainter &p, const QRect &area);
    void paintElevation(QPainter &p, const QRect &area);
    void renderMeshLayer(QSize pixels, double ratio);
    void paintLookupGrid(QPainter &p, const QRect &area);
    void paintUserMarks(QPainter &p, const QRect &area);
    void paintNoPicture(QPainter &p, const QRect &area);
    void paintTracks(QPainter &p, const QRect &area);
    void paintWaypoints(QPainter &p, const QRect &area);
    void paintHoveredWaypoint(QPainter &p);
    void buildTrackLines();
    const QImage &waypointPin();
    // Where a waypoint's pin stands (the bottom centre of its icon), in client
    // coordinates; false when the waypoint is not on the picture.
    bool waypointAt(const Waypoint &waypoint, QPoint *client) const;
    // The hovered waypoint while it is still one of the document's.
    const Waypoint *shownHoveredWaypoint() const;
    // A click that dragged no point chooses the waypoint under it, or clears it.
    void clickWaypoints(QPoint client);
    // Pistes and lifts (VelmImageViewPistes.cpp).
    void paintPistes(QPainter &p, const QRect &area);

    // ---- places (VelmImageViewPlaces.cpp)
    bool showsPlaceAtThisZoom(const Place &place) const;
    double placeMetresAtZoom() const;
    void paintPlacesFrame(QPainter &p);
    void paintPlaces(QPainter &p, const QRect &area);
    void paintHoveredPlace(QPainter &p);
    void requestPlaces();
    bool hitTestPlaceLink(QPoint client) const;
    // A click on the picture that dragged no point: the link, a place or nothing.
    void clickPlaces(QPoint client);
    UserPrompt &prompt();

    CVelmDoc &m_doc;
    bool m_creationAllowed = true;

    double m_zoom = 0;
    double m_maximumZoom = kMaximumZoom;
    QSize m_shownSize;     // the picture as drawn
    QPoint m_pictureOrigin; // its top-left in scrolled coordinates

    // Press state.
    QPoint m_lastMouse;
    QPoint m_pressClient;
    QPoint m_pressScrolled;
    int m_dragged = -1;       // the point being dragged, or −1
    QPoint m_draggedAtPress;  // its scrolled position at the press
    bool m_dragStarted = false;
    bool m_leftDown = false;

    PicturePoint m_hover{-1, -1};
    // The mouse is over the picture and its position has been passed on.
    bool m_mouseOnPicture = false;
    // The record passed to the other views with the mouse position (code 5).
    TiePoint m_mouseRecord;

    GeoMeshCache m_mesh;
    // The users' marks by truncate(map width × y + x), at their stored picture positions.
    std::map<long long, PicturePoint> m_userMarks;
    UserLogStore *m_logStore = &UserLogStore::program();
    // The wait cursor is up while the worker reads the users' logs.
    bool m_waitCursor = false;
    // The grid drawn for the whole window, and what it was drawn for.
    struct MeshLayerKey {
        unsigned serial = 0;
        double scale = 0;
        QPoint offset;
        QSize pixels;
        bool operator==(const MeshLayerKey &) const = default;
    };
    QImage m_meshLayer;
    MeshLayerKey m_meshLayerKey;
    GeoBounds m_webMapArea; // the web map's visible area, once it told us
    std::string m_shownPicturePath;
    const VelmPicture *m_shownPicture = nullptr;

    // The positions worker, created on first need, and the number of the newest
    // request handed to it.
    std::unique_ptr<CVelmImageViewThread> m_positions;
    std::uint64_t m_positionsSerial = 0;
    // The tracks' lines, stroked into tiles that serve every repaint and panning;
    // built again when the positions, the zoom or the picture's place change.
    struct TrackLinesKey {
        std::uint64_t positions = 0;
        double scale = 0;
        QPoint origin;
        QRectF shown; // what scrolling can show
        const VelmPicture *picture = nullptr;
        bool operator==(const TrackLinesKey &) const = default;
    };
    TrackLayer m_trackLayer;
    TrackLinesKey m_trackLinesKey;
    // The last result taken (written into the tracks), and the place of each of its
    // tracks in it.
    std::shared_ptr<const PositionsResult> m_positionsResult;
    std::unordered_map<const Track *, size_t> m_positionsOfTrack;
    QImage m_waypointPin;
    PlacePtr m_hoveredPlace;
    const Waypoint *m_hoveredWaypoint = nullptr;
    QRect m_balloonTitle; // the hovered place's link area, scrolled coordinates
    UserPrompt *m_prompt = nullptr;
    std::unique_ptr<UserPrompt> m_ownPrompt;
    PlaceEditor m_placeEditor;
    PlaceIcons m_placeIcons;

    MarkerCache m_markers;
    ScaledPictureCache m_scaled;
    QImage m_backBuffer;
    bool m_painted = false;
};

} // namespace velm
