// Geo versions in the main window: "&Create geo version..." with its two start areas
// and proposed names, the geo-design view with a real browser showing the geo design
// page (area set-up, the page's messages, reset), and the whole road from an empty
// window through "CREATE MAP" and the progress dialog back to normal mode, against the
// development server's tiles.

#include "model/VelmDoc.h"
#include "platform/Deployment.h"
#include "shell/CommandTable.h"
#include "shell/DialogWatcher.h"
#include "shell/EventWait.h"
#include "shell/MessageBoxWatcher.h"
#include "shell/PictureFixtures.h"
#include "shell/TaskProgressDialog.h"
#include "shell/VelmFrame.h"
#include "shell/VelmGeoConfirmDlg.h"
#include "shell/VelmGeoDesignView2.h"
#include "shell/VelmImagePane.h"
#include "support/GermanNumbers.h"
#include "support/LoopbackDevServer.h"
#include "tiles/GeoDesignArea.h"
#include "tiles/GeoVersion.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <gtest/gtest.h>


namespace velm {
namespace {

using namespace velm::testing;

void expectArea(const GeoBounds &got, const GeoBounds &want, const std::string &what = {})
{
    EXPECT_NEAR(got.south, want.south, 1e-6) << what;
    EXPECT_NEAR(got.west, want.west, 1e-6) << what;
    EXPECT_NEAR(got.north, want.north, 1e-6) << what;
    EXPECT_NEAR(got.east, want.east, 1e-6) << what;
}

// The corner points' area: north-west, south-west, north-east, south-east.
GeoBounds cornerArea(const TiePointSet &points)
{
    if (points.size() != 4)
        return {};
    return MakeGeoBounds(points[1].lat, points[0].lon, points[0].lat, points[2].lon);
}

// A geo version as the command leaves it: no picture, OpenPisteMap, four corners.
bool writeGeoVersion(const QString &path, const GeoBounds &corners, const QString &sourceName = "Resort")
{
    CVelmDoc source;
    source.info().name = sourceName;
    CVelmDoc geo;
    InitGeoVersion(geo, source, path.toStdString(), corners);
    YesPrompt prompt;
    return geo.OnSaveDocument(path.toStdString(), prompt);
}

// ---------------------------------------------------------------- the view alone

class GeoDesignView : public ::testing::Test {
protected:
    void open(const GeoBounds &corners)
    {
        const QString path = dir.filePath("resort.geomap.velm");
        ASSERT_TRUE(writeGeoVersion(path, corners));
        ASSERT_TRUE(doc.OnOpenDocument(path.toStdString(), prompt));
        doc.AddView(&recorder);
        view = std::make_unique<CVelmGeoDesignView2>(doc);
        view->setPrompt(&prompt);
        QObject::connect(view.get(), &CVelmHtmlView2::messageText, [this](const QString &t) { statusTexts << t; });
        view->resize(800, 600);
        view->show();
        ASSERT_TRUE(waitUntil([this] { return view->pageLoaded(); })) << "the page never said MapLoaded";
    }
    void TearDown() override
    {
        view.reset();
        doc.RemoveView(&recorder);
    }
    QString js(const QString &script) { return view->EvaluateScript(script); }
    // The rectangle the page draws: "south west north east".
    GeoBounds pageArea()
    {
        const QStringList v = js("(() => { const b = outline.getBounds(); return [b.getSouth(), b.getWest(), "
                                 "b.getNorth(), b.getEast()].join(' '); })()")
                                  .split(' ');
        return v.size() == 4 ? MakeGeoBounds(v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble())
                             : GeoBounds{};
    }
    void post(const QString &message) { js("window.velmBridge.post('" + message + "'); true"); }
    bool waitForArea(const GeoBounds &want)
    {
        return waitUntil([&] {
            const GeoBounds a = view->area();
            return std::abs(a.south - want.south) < 1e-9 && std::abs(a.west - want.west) < 1e-9 &&
                   std::abs(a.north - want.north) < 1e-9 && std::abs(a.east - want.east) < 1e-9;
        }, 10000);
    }

