#include "shell/VelmHtmlView2.h"

#include "platform/AppSettings.h"
#include "platform/Deployment.h"
#include "overlays/elevation/ElevationGrid.h"
#include "platform/DisplaySettings.h"
#include "shell/TaskProgressDialog.h"
#include "shell/WebMapHost.h"
#include "tiles/TileProviders.h"
#include "tiles/WebMapProtocol.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>

namespace velm {

namespace {

// The page's own address space: the pages and Leaflet are resources under ":/web/".
QString pageResource(int id)
{
    switch (id) {
    case CVelmHtmlView2::kPointPage: return QStringLiteral("pointmap.html");
    case CVelmHtmlView2::kFailurePage: return QStringLiteral("failure.html");
    case CVelmHtmlView2::kGeoDesignPage: return QStringLiteral("geomap.html");
    default: return {};
    }
}

// The view shows only the program's own pages. Links with the "app:" scheme carry
// messages, like the page's posted texts; other links (the map's attribution)
// open in the user's browser; a file dropped on the map is opened by the program.
class MapPage : public QWebEnginePage {
public:
    MapPage(CVelmHtmlView2 &view, QObject *parent) : QWebEnginePage(webMapProfile(), parent), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        const QString scheme = url.scheme().toLower();
        if (scheme == "app") {
            m_view.OnNavigateMessage(url.toString());
            return false;
        }
        // The pages are handed over as text, with the resource folder as their base.
        if (scheme == "qrc" || scheme == "data")
            return true;
        if (isMainFrame && scheme == "file")
            emit m_view.fileDropped(url.toLocalFile());
        else if (isMainFrame && type == NavigationTypeLinkClicked && (scheme == "http" || scheme == "https"))
            QDesktopServices::openUrl(url);
        emit m_view.navigationRefused(url);
        return false;
    }

private:
    CVelmHtmlView2 &m_view;
};

constexpr int kMargin = 3;
constexpr int kEvaluateTimeoutMs = 5000;

} // namespace

CVelmHtmlView2::CVelmHtmlView2(CVelmDoc &doc, QWidget *parent) : QWidget(parent), m_doc(doc)
{
    setMinimumSize(100, 100);
    m_doc.AddView(this);
}

CVelmHtmlView2::~CVelmHtmlView2()
{
    m_doc.RemoveView(this);
    // The page must go before the profile it was made with.
    delete m_browser;
}

// ---------------------------------------------------------------- browser

void CVelmHtmlView2::StartBrowser()
{
    if (m_state == PageState::Loading || m_state == PageState::Ready)
        return;
    setState(PageState::Loading);

    m_browser = new QWebEngineView(this);
    m_browser->hide();
    auto *page = new MapPage(*this, m_browser);
    QWebEngineSettings *s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    m_bridge = new WebPageBridge(page);
    auto *channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("velmBridge"), m_bridge);
    page->setWebChannel(channel);
    connect(m_bridge, &WebPageBridge::message, this, &CVelmHtmlView2::OnPageMessage);
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                // The browser process died (crash, out of memory): show the failure
                // page, from which the user reloads.
                if (status != QWebEnginePage::NormalTerminationStatus)
                    QTimer::singleShot(0, this, [this] { LoadPage(kFailurePage); });
            });
    m_browser->setPage(page);
    // The page opens its own menu through the program; the browser's is not wanted.
    m_browser->setContextMenuPolicy(Qt::NoContextMenu);
    m_browser->installEventFilter(this);
    placeBrowser();

    LoadPage(GetPageResourceId());
    m_watchdogCount = 0;
    if (!m_watchdog) {
        m_watchdog = new QTimer(this);
        m_watchdog->setInterval(m_watchdogIntervalMs);
        connect(m_watchdog, &QTimer::timeout, this, &CVelmHtmlView2::watchdogTick);
    }
    m_watchdog->start();
    setState(PageState::Ready);
    m_browser->show();
    RefreshPage(1);
}

