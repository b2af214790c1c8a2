// The web map view with a real browser: the point page loaded from the program's
// resources, messages through the page's channel, and calls back into the page.

#include "model/VelmDoc.h"
#include "overlays/elevation/ElevationGrid.h"
#include "platform/DisplaySettings.h"
#include "shell/EventWait.h"
#include "shell/PictureFixtures.h"
#include "shell/VelmFrame.h"
#include "platform/Deployment.h"
#include "shell/VelmHtmlView2.h"
#include "shell/VelmPointsView.h"
#include "shell/WebMapHost.h"
#include "tiles/TileProviders.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace velm {
namespace {

using namespace velm::testing;

// The view with the keyboard state under the test's control.
class TestMapView : public CVelmHtmlView2 {
public:
    using CVelmHtmlView2::CVelmHtmlView2;
    Qt::KeyboardModifiers held = Qt::NoModifier;
    QStringList statusTexts;

protected:
    Qt::KeyboardModifiers heldModifiers() const override { return held; }
};

// A map with a picture and three points, and a shown view whose page has loaded.
class WebMapView : public ::testing::Test {
protected:
    void SetUp() override
    {
        displaySettings() = DisplaySettings{};
        ASSERT_TRUE(openMap(doc, writePng(dir.filePath("m.png"), 1600, 1200), {{400, 400}, {1200, 400}, {800, 900}}));
        doc.AddView(&recorder);
        view = std::make_unique<TestMapView>(doc);
        QObject::connect(view.get(), &CVelmHtmlView2::messageText,
                         [this](const QString &text) { view->statusTexts << text; });
        view->resize(640, 480);
        view->show();
        ASSERT_TRUE(waitUntil([this] { return view->pageLoaded(); })) << "the page never said MapLoaded";
        ASSERT_EQ(view->pageState(), CVelmHtmlView2::PageState::Ready);
    }
    void TearDown() override
    {
        view.reset();
        doc.RemoveView(&recorder);
    }

    QString js(const QString &script) { return view->EvaluateScript(script); }
    int markerCount() { return js("document.querySelectorAll('.leaflet-marker-pane .leaflet-marker-icon').length").toInt(); }
    // Colour and number of the marker of point i, from its picture address or its badge.
    QString markerLook(int i)
    {
        return js(QString(R"JS((() => {
            const marker = markersById.get('%1');
            const e = marker && marker.getElement();
            if (!e) return '';
            if (e.tagName === 'IMG') {
              const m = /(red|green|gray)(\d+)\.png$/.exec(e.src);
              return m ? m[1] + ' ' + (Number(m[2]) + 1) : e.src;
            }
            const colour = ['red', 'green', 'gray'].find((c) => e.classList.contains(c));
            return colour + ' ' + e.querySelector('.num').textContent;
          })())JS").arg(i));
    }
    // As the page posts it, through its channel to the program.
    void post(const QString &message)
    {
        js("window.velmBridge.post('" + message + "'); true");
    }
    bool waitForNote(int code, size_t atLeast = 1)
    {
        return waitUntil([&] { return size_t(recorder.count(code)) >= atLeast; }, 10000);
    }
    // The last notice of `code`: the live page may tell of other things meanwhile (its
    // visible area), so the last notice of all may be another one.
    const RecordingView::Note *lastNote(int code) const
    {
        for (auto it = recorder.notes.rbegin(); it != recorder.notes.rend(); ++it)
            if (it->code == code)
                return &*it;
        return nullptr;
    }

    QTemporaryDir dir;
    CVelmDoc doc;
    RecordingView recorder;
    std::unique_ptr<TestMapView> view;
};

TEST_F(WebMapView, LoadedPageGetsTheMarkersAndZoomsToThem)
{
    ASSERT_TRUE(waitUntil([this] { return markerCount() == 3; }, 10000)) << markerCount();
    // The marker icons are the server's numbered pictures, or the page's own badge
    // when the server cannot be reached (no server runs here).
    EXPECT_EQ(markerLook(0), "red 1");
    // Zoomed to the points: the centre lies within their box.
    const double lat = js("getCenterLat()").toDouble();
    const double lon = js("getCenterLng()").toDouble();
    EXPECT_GT(lat, linearGeo(0, 900).lat);
    EXPECT_LT(lat, linearGeo(0, 400).lat);
    EXPECT_GT(lon, linearGeo(400, 0).lon);
    EXPECT_LT(lon, linearGeo(1200, 0).lon);
    // The page has reported its visible area, which holds the points.
    ASSERT_TRUE(waitUntil([this] { return view->visibleArea().empty == 0; }, 10000));
    EXPECT_LT(view->visibleArea().south, linearGeo(0, 900).lat);
    EXPECT_GT(view->visibleArea().east, linearGeo(1200, 0).lon);

    // A selection made elsewhere recolours the marker.
    doc.points().setSelected(1, true);
    doc.UpdateAllViews(nullptr, UpdateSelection);
    EXPECT_TRUE(waitUntil([this] { return markerLook(1) == "green 2"; }, 10000)) << markerLook(1).toStdString();
}