    QTemporaryDir dir;
    YesPrompt prompt;
    CVelmDoc doc;
    RecordingView recorder;
    std::unique_ptr<CVelmGeoDesignView2> view;
    QStringList statusTexts;
};

TEST_F(GeoDesignView, OpensOnTheCornerAreaWithTheMapsTileSourceAndItsEstimates)
{
    const GeoBounds corners = MakeGeoBounds(46.0151, 7.74013, 46.02252, 7.75091);
    open(corners);
    expectArea(view->area(), corners);
    EXPECT_EQ(view->mapTypeIndex(), 1); // tile source 13: OpenPisteMap
    ASSERT_TRUE(waitUntil([this] { return js("sourceList.value") == "1"; }, 10000));
    expectArea(pageArea(), corners, "drawn");
    EXPECT_EQ(js("Object.keys(handles).length").toInt(), 5);
    // The map is fitted to the area.
    const double lat = js("map.getCenter().lat").toDouble();
    const double lon = js("map.getCenter().lng").toDouble();
    EXPECT_GT(lat, corners.south);
    EXPECT_LT(lat, corners.north);
    EXPECT_GT(lon, corners.west);
    EXPECT_LT(lon, corners.east);
    ASSERT_FALSE(statusTexts.isEmpty());
    EXPECT_EQ(statusTexts.last().toStdString(), GeoDesignStatus(corners, view->currentZoom(), *view->provider()));
    EXPECT_TRUE(statusTexts.last().contains("OpenPisteMap")) << statusTexts.last().toStdString();
    // The page reports its zoom; the status follows it.
    ASSERT_TRUE(waitUntil([this] { return view->currentZoom() == js("map.getZoom()").toInt(); }, 10000));
    EXPECT_TRUE(statusTexts.last().startsWith(QString("Current zoom %1, ").arg(view->currentZoom())));
    // Setting up shows; it does not change the map.
    EXPECT_FALSE(doc.IsModified());
}

TEST_F(GeoDesignView, UnderADecimalCommaLocaleThePageGetsTheAreaWithDecimalPoints)
{
    // The program runs under the user's locale, where "%f" may write "46,015100";
    // the page would read that as eight arguments. The locale must really be on.
    const velm::testing::GermanNumbers german;
    ASSERT_TRUE(german.on()) << "de_DE.UTF-8 is not available";
    const GeoBounds corners = MakeGeoBounds(46.0151, 7.74013, 46.02252, 7.75091);
    open(corners);
    ASSERT_TRUE(waitUntil([&] { return std::abs(pageArea().north - corners.north) < 1e-6; }, 10000))
        << "drawn north " << pageArea().north;
    expectArea(pageArea(), corners, "drawn");
    const double lat = js("map.getCenter().lat").toDouble();
    EXPECT_GT(lat, corners.south);
    EXPECT_LT(lat, corners.north);
    ASSERT_FALSE(statusTexts.isEmpty());
    EXPECT_TRUE(statusTexts.last().contains(QRegularExpression(" [0-9]+\\.[0-9]x[0-9]+\\.[0-9] km")))
        << statusTexts.last().toStdString();
}

TEST_F(GeoDesignView, CornersThatCoincideOpenOnTheDefaultAreaAndBecomeItsCorners)
{
    open(MakeGeoBounds(46.1, 7.2, 46.1, 7.2));
    expectArea(view->area(), DefaultGeoDesignArea());
    expectArea(cornerArea(doc.points()), DefaultGeoDesignArea(), "corner points");
    ASSERT_TRUE(waitUntil([this] { return pageArea().empty == 0 && pageArea().north > 37; }, 10000));
    expectArea(pageArea(), DefaultGeoDesignArea(), "drawn");
}

TEST_F(GeoDesignView, ResizingAndMovingChangeOnlyTheViewsAreaWhichThePageRedraws)
{
    const GeoBounds corners = MakeGeoBounds(46.0, 7.0, 46.2, 7.4);
    open(corners);
    struct Step {
        const char *message;
        GeoBounds want;
    };
    const Step steps[] = {
        // The east edge dragged west of the west edge: zero width at the west edge.
        {"AreaResizing_46_7.3_46.2_7.1_12", MakeGeoBounds(46.0, 7.3, 46.2, 7.3)},
        {"AreaResized_46_7.0_46.3_7.5_12", MakeGeoBounds(46.0, 7.0, 46.3, 7.5)},
        // Too few numbers: nothing.
        {"AreaResized_45_6_47_8", MakeGeoBounds(46.0, 7.0, 46.3, 7.5)},
        {"AreaMoving_45_8", MakeGeoBounds(44.85, 7.75, 45.15, 8.25)},
        {"AreaMoved_45.15_8.25", MakeGeoBounds(45.0, 8.0, 45.3, 8.5)},
        {"AreaMoved_45", MakeGeoBounds(45.0, 8.0, 45.3, 8.5)},
    };
    for (const Step &s : steps) {
        post(s.message);
        ASSERT_TRUE(waitForArea(s.want)) << s.message;
        ASSERT_TRUE(waitUntil([&] {
            const GeoBounds drawn = pageArea();
            return std::abs(drawn.east - s.want.east) < 1e-9 && std::abs(drawn.north - s.want.north) < 1e-9;
        }, 10000)) << s.message;
    }
    EXPECT_EQ(view->currentZoom(), 12);
    EXPECT_TRUE(statusTexts.last().startsWith("Current zoom 12, OpenPisteMap, ")) << statusTexts.last().toStdString();
    // The map's corner points stay until a reset.
    expectArea(cornerArea(doc.points()), corners, "corner points");

    // A handle dragged on the page itself reaches the view through the page's channel.
    js("handles.east.setLatLng([45.15, 8.7]); handles.east.fire('drag'); handles.east.fire('dragend'); true");
    ASSERT_TRUE(waitForArea(MakeGeoBounds(45.0, 8.0, 45.3, 8.7)));
}

TEST_F(GeoDesignView, ResetTakesTheVisibleMapLessATenthAndMakesItTheMapsCorners)
{
    open(MakeGeoBounds(46.0, 7.0, 46.2, 7.4));
    view->ResetArea();
    ASSERT_TRUE(waitUntil([this] { return recorder.count(UpdatePointsBulk) > 0; }, 10000));
    const QStringList v = js("(() => { const b = map.getBounds(); return [b.getSouth(), b.getWest(), b.getNorth(), "
                             "b.getEast()].join(' '); })()")
                              .split(' ');
    ASSERT_EQ(v.size(), 4);
    const GeoBounds want = ResetGeoArea(v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble());
    expectArea(view->area(), want);
    expectArea(cornerArea(doc.points()), want, "corner points");
    EXPECT_TRUE(doc.IsModified());

    // Across the date line the west side stops at -180.
    post("ResetBounds_40_170_50_-170_4");
    ASSERT_TRUE(waitForArea(MakeGeoBounds(40.9, -180, 49, -172)));
    expectArea(cornerArea(doc.points()), MakeGeoBounds(40.9, -180, 49, -172), "corner points");
}

TEST_F(GeoDesignView, AnotherTileSourceRenamesTheMap)
{
    open(MakeGeoBounds(46.0, 7.0, 46.2, 7.4));
    ASSERT_EQ(doc.info().name, "Resort - OpenPisteMap");
    js("sourceList.value = '5'; sourceList.dispatchEvent(new Event('change')); true");
    ASSERT_TRUE(waitUntil([this] { return view->mapTypeIndex() == 5; }, 10000));
    EXPECT_EQ(doc.info().name, "Resort - Bing/Normal");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(statusTexts.last().contains(", Bing/Normal, ")) << statusTexts.last().toStdString();
    // An index the table does not have renames nothing and shows no status.
    const int shown = int(statusTexts.size());
    post("MapTypeChanged_14");
    ASSERT_TRUE(waitUntil([this] { return view->mapTypeIndex() == 14; }, 10000));
    EXPECT_EQ(doc.info().name, "Resort - Bing/Normal");
    EXPECT_EQ(statusTexts.size(), shown);
}

TEST_F(GeoDesignView, SwitchingSourcesBackAndForthNamesTheMapOnce)
{
    open(MakeGeoBounds(46.0, 7.0, 46.2, 7.4));
    for (const char *message : {"MapTypeChanged_5", "MapTypeChanged_1", "MapTypeChanged_5", "MapTypeChanged_1"})
        view->OnPageMessage(message);
    EXPECT_EQ(doc.info().name, "Resort - OpenPisteMap");
}

// ---------------------------------------------------------------- the command

TEST(CreateGeoVersionCommand, AMapWithAPictureProposesItsNameAndOpensTheNewMapInAnotherProcess)
{
    displaySettings() = DisplaySettings{};
    QTemporaryDir dir;
    RecordingLauncher launcher;
    YesPrompt prompt;
    CVelmFrame frame(launcher, prompt);
    CVelmDoc map;
    ASSERT_TRUE(openMap(map, writePng(dir.filePath("m.png"), 1600, 1200), {{400, 400}, {1200, 400}, {800, 900}}));
    map.info().name = "Resort";
    ASSERT_TRUE(map.OnSaveDocument(map.documentPath(), prompt));
    ASSERT_TRUE(frame.OpenDocumentFile(QString::fromStdString(map.documentPath()), false));
    frame.updateCommandStates();
    ASSERT_TRUE(frame.action(cmd::CreateGeoVersion)->isEnabled());

    QString title, offered, filter;
    const QString chosen = dir.filePath("chosen.geomap.velm");
    DialogWatcher<QFileDialog> files([&](QFileDialog *d) {
        if (title.isEmpty()) {
            title = d->windowTitle();
            offered = d->selectedFiles().value(0);
            filter = d->nameFilters().join(";;");
        }
        velm::testing::answerFileDialog(d, chosen);
    });
    EXPECT_TRUE(frame.runCommand(cmd::CreateGeoVersion));
    EXPECT_EQ(title, "Select Export File");
    EXPECT_EQ(offered, dir.filePath("m.geomap.velm"));
    EXPECT_EQ(filter, "Quenlar Map Files (*.velm)");
    // This window keeps its map; the new one opens in another process.
    ASSERT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(launcher.launched[0], QStringList{chosen});
    EXPECT_EQ(frame.document().documentPath(), map.documentPath());
    EXPECT_FALSE(frame.inGeoDesignMode());

    CVelmDoc geo;
    ASSERT_TRUE(geo.OnOpenDocument(chosen.toStdString(), prompt));
    EXPECT_EQ(geo.info().tileSource, 13);
    EXPECT_EQ(geo.info().tilesSize, 0);
    EXPECT_EQ(geo.info().name, "Resort - OpenPisteMap");
    EXPECT_EQ(geo.info().localId, "chosen.geomap");
    expectArea(cornerArea(geo.points()), EnlargedGeoArea(map.points().enabledBounds()), "enlarged points' area");
    EXPECT_TRUE(prompt.warnings.empty());
}

TEST(CreateGeoVersionCommand, CancellingTheNameMakesNothing)
{
    QTemporaryDir dir;
    MainWindow w;
    ASSERT_TRUE(w.openMap());
    const QStringList before = QDir(w.dir.path()).entryList(QDir::Files);
    DialogWatcher<QFileDialog> files([](QFileDialog *d) { d->reject(); });
    w.frame.runCommand(cmd::CreateGeoVersion);
    EXPECT_EQ(files.seen, 1);
    EXPECT_EQ(QDir(w.dir.path()).entryList(QDir::Files), before);
}

// From an empty window: the web map's area, the geo-design view, CREATE MAP with the
// zoom range confirmed (a refused one first), the progress dialog, and the finished map
// in normal mode with its picture and corner points.
TEST(CreateGeoVersionCommand, FromTheWebMapsAreaThroughTheDesignViewToTheFinishedMap)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    const Deployment saved = deployment();
    Deployment withTiles = saved;
    withTiles.tileDefaultBase = server.base();
    setDeployment(withTiles);
    struct Restore {
        Deployment d;
        ~Restore() { setDeployment(d); }
    } restore{saved};