void CVelmHtmlView2::LoadPage(int resourceId)
{
    if (!m_browser)
        return;
    const QString name = pageResource(resourceId);
    QFile file(":/web/" + name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        setState(PageState::StartFailed);
        return;
    }
    // Until the new page says "MapLoaded" it has no functions to call; a drag that the
    // old page had begun cannot end any more.
    m_pageReady = false;
    m_dragging = false;
    // The page text comes from the program itself; its folder among the resources is
    // the base against which it finds Leaflet.
    m_browser->setHtml(QString::fromUtf8(file.readAll()), QUrl("qrc:/web/" + name));
}

void CVelmHtmlView2::watchdogTick()
{
    if (m_pageReady) {
        m_watchdog->stop();
        return;
    }
    if (++m_watchdogCount >= kWatchdogTicks) {
        LoadPage(kFailurePage);
        m_watchdogCount = 0;
    }
}

void CVelmHtmlView2::setState(PageState state)
{
    m_state = state;
    update();
}

void CVelmHtmlView2::RunScript(const std::string &script)
{
    // Calls made before the shown page has said "MapLoaded" are dropped, not queued:
    // each carries the whole of what it shows (all markers, all lines, the target),
    // and "MapLoaded" sends the markers and lines afresh, so a queue would only
    // replay stale states into the new page.
    if (m_browser && m_pageReady)
        m_browser->page()->runJavaScript(QString::fromStdString(script));
}

QString CVelmHtmlView2::EvaluateScript(const QString &script)
{
    if (!m_browser)
        return {};
    // The answer arrives later on this thread: keep handling events until it is here.
    // The shared state outlives this call should the answer come after the time-out.
    struct Answer {
        bool done = false;
        QString text;
        QEventLoop loop;
    };
    auto answer = std::make_shared<Answer>();
    std::weak_ptr<Answer> weak = answer;
    m_browser->page()->runJavaScript(script, [weak](const QVariant &result) {
        if (auto a = weak.lock()) {
            a->done = true;
            a->text = result.toString();
            a->loop.quit();
        }
    });
    if (!answer->done) {
        QTimer::singleShot(kEvaluateTimeoutMs, &answer->loop, &QEventLoop::quit);
        answer->loop.exec();
    }
    return answer->text;
}

std::string CVelmHtmlView2::tileSourcesJson()
{
    QJsonArray types;
    const auto table = TileProviderTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const CVelmTileProvider &p = *table[i];
        QJsonArray layers;
        for (int layer = 0; layer < p.GetLayerCount(); ++layer)
            layers.append(TileSchemeHandler::layerTemplate(int(i), layer));
        types.append(QJsonObject{{"name", QString::fromStdString(p.GetDisplayName())},
                                 {"layers", layers},
                                 {"maxZoom", p.GetMaxZoom()}});
    }
    return QJsonDocument(types).toJson(QJsonDocument::Compact).toStdString();
}

void CVelmHtmlView2::sendMapTypes()
{
    int selected = AppSettings::webMapType();
    if (selected < 0 || selected >= kTileProviderCount)
        selected = 0;
    RunScript("setMapTypes(" + tileSourcesJson() + ", " + std::to_string(selected) + ")");
}

void CVelmHtmlView2::markPageLoaded()
{
    m_pageLoaded = true;
    m_pageReady = true;
}

void CVelmHtmlView2::reloadPage()
{
    LoadPage(GetPageResourceId());
    m_watchdogCount = 0;
    if (m_watchdog)
        m_watchdog->start();
}

UserPrompt &CVelmHtmlView2::prompt()
{
    if (!m_prompt && !m_ownPrompt)
        m_ownPrompt = std::make_unique<MessageBoxPrompt>(this);
    return m_prompt ? *m_prompt : *m_ownPrompt;
}

// ---------------------------------------------------------------- calls into the page

int CVelmHtmlView2::RefreshPage(int mode)
{
    if (!m_browser || !m_pageLoaded || !m_pageReady)
        return 0;
    m_browser->show();
    SendMarkers(mode);
    SendLines();
    return 1;
}