TEST_F(WebMapView, DragIsOneUndoStepAndMovesThePoint)
{
    ASSERT_FALSE(doc.undoStack().canUndo());
    post("DragMarker_1_46.5_7.25");
    ASSERT_TRUE(waitForNote(UpdateDragging));
    EXPECT_TRUE(view->dragInProgress());
    post("DragMarker_1_46.55_7.28");
    post("DragEndMarker_1_46.6_7.3");
    ASSERT_TRUE(waitForNote(UpdateDragging, 3));
    EXPECT_FALSE(view->dragInProgress());
    EXPECT_DOUBLE_EQ(doc.points()[1].lat, 46.6);
    EXPECT_DOUBLE_EQ(doc.points()[1].lon, 7.3);
    ASSERT_TRUE(doc.undoStack().canUndo());
    EXPECT_EQ(doc.undoStack().undoLabel(), "Drag point 2");
    EXPECT_TRUE(doc.IsModified());
    doc.OnEditUndo();
    EXPECT_FALSE(doc.undoStack().canUndo());
    EXPECT_DOUBLE_EQ(doc.points()[1].lat, linearGeo(1200, 400).lat);

    // Unknown markers and short messages change nothing.
    for (const char *bad : {"DragMarker_7_46_7", "DragMarker_1_46", "DragEndMarker_x_46_7", "DragMarker_1_46,5_7"})
        view->OnPageMessage(bad);
    EXPECT_FALSE(doc.undoStack().canUndo());
    EXPECT_FALSE(view->dragInProgress());
}

TEST_F(WebMapView, ClicksSelectAndShiftClicksToggle)
{
    post("ClickMarker_2");
    ASSERT_TRUE(waitForNote(UpdateSelection));
    EXPECT_EQ(doc.points().selectedPoints().size(), 1u);
    EXPECT_TRUE(doc.points()[2].selected);

    view->held = Qt::ShiftModifier;
    post("ClickMarker_0");
    ASSERT_TRUE(waitForNote(UpdateSelection, 2));
    EXPECT_TRUE(doc.points()[0].selected);
    EXPECT_TRUE(doc.points()[2].selected);
    // Twice with Shift: as before.
    post("ClickMarker_1");
    post("ClickMarker_1");
    ASSERT_TRUE(waitForNote(UpdateSelection, 4));
    EXPECT_FALSE(doc.points()[1].selected);
    EXPECT_EQ(doc.points().selectedPoints().size(), 2u);

    view->held = Qt::NoModifier;
    post("ClickMarker_1");
    ASSERT_TRUE(waitForNote(UpdateSelection, 5));
    EXPECT_EQ(doc.points().selectedPoints().size(), 1u);
    EXPECT_TRUE(doc.points()[1].selected);
}