    displaySettings() = DisplaySettings{};
    QTemporaryDir dir;
    RecordingLauncher launcher;
    YesPrompt prompt;
    CVelmFrame frame(launcher, prompt);
    frame.resize(1000, 700);
    frame.show();
    ASSERT_TRUE(waitUntil([&] { return frame.webMapView()->pageLoaded(); })) << "the web map never loaded";
    // The web map shows a small area near Zermatt.
    frame.webMapView()->OnPageMessage("BoundsChanged_46.0151_7.74013_46.02252_7.75091_16");
    const GeoBounds visible = frame.webMapView()->visibleArea();

    QString offered;
    const QString chosen = dir.filePath("zermatt.velm");
    DialogWatcher<QFileDialog> files([&](QFileDialog *d) {
        if (offered.isEmpty())
            offered = QFileInfo(d->selectedFiles().value(0)).fileName();
        velm::testing::answerFileDialog(d, chosen);
    });
    ASSERT_TRUE(frame.runCommand(cmd::CreateGeoVersion));
    EXPECT_EQ(offered, "geomap.velm");
    EXPECT_TRUE(launcher.launched.empty());
    // Opened here, in geo-design mode.
    ASSERT_EQ(frame.document().documentPath(), chosen.toStdString());
    EXPECT_TRUE(frame.inGeoDesignMode());
    EXPECT_EQ(frame.currentMenuSet(), MenuSet::GeoDesign);
    CVelmGeoDesignView2 *view = frame.geoDesignView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(static_cast<QStackedWidget *>(frame.centralWidget())->currentWidget(), view);
    ASSERT_TRUE(waitUntil([&] { return view->pageLoaded(); })) << "the geo design page never loaded";
    const GeoBounds designed = ShrunkGeoArea(visible);
    expectArea(view->area(), designed, "the visible map less a tenth");
    ASSERT_TRUE(waitUntil([&] { return frame.statusText().contains("Current zoom"); }, 10000));
    EXPECT_TRUE(frame.statusText().contains(QString::fromStdString(
        GeoDesignStatus(designed, view->currentZoom(), *view->provider()))))
        << frame.statusText().toStdString();