void CVelmHtmlView2::SendMarkers(int mode)
{
    GeoBounds box;
    const std::string list =
        BuildMarkerList(m_doc.points(), displaySettings().pointFilter, deployment().markerBase, box);
    RunScript(MarkersCall(list));
    if (m_doc.points().empty())
        return;
    if (mode == 1)
        RunScript(FitCall("zoomToBounds", box));
    else if (mode == 2)
        RunScript(FitCall("ensureVisible", box));
}

void CVelmHtmlView2::SendLines()
{
    RunScript(LinesCall(BuildLineList(m_doc.points(), m_doc.calibration().algorithm == Triangulation)));
}

// ---------------------------------------------------------------- messages from the page

void CVelmHtmlView2::OnNavigateMessage(const QString &text)
{
    if (text.startsWith("app:", Qt::CaseInsensitive))
        OnPageMessage(text.mid(4));
}

Qt::KeyboardModifiers CVelmHtmlView2::heldModifiers() const
{
    return QGuiApplication::queryKeyboardModifiers();
}

void CVelmHtmlView2::OnPageMessage(const QString &text)
{
    const PageMessage message = ParsePageMessage(text.toStdString());
    const auto &args = message.args;
    const auto number = [&args](size_t i) { return PageNumber(args[i]); };

    if (message.name == "MapLoaded") {
        markPageLoaded();
        sendMapTypes();
        RefreshPage(1);
    } else if (message.name == "DragMarker" || message.name == "DragEndMarker") {
        onMarkerDragged(args, message.name == "DragEndMarker");
    } else if (message.name == "ClickMarker") {
        if (!args.empty())
            onMarkerClicked(args[0]);
    } else if (message.name == "MouseMove") {
        if (args.size() < 2 || !number(0) || !number(1))
            return;
        m_mouse = {*number(0), *number(1)};
        // Many moves may arrive between two turns of the event loop: the other views
        // hear only the last of them.
        if (!m_mouseNoticePending) {
            m_mouseNoticePending = true;
            QMetaObject::invokeMethod(this, &CVelmHtmlView2::passMousePosition, Qt::QueuedConnection);
        }
    } else if (message.name == "MouseOut") {
        // A move still waiting to be passed on would show the position again after
        // the other views have hidden it.
        m_mouseNoticePending = false;
        m_mousePassed = false;
        m_doc.UpdateAllViews(this, UpdateMouseFollow, nullptr);
    } else if (message.name == "LButtonDown") {
        if (args.size() >= 2 && (heldModifiers() & Qt::ControlModifier) && m_doc.hasContent())
            NewPointHere();
    } else if (message.name == "RButtonUp") {
        if (args.size() >= 2 && m_doc.hasContent())
            showPointMenu();
    } else if (message.name == "BoundsChanged") {
        if (args.size() < 4)
            return;
        double edge[4];
        for (size_t i = 0; i < 4; ++i) {
            const auto value = number(i);
            if (!value)
                return;
            edge[i] = *value;
        }
        m_visibleArea = NormaliseVisibleArea(edge[0], edge[1], edge[2], edge[3]);
        if (args.size() >= 5)
            m_doc.UpdateAllViews(this, UpdateWebMapArea, &m_visibleArea);
    } else if (message.name == "Refresh") {
        reloadPage();
    } else if (message.name == "MapType") {
        // The user picked another map type: the next start shows it again.
        bool ok = false;
        const int index = args.empty() ? -1 : QString::fromStdString(args[0]).toInt(&ok);
        if (ok && index >= 0 && index < kTileProviderCount)
            AppSettings::setWebMapType(index);
    }
    // "SetMarker" and anything else: nothing.
}

void CVelmHtmlView2::onMarkerDragged(const std::vector<std::string> &args, bool end)
{
    if (args.size() < 3)
        return;
    TiePointSet &points = m_doc.points();
    const auto index = MarkerIndexFromId(args[0], deployment().markerBase);
    const auto lat = PageNumber(args[1]);
    const auto lon = PageNumber(args[2]);
    if (!index || size_t(*index) >= points.size() || !lat || !lon)
        return;
    // One undo step for the whole drag. A drag that ends without having reported a
    // move still changes the point, so it gets its step too.
    if (!m_dragging)
        m_doc.RecordUndo("Drag point " + std::to_string(*index + 1));
    m_dragging = !end;
    TiePoint &point = points.edit(size_t(*index));
    point.lat = *lat;
    point.lon = *lon;
    m_doc.UpdateAllViews(this, UpdateDragging, &points[size_t(*index)]);
    m_doc.SetModifiedFlag(true);
    if (end) {
        points.dropMesh();
        SendLines();
    }
}