TEST_F(WebMapView, MouseMovesArePassedOnOnceAndCtrlClickMakesAPoint)
{
    // Several moves before the event loop turns: the other views hear the last one.
    view->OnPageMessage("MouseMove_46.49_7.21");
    view->OnPageMessage("MouseMove_46.495_7.215");
    view->OnPageMessage("MouseMove_46.496_7.216");
    ASSERT_TRUE(waitForNote(UpdateMouseFollow));
    ASSERT_TRUE(handlePostedEvents());
    ASSERT_EQ(recorder.count(UpdateMouseFollow), 1);
    EXPECT_DOUBLE_EQ(lastNote(UpdateMouseFollow)->point.lat, 46.496);
    EXPECT_DOUBLE_EQ(lastNote(UpdateMouseFollow)->point.lon, 7.216);
    // The same place again is not passed on.
    view->OnPageMessage("MouseMove_46.496_7.216");
    ASSERT_TRUE(handlePostedEvents());
    EXPECT_EQ(recorder.count(UpdateMouseFollow), 1);

    // A click without Ctrl makes nothing; with Ctrl a selected point at the mouse.
    view->OnPageMessage("LButtonDown_46.1_7.1");
    EXPECT_EQ(doc.points().size(), 3u);
    doc.points().setSelected(0, true);
    view->held = Qt::ControlModifier;
    view->OnPageMessage("LButtonDown_46.1_7.1");
    ASSERT_EQ(doc.points().size(), 4u);
    const TiePoint &made = doc.points()[3];
    EXPECT_DOUBLE_EQ(made.lat, 46.496);
    EXPECT_DOUBLE_EQ(made.lon, 7.216);
    const PicturePoint expected = doc.GeoToPictureClamped({46.496, 7.216});
    EXPECT_NEAR(made.x, expected.x, 1e-9);
    EXPECT_NEAR(made.y, expected.y, 1e-9);
    EXPECT_EQ(doc.points().selectedPoints().size(), 1u);
    EXPECT_TRUE(made.selected);
    EXPECT_EQ(doc.undoStack().undoLabel(), "Add point");
    EXPECT_TRUE(waitUntil([this] { return markerCount() == 4; }, 10000));

    view->OnPageMessage("MouseOut");
    EXPECT_FALSE(lastNote(UpdateMouseFollow)->hasPoint);
}

TEST_F(WebMapView, PicturePositionShowsTheTargetAndTheStatusText)
{
    TiePoint mouse;
    mouse.x = 700.7;
    mouse.y = 500.2;
    doc.UpdateAllViews(nullptr, UpdateMouseFollow, &mouse);
    ASSERT_FALSE(view->statusTexts.isEmpty());
    EXPECT_TRUE(view->statusTexts.back().endsWith(") <- (700 500)")) << view->statusTexts.back().toStdString();
    EXPECT_TRUE(waitUntil([this] { return js("document.querySelector('.velm-target') !== null").toStdString() == "true"; }, 10000));
    doc.UpdateAllViews(nullptr, UpdateMouseFollow, nullptr);
    EXPECT_EQ(view->statusTexts.back(), QString());
    EXPECT_TRUE(waitUntil([this] { return js("document.querySelector('.velm-target') === null").toStdString() == "true"; }, 10000));

    // With elevation data the height at the position follows, and the no-value height
    // where the grid has none.
    const GeoPoint g = doc.PictureToGeo({700.7, 500.2});
    auto grid = std::make_unique<ElevationGrid>();
    grid->minCol = int(std::floor((g.lon + 180) * 1200)) - 1;
    grid->maxCol = grid->minCol + 3;
    grid->minRow = int(std::floor((g.lat + 90) * 1200)) - 1;
    grid->maxRow = grid->minRow + 3;
    grid->samples.assign(16, 815);
    doc.setElevationGrid(std::move(grid));
    doc.UpdateAllViews(nullptr, UpdateMouseFollow, &mouse);
    EXPECT_TRUE(view->statusTexts.back().endsWith(") <- (700 500), ele:815.00")) << view->statusTexts.back().toStdString();
    doc.elevationGrid()->minCol += 10;
    doc.elevationGrid()->maxCol += 10;
    doc.UpdateAllViews(nullptr, UpdateMouseFollow, &mouse);
    EXPECT_TRUE(view->statusTexts.back().endsWith(") <- (700 500), ele:-32768.00")) << view->statusTexts.back().toStdString();
    doc.setElevationGrid(nullptr);

    // A map without points converts every position to (0, 0): nothing changes.
    view->statusTexts.clear();
    doc.points().clear();
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews(nullptr, UpdateMouseFollow, &mouse);
    EXPECT_TRUE(view->statusTexts.isEmpty());
}

TEST_F(WebMapView, VisibleAreaIsStoredAndPassedOnWithItsZoom)
{
    const int before = recorder.count(UpdateWebMapArea);
    view->OnPageMessage("BoundsChanged_45.9_170.5_46.2_-170.2");
    EXPECT_DOUBLE_EQ(view->visibleArea().west, -189.5);
    EXPECT_NEAR(view->visibleArea().east, -170.2, 1e-12);
    EXPECT_EQ(recorder.count(UpdateWebMapArea), before); // no zoom: not passed on
    view->OnPageMessage("BoundsChanged_45.9_7.5_46.2_7.8_12");
    EXPECT_EQ(recorder.count(UpdateWebMapArea), before + 1);
    EXPECT_DOUBLE_EQ(view->visibleArea().west, 7.5);
    view->OnPageMessage("BoundsChanged_45.9_x_46.2_7.8_12");
    EXPECT_DOUBLE_EQ(view->visibleArea().west, 7.5);
}