    // Another tile source: the map is renamed, and made from that source. A map
    // without a name of its own is named after the source alone.
    view->OnPageMessage("MapTypeChanged_0");
    ASSERT_EQ(frame.document().info().name, "OpenStreetMap");

    // CREATE MAP: 19 is refused, then the proposed range is taken.
    const GeoZooms zooms = ProposeGeoZooms(designed, *view->provider());
    QStringList sources, proposed, estimates;
    int answers = 0;
    DialogWatcher<CVelmGeoConfirmDlg> confirm([&](CVelmGeoConfirmDlg *d) {
        if (answers++ == 0) {
            sources << d->sourceText()->text();
            proposed << d->lowestEdit()->text() + "-" + d->highestEdit()->text();
            d->highestEdit()->setText("19");
            estimates << d->estimate()->toPlainText();
            d->accept();
            return; // refused: still open, seen again
        }
        d->highestEdit()->setText(QString::number(zooms.highest));
        d->accept();
    });
    QStringList progressTitles;
    DialogWatcher<CPgProgressDlg> progress([&](CPgProgressDlg *d) {
        if (progressTitles.isEmpty() || progressTitles.last() != d->windowTitle())
            progressTitles << d->windowTitle();
    });
    view->OnPageMessage("CreateMap");
    ASSERT_TRUE(waitUntil([&] { return !frame.inGeoDesignMode(); }, 60000)) << "still designing";
    ASSERT_TRUE(waitUntil([&] { return !view->generation(); }, 10000));