void CVelmHtmlView2::onMarkerClicked(const std::string &id)
{
    TiePointSet &points = m_doc.points();
    const auto index = MarkerIndexFromId(id, deployment().markerBase);
    if (!index || size_t(*index) >= points.size())
        return;
    const size_t hit = size_t(*index);
    if (heldModifiers() & Qt::ShiftModifier) {
        points.setSelected(hit, !points[hit].selected);
    } else {
        points.selectOnly(hit);
    }
    RefreshPage(0);
    m_doc.UpdateAllViews(this, UpdateSelection);
}

void CVelmHtmlView2::passMousePosition()
{
    if (!m_mouseNoticePending)
        return; // cancelled by "MouseOut"
    m_mouseNoticePending = false;
    if (m_mousePassed && m_mouse.lat == m_passedMouse.lat && m_mouse.lon == m_passedMouse.lon)
        return;
    m_passedMouse = m_mouse;
    m_mousePassed = true;
    m_mouseRecord = TiePoint();
    m_mouseRecord.lat = m_mouse.lat;
    m_mouseRecord.lon = m_mouse.lon;
    m_doc.UpdateAllViews(this, UpdateMouseFollow, &m_mouseRecord);
}

void CVelmHtmlView2::showPointMenu()
{
    QMenu menu(this);
    QAction *newPoint = menu.addAction("New point here");
    newPoint->setData(kCmdNewPointHere);
    QAction *newPlace = menu.addAction("New place here");
    newPlace->setData(kCmdNewPlaceHere);
    QAction *chosen = menu.exec(QCursor::pos());
    if (chosen == newPoint)
        NewPointHere();
    else if (chosen == newPlace)
        NewPlaceHere();
}

void CVelmHtmlView2::NewPlaceHere()
{
    UserPrompt &prompt = this->prompt();
    const PlaceEditor editor = m_placeEditor ? m_placeEditor : [this](Place &place) { return editPlaceInDialog(place, this); };
    // The place goes to the last mouse position; its picture position is the clamped
    // conversion of it.
    newPlaceHere(m_doc, m_doc.GeoToPictureClamped(m_mouse), m_mouse, prompt, editor);
}

void CVelmHtmlView2::NewPointHere()
{
    TiePoint point;
    point.lat = m_mouse.lat;
    point.lon = m_mouse.lon;
    const PicturePoint at = m_doc.GeoToPictureClamped(m_mouse);
    point.x = at.x;
    point.y = at.y;
    // Records "Add point", marks the document modified (which drops the mesh) and
    // tells the other views.
    m_doc.AddSelectedPoint(point, this);
    RefreshPage(0);
}

// ---------------------------------------------------------------- document changes

void CVelmHtmlView2::OnUpdate(DocumentView *sender, int code, const void *argument)
{
    if (sender == this)
        return;
    switch (code) {
    case UpdateSelection:
        RefreshPage(2);
        break;
    case UpdatePointCreated:
        if (const auto *made = static_cast<const TiePoint *>(argument)) {
            if (made->lat != 0 || made->lon != 0) {
                RunScript(SetTargetCall(made->lat, made->lon));
            } else if (size_t(made->index) < m_doc.points().size() && &m_doc.points()[size_t(made->index)] == made) {
                placeAtMapCentre(made, size_t(made->index));
            }
        }
        RefreshPage(2);
        break;
    case UpdatePointsBulk:
    case UpdateWholeState:
        // The points were replaced or renumbered: a drag under way belongs to a point
        // that may be gone, and the next move starts a new undo step.
        m_dragging = false;
        RefreshPage(0);
        break;
    case UpdateEnabled:
        RefreshPage(0);
        break;
    case UpdateMouseFollow:
        followPicturePosition(static_cast<const TiePoint *>(argument));
        break;
    case UpdateMapType:
        SendLines();
        break;
    case UpdateOpenedFromServer:
        m_dragging = false;
        RefreshPage(1);
        break;
    default:
        break;
    }
}