TEST_F(WebMapView, OnlyTheProgramsPagesAreShown)
{
    QStringList dropped;
    QObject::connect(view.get(), &CVelmHtmlView2::fileDropped, [&dropped](const QString &path) { dropped << path; });
    js("location.href = 'file:///tmp/dropped.velm'; true");
    ASSERT_TRUE(waitUntil([&dropped] { return !dropped.isEmpty(); }, 10000));
    EXPECT_EQ(dropped, QStringList{"/tmp/dropped.velm"});
    QList<QUrl> refused;
    QObject::connect(view.get(), &CVelmHtmlView2::navigationRefused, [&refused](const QUrl &url) { refused << url; });
    js("location.href = 'http://127.0.0.1:9/elsewhere'; true");
    ASSERT_TRUE(waitUntil([&refused] { return refused.contains(QUrl("http://127.0.0.1:9/elsewhere")); }, 10000));
    // Still the point page, with its markers.
    EXPECT_EQ(js("typeof setMarkers"), "function");
    EXPECT_EQ(markerCount(), 3);
}

TEST_F(WebMapView, PointMadeElsewhereGetsTheMapCentre)
{
    const double lat = js("getCenterLat()").toDouble();
    const double lon = js("getCenterLng()").toDouble();
    TiePoint point; // no position: made in a view that has none to give
    const TiePoint *added = doc.AddPoint(point, &recorder);
    ASSERT_NE(added, nullptr);
    EXPECT_DOUBLE_EQ(added->lat, lat);
    EXPECT_DOUBLE_EQ(added->lon, lon);
}

TEST_F(WebMapView, CentreReadSurvivesChangesMadeWhileItWaits)
{
    // The map's centre is read from the page while events are handled. Whatever the
    // user does meanwhile (here queued before the point is added, so that it runs
    // inside that wait) must neither crash nor put the centre into another point.
    const GeoPoint elsewhere{46.31, 7.31};
    constexpr double kCentre = 1000; // stands for the map's centre
    struct Case {
        const char *name;
        std::function<void()> meanwhile;
        size_t points;      // afterwards
        double newPointLat; // of point 3, when there is one
    };
    const Case cases[] = {
        {"undo of the new point", [this] { doc.OnEditUndo(); }, 3, 0},
        {"removal of the new point", [this] { doc.OnRemovePoints(); }, 3, 0},
        {"removal, then another point in its place",
         [this, elsewhere] {
             doc.OnRemovePoints();
             TiePoint other;
             other.lat = elsewhere.lat;
             other.lon = elsewhere.lon;
             doc.AddPoint(other, &recorder);
         },
         4, elsewhere.lat},
        {"drag of another point", [this] { view->OnPageMessage("DragEndMarker_0_46.4_7.1"); }, 4, kCentre},
    };
    const DocumentSnapshot start = doc.Snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doc.RestoreSnapshot(start);
        doc.UpdateAllViews(nullptr, UpdateWholeState);
        const double centre = js("getCenterLat()").toDouble();
        bool adding = true;
        bool ranInside = false;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                ranInside = adding;
                c.meanwhile();
            },
            Qt::QueuedConnection);
        const TiePoint *added = doc.AddSelectedPoint(TiePoint(), &recorder);
        adding = false;
        // The document hands back the new point only while it is still there.
        if (c.points == 3)
            EXPECT_EQ(added, nullptr);
        else if (c.newPointLat == kCentre)
            EXPECT_EQ(added, &doc.points()[3]);
        ASSERT_TRUE(handlePostedEvents());
        EXPECT_TRUE(ranInside) << "the change did not happen while the centre was read";

        ASSERT_EQ(doc.points().size(), c.points);
        for (size_t i = 1; i < 3; ++i)
            EXPECT_DOUBLE_EQ(doc.points()[i].lat, start.points[i].lat) << i;
        if (c.points > 3) {
            EXPECT_DOUBLE_EQ(doc.points()[3].lat, c.newPointLat == kCentre ? centre : c.newPointLat);
        }
    }
}