    EXPECT_EQ(sources, QStringList{"Tiles source - OpenStreetMap"});
    EXPECT_EQ(proposed, QStringList{QString("%1-%2").arg(zooms.lowest).arg(zooms.highest)});
    EXPECT_EQ(estimates.value(0).toStdString(),
              QString::fromStdString(GeoConfirmEstimate(designed, 19)).replace("\r\n", "\n").toStdString());
    EXPECT_EQ(answers, 2);
    // About 220 tiles at zoom 19: refused for the count before the zoom itself.
    EXPECT_EQ(prompt.warnings, std::vector<std::string>{"Max zoom too high -- to many tiles to load"});
    EXPECT_FALSE(progressTitles.isEmpty());
    for (const QString &t : progressTitles)
        EXPECT_EQ(t, "Generating map...");

    // Normal mode, the map as made: picture, sizes, corner points, saved.
    EXPECT_EQ(frame.currentMenuSet(), MenuSet::Normal);
    EXPECT_EQ(static_cast<QStackedWidget *>(frame.centralWidget())->currentWidget(), frame.picturePane()->parentWidget());
    const CVelmDoc &doc = frame.document();
    ASSERT_NE(doc.picture(), nullptr);
    EXPECT_EQ(doc.picturePath(), dir.filePath("zermatt.jpg").toStdString());
    EXPECT_GT(doc.info().tilesSize, 0);
    EXPECT_EQ(doc.info().tilesSize, QFileInfo(dir.filePath("zermatt.jpg.tiles")).size());
    EXPECT_EQ(doc.info().name, "OpenStreetMap");
    EXPECT_EQ(doc.info().tileSource, 11);
    EXPECT_EQ(doc.points().size(), 4u);
    expectArea(cornerArea(doc.points()), designed, "corner points");
    EXPECT_EQ(doc.points()[3].x, doc.info().width);
    EXPECT_FALSE(doc.IsModified());
    // Opened again from its file: the points are as saved, the design left no undo.
    for (size_t i = 0; i < doc.points().size(); ++i)
        EXPECT_TRUE(doc.points()[i].isUnchanged()) << i;
    EXPECT_FALSE(doc.undoStack().canUndo());
    EXPECT_FALSE(frame.statusText().contains("Current zoom")) << frame.statusText().toStdString();
}

// A run that fails leaves the window in design mode with the map as it was, and the
// progress window tells why; made again with the tiles back, it is made.
TEST(CreateGeoVersionCommand, AFailedRunStaysInDesignModeAndCanBeMadeAgain)
{
    const Deployment saved = deployment();
    struct Restore {
        Deployment d;
        ~Restore() { setDeployment(d); }
    } restore{saved};
    Deployment down = saved;
    down.tileDefaultBase = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
    setDeployment(down);

    displaySettings() = DisplaySettings{};
    QTemporaryDir dir;
    const QString path = dir.filePath("resort.geomap.velm");
    // More than ten tiles at the proposed zoom (17 for OpenPisteMap): the run gives up
    // after ten in a row.
    const GeoBounds area = MakeGeoBounds(46.0151, 7.74013, 46.02252, 7.75091);
    ASSERT_TRUE(writeGeoVersion(path, area));
    RecordingLauncher launcher;
    YesPrompt prompt;
    CVelmFrame frame(launcher, prompt);
    frame.resize(1000, 700);
    frame.show();
    ASSERT_TRUE(frame.OpenDocumentFile(path, false));
    ASSERT_TRUE(frame.inGeoDesignMode());
    CVelmGeoDesignView2 *view = frame.geoDesignView();
    ASSERT_TRUE(waitUntil([&] { return view->pageLoaded(); })) << "the geo design page never loaded";
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    DialogWatcher<CVelmGeoConfirmDlg> confirm([](CVelmGeoConfirmDlg *d) { d->accept(); });
    MessageBoxWatcher boxes;
    view->OnPageMessage("CreateMap");
    ASSERT_NE(view->generation(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !view->generation(); }, 60000)) << "the run never ended";
    // One box, after the progress window: why the map was not made.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.startsWith("Failed to download map tile 17_")) << boxes.seen[0].text.toStdString();
    EXPECT_TRUE(prompt.warnings.empty());
    EXPECT_TRUE(frame.inGeoDesignMode());
    EXPECT_EQ(frame.document().info().tilesSize, 0);
    EXPECT_EQ(frame.document().picture(), nullptr);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("resort.geomap.jpg")));

    // The tiles are back: made again from the same window, the map is made.
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    Deployment up = saved;
    up.tileDefaultBase = server.base();
    setDeployment(up);
    view->OnPageMessage("CreateMap");
    ASSERT_TRUE(waitUntil([&] { return !frame.inGeoDesignMode(); }, 60000)) << "still designing";
    EXPECT_GT(frame.document().info().tilesSize, 0);
}

} // namespace
} // namespace velm