void CVelmHtmlView2::placeAtMapCentre(const TiePoint *made, size_t index)
{
    // A point made elsewhere without a position gets the map's centre. Reading it
    // waits for the page while events are handled: an undo, a removal or a drag may
    // run meanwhile and free or renumber the points. So the centre is read first,
    // and the point is looked up again afterwards; it is written only when the same
    // point is still at its place and still has no position.
    if (!m_pageReady)
        return;
    const auto lat = PageNumber(EvaluateScript("getCenterLat()").toStdString());
    const auto lon = PageNumber(EvaluateScript("getCenterLng()").toStdString());
    TiePointSet &points = m_doc.points();
    if (!lat || !lon || index >= points.size() || &points[index] != made)
        return;
    if (points[index].lat != 0 || points[index].lon != 0)
        return;
    TiePoint &point = points.edit(index);
    point.lat = *lat;
    point.lon = *lon;
}

void CVelmHtmlView2::followPicturePosition(const TiePoint *where)
{
    if (!where) {
        emit messageText(QString());
        RunScript("clearTarget()");
        return;
    }
    const GeoPoint geo = m_doc.PictureToGeo(where->picture());
    if (geo.lat == 0 && geo.lon == 0)
        return;
    const CoordinateFormat format = coordinateFormatFromInt(displaySettings().coordinateFormat);
    QString text = QString::asprintf("(%s %s) <- (%ld %ld)", FormatLatitude(geo.lat, format).c_str(),
                                     FormatLongitude(geo.lon, format).c_str(), long(where->x), long(where->y));
    if (const ElevationGrid *grid = m_doc.elevationGrid())
        text += QString::asprintf(", ele:%.02f", ElevationAt(*grid, geo.lat, geo.lon));
    emit messageText(text);
    RunScript(SetTargetCall(geo.lat, geo.lon));
}

// ---------------------------------------------------------------- widget

void CVelmHtmlView2::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_state == PageState::NotStarted)
        StartBrowser();
}

void CVelmHtmlView2::placeBrowser()
{
    if (m_browser)
        m_browser->setGeometry(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin));
}

void CVelmHtmlView2::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBrowser();
}

void CVelmHtmlView2::paintEvent(QPaintEvent *)
{
    QString text;
    QColor colour = palette().color(QPalette::ButtonText);
    switch (m_state) {
    case PageState::NotStarted:
    case PageState::Loading: text = "Loading..."; break;
    case PageState::StartFailed:
        text = "The web map could not be started";
        colour = Qt::red;
        break;
    case PageState::Ready: return;
    }
    QPainter p(this);
    p.setPen(colour);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
}

bool CVelmHtmlView2::eventFilter(QObject *watched, QEvent *event)
{
    // The browser draws into a child widget it makes later: watch that one too.
    if (watched == m_browser && event->type() == QEvent::ChildAdded) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            child->installEventFilter(this);
        return false;
    }
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    // Keys with Ctrl or Alt, and keys that type nothing, are the program's shortcuts
    // over the map as anywhere else; the browser would otherwise claim some of them
    // (Ctrl+Z, Ctrl+A, Delete) for itself. A repeat of such a key is dropped.
    auto *key = static_cast<QKeyEvent *>(event);
    const bool accelerator = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) || key->text().isEmpty() ||
                             !key->text().at(0).isPrint();
    if (!accelerator)
        return false;
    if (key->isAutoRepeat()) {
        if (event->type() == QEvent::ShortcutOverride)
            event->accept(); // no shortcut for the repeat ...
        return true;         // ... and no key press for the browser
    }
    if (event->type() == QEvent::ShortcutOverride) {
        event->ignore(); // the window's shortcuts take it
        return true;
    }
    return false;
}

} // namespace velm