TEST_F(WebMapView, InterruptedDragEndsAndTheNextDragIsAStepOfItsOwn)
{
    struct Case {
        const char *name;
        std::function<void()> interrupt;
    };
    const Case cases[] = {
        {"page reloaded", [this] { view->OnPageMessage("Refresh"); }},
        {"failure page", [this] { view->LoadPage(CVelmHtmlView2::kFailurePage); }},
        {"points replaced", [this] { doc.UpdateAllViews(nullptr, UpdateWholeState); }},
        {"points removed", [this] { doc.UpdateAllViews(nullptr, UpdatePointsBulk); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t steps = doc.undoStack().undoCount();
        view->OnPageMessage("DragMarker_1_46.5_7.25");
        ASSERT_TRUE(view->dragInProgress());
        ASSERT_EQ(doc.undoStack().undoCount(), steps + 1);
        // The drag-end message is lost with the page, or belongs to points now gone.
        c.interrupt();
        EXPECT_FALSE(view->dragInProgress());
        view->OnPageMessage("DragMarker_1_46.51_7.26");
        EXPECT_EQ(doc.undoStack().undoCount(), steps + 2);
        EXPECT_EQ(doc.undoStack().undoLabel(), "Drag point 2");
        view->OnPageMessage("DragEndMarker_1_46.52_7.27");
        EXPECT_FALSE(view->dragInProgress());
    }
}

TEST_F(WebMapView, MouseOutCancelsAMoveNotStillPassedOn)
{
    view->OnPageMessage("MouseMove_46.49_7.21");
    view->OnPageMessage("MouseOut");
    ASSERT_TRUE(handlePostedEvents());
    const RecordingView::Note *afterOut = lastNote(UpdateMouseFollow);
    ASSERT_NE(afterOut, nullptr);
    EXPECT_FALSE(afterOut->hasPoint) << "the move was passed on after the mouse had left";
    // The next move is passed on again.
    view->OnPageMessage("MouseMove_46.49_7.21");
    ASSERT_TRUE(handlePostedEvents());
    const RecordingView::Note *afterMove = lastNote(UpdateMouseFollow);
    ASSERT_NE(afterMove, nullptr);
    EXPECT_TRUE(afterMove->hasPoint);
}

// The development server on a free port of 127.0.0.1, as tile and marker server.
class DevServer {
public:
    DevServer()
    {
        m_process.setProgram(DEVSERVER_EXE);
        m_process.setArguments({"--port", "0", "--data", m_data.path()});
        m_process.start();
        if (!m_process.waitForReadyRead(20000))
            return;
        const QByteArray line = m_process.readLine().trimmed(); // "... http://127.0.0.1:PORT"
        port = line.mid(line.lastIndexOf(':') + 1).toInt();
    }
    ~DevServer()
    {
        // The browser keeps its connections open; the server would wait for them.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port = 0;

private:
    QTemporaryDir m_data;
    QProcess m_process;
};

TEST(WebMapServer, TilesAndMarkerPicturesComeFromTheConfiguredServer)
{
    DevServer server;
    ASSERT_GT(server.port, 0);
    Deployment d;
    const QString base = QString("http://127.0.0.1:%1").arg(server.port);
    d.tileDefaultBase = base.toStdString();
    d.markerBase = (base + "/markers/").toStdString();
    setDeployment(d);

    QTemporaryDir dir;
    CVelmDoc doc;
    ASSERT_TRUE(openMap(doc, writePng(dir.filePath("m.png"), 800, 600), {{100, 100}, {700, 100}, {400, 500}}));
    TestMapView view(doc);
    view.resize(500, 400);
    view.show();
    ASSERT_TRUE(waitUntil([&view] { return view.pageLoaded(); }));
    // Every marker takes the server's numbered picture ...
    EXPECT_TRUE(waitUntil([&view] {
        return view.EvaluateScript("[...markersById.values()].every((m) => { const e = m.getElement();"
                                   " return e && e.tagName === 'IMG' && e.complete && e.naturalWidth === 24; })") == "true";
    }, 20000));
    // ... and the map's tiles arrive through the program, from the provider's address.
    EXPECT_TRUE(waitUntil([&view] {
        return view.EvaluateScript("document.querySelectorAll('img.leaflet-tile-loaded[src^=\"velmtile:\"]').length").toInt() > 0;
    }, 20000));
    setDeployment(Deployment{});
}

TEST(TileScheme, TileRepliesAreCutAtTheirSizeLimit)
{
    DevServer server;
    ASSERT_GT(server.port, 0);
    struct Case {
        const char *target;
        bool ok;
    };
    const Case cases[] = {
        {"/test/bytes?n=4096", true},
        {"/test/bytes?n=4096&chunked=1", true},
        {"/test/bytes?n=300000", false},           // announced too large
        {"/test/bytes?n=300000&chunked=1", false}, // found too large while arriving
    };
    QNetworkAccessManager network;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1%2").arg(server.port).arg(c.target))));
        capReplySize(reply, 4096);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        EXPECT_EQ(reply->error() == QNetworkReply::NoError, c.ok) << reply->errorString().toStdString();
        if (c.ok)
            EXPECT_EQ(reply->readAll().size(), 4096);
        else
            EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
        delete reply;
    }
}

TEST(TileScheme, AddressesNameAProviderLayerAndTile)
{
    const auto address = [](const char *url) { return TileSchemeHandler::providerAddress(QUrl(url)).toStdString(); };
    const auto table = TileProviderTable();
    EXPECT_EQ(address("velmtile:tile/0/0/3/4/5"), table[0]->FormatTileUrl(0, 3, 4, 5));
    EXPECT_EQ(address("velmtile:tile/1/3/10/532/361"), table[1]->FormatTileUrl(3, 10, 532, 361));
    EXPECT_EQ(TileSchemeHandler::layerTemplate(5, 0), "velmtile:tile/5/0/{z}/{x}/{y}");
    for (const char *bad : {"velmtile:tile/14/0/3/4/5", "velmtile:tile/0/1/3/4/5", "velmtile:tile/0/0/3/8/5",
                            "velmtile:tile/0/0/3/4", "velmtile:tile/0/0/-3/4/5", "velmtile:tiles/0/0/3/4/5",
                            "http:tile/0/0/3/4/5", "velmtile:tile/0/0/31/4/5"})
        EXPECT_EQ(address(bad), "") << bad;
}

// A page that never says it has loaded (its "MapLoaded" is lost on the way).
class SilentPageView : public TestMapView {
public:
    using TestMapView::TestMapView;
    bool dropMapLoaded = true;
    void OnPageMessage(const QString &text) override
    {
        if (!(dropMapLoaded && text == "MapLoaded"))
            TestMapView::OnPageMessage(text);
    }
};

TEST(WebMapWatchdog, SilentPageIsReplacedByTheFailurePageWhichReloads)
{
    QTemporaryDir dir;
    CVelmDoc doc;
    ASSERT_TRUE(openMap(doc, writePng(dir.filePath("m.png"), 800, 600), {{100, 100}, {700, 100}, {400, 500}}));
    SilentPageView view(doc);
    view.setWatchdogInterval(40);
    view.resize(500, 400);
    view.show();
    const auto pageText = [&view] { return view.EvaluateScript("document.body ? document.body.innerText : ''"); };
    ASSERT_TRUE(waitUntil([&] { return pageText().contains("Cannot load map"); }, 20000)) << pageText().toStdString();
    EXPECT_FALSE(view.pageLoaded());

    // "reload" on the failure page: the point page again, which now gets through.
    view.dropMapLoaded = false;
    view.EvaluateScript("Array.from(document.querySelectorAll('a')).find((a) => a.textContent === 'reload').click(); true");
    ASSERT_TRUE(waitUntil([&view] { return view.pageLoaded(); }, 20000));
    EXPECT_TRUE(waitUntil([&view] {
        return view.EvaluateScript("document.querySelectorAll('.leaflet-marker-pane .leaflet-marker-icon').length").toInt() == 3;
    }, 10000));
}

TEST(WebMapWatchdog, CallsWaitUntilThePageHasLoaded)
{
    // The page's script runs, but its "MapLoaded" never reaches the view: nothing
    // may be called in it yet.
    QTemporaryDir dir;
    CVelmDoc doc;
    ASSERT_TRUE(openMap(doc, writePng(dir.filePath("m.png"), 800, 600), {{100, 100}, {700, 100}, {400, 500}}));
    SilentPageView view(doc);
    view.resize(500, 400);
    view.show();
    ASSERT_TRUE(waitUntil([&view] { return view.EvaluateScript("typeof setTarget") == "function"; }));
    ASSERT_FALSE(view.pageReady());
    TiePoint mouse;
    mouse.x = 400;
    mouse.y = 300;
    doc.UpdateAllViews(nullptr, UpdateMouseFollow, &mouse);
    doc.UpdateAllViews(nullptr, UpdateSelection);
    // Calls reach the page in the order they are made: had the two above been made,
    // they would have run before this question.
    EXPECT_EQ(view.EvaluateScript("document.querySelector('.velm-target') === null"), "true");
    EXPECT_EQ(view.EvaluateScript("document.querySelectorAll('.leaflet-marker-pane .leaflet-marker-icon').length").toInt(), 0);

    // Once it has said so, the markers come.
    view.dropMapLoaded = false;
    view.OnPageMessage("MapLoaded");
    EXPECT_TRUE(waitUntil([&view] {
        return view.EvaluateScript("document.querySelectorAll('.leaflet-marker-pane .leaflet-marker-icon').length").toInt() == 3;
    }, 10000));
}

TEST(WebMapInFrame, NewPointSurvivesAnUndoWhileTheMapIsAsked)
{
    MainWindow window;
    CVelmFrame &frame = window.frame;
    ASSERT_TRUE(window.openMap());
    frame.resize(1200, 800);
    frame.show();
    CVelmHtmlView2 *map = frame.webMapView();
    ASSERT_TRUE(waitUntil([map] { return map->pageReady(); }));
    // "New point" in the points pane; the web map asks its page for the centre, and
    // an undo waiting in the queue runs meanwhile and takes the point away again.
    bool adding = true;
    bool ranInside = false;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            ranInside = adding;
            frame.document().OnEditUndo();
        },
        Qt::QueuedConnection);
    QAction *newPoint = nullptr;
    for (QAction *a : frame.pointsView()->findChildren<QAction *>())
        if (a->text() == "New point")
            newPoint = a;
    ASSERT_NE(newPoint, nullptr);
    newPoint->trigger();
    adding = false;
    EXPECT_TRUE(ranInside);
    EXPECT_EQ(frame.document().points().size(), 3u);
    EXPECT_FALSE(frame.document().undoStack().canUndo());
    EXPECT_DOUBLE_EQ(frame.document().points()[2].lat, linearGeo(800, 900).lat);
}

TEST(WebMapInFrame, MapOpenedLaterIsShownWhole)
{
    MainWindow window;
    CVelmFrame &frame = window.frame;
    frame.resize(1200, 800);
    frame.show();
    CVelmHtmlView2 *map = frame.webMapView();
    ASSERT_TRUE(waitUntil([map] { return map->pageLoaded(); }));
    ASSERT_TRUE(window.openMap());
    const auto centreInside = [map] {
        const double lat = map->EvaluateScript("getCenterLat()").toDouble();
        const double lon = map->EvaluateScript("getCenterLng()").toDouble();
        return lat > linearGeo(0, 900).lat && lat < linearGeo(0, 400).lat && lon > linearGeo(400, 0).lon &&
               lon < linearGeo(1200, 0).lon;
    };
    EXPECT_TRUE(waitUntil(centreInside, 10000));
}

TEST(WebMapInFrame, ShortcutsWorkOverTheMap)
{
    MainWindow window;
    CVelmFrame &frame = window.frame;
    ASSERT_TRUE(window.openMap());
    frame.resize(1200, 800);
    frame.show();
    CVelmHtmlView2 *map = frame.webMapView();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(waitUntil([map] { return map->pageLoaded(); }));
    ASSERT_TRUE(waitUntil([map] { return map->browser()->focusProxy() != nullptr; }));
    QWidget *browser = map->browser()->focusProxy();
    browser->setFocus();
    frame.activateWindow();

    frame.document().RecordUndo("Drag point 1");
    frame.document().points().edit(0).lat = 40;
    frame.updateCommandStates();
    // Ctrl+Z is also the browser's own undo; over the map it is the program's.
    QTest::keyClick(browser, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(frame.document().undoStack().canUndo());
    EXPECT_DOUBLE_EQ(frame.document().points()[0].lat, linearGeo(400, 400).lat);
    // A repeat of a held key is dropped.
    frame.document().RecordUndo("Drag point 1");
    frame.updateCommandStates();
    QTest::keyPress(browser, Qt::Key_Z, Qt::ControlModifier);
    QKeyEvent repeat(QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier, "\x1a", true);
    QApplication::sendEvent(browser, &repeat);
    EXPECT_TRUE(repeat.isAccepted());
}

} // namespace
} // namespace velm
