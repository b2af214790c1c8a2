// The tracks in the desktop program: the Tracks pane, the track lines on the picture
// and the Tracks command.
#include "overlays/tracks/TrackFiles.h"
#include "shell/CommandTable.h"
#include "shell/EventWait.h"
#include "shell/PictureFixtures.h"
#include "shell/VelmImageView.h"
#include "shell/VelmTracksView.h"

#include <QAction>
#include <QDockWidget>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QScrollBar>
#include <QTableView>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace velm;
using namespace velm::testing;

namespace {

std::shared_ptr<TrackFile> makeFile(const std::string &path)
{
    auto f = std::make_shared<TrackFile>();
    f->path = path;
    return f;
}

Track &addTrack(TrackFile &file, const std::string &name, double lengthKm, TrackTime start, TrackTime duration)
{
    auto t = std::make_unique<Track>();
    t->name = name;
    t->length = lengthKm * 1000;
    t->startTime = start;
    t->duration = duration;
    file.tracks.push_back(std::move(t));
    return *file.tracks.back();
}

// A track across the picture of the standard map at picture row `y`, from x0 to x1.
std::shared_ptr<TrackFile> lineAcross(double y, double x0, double x1)
{
    auto f = makeFile("/tracks/line.gpx");
    Track &t = addTrack(*f, "Line", 1, {0, true}, {0, true});
    for (double x = x0; x <= x1; x += 2) {
        const GeoPoint g = linearGeo(x, y);
        TrackPoint p;
        p.latitude = g.lat;
        p.longitude = g.lon;
        t.points.push_back(p);
    }
    return f;
}

std::vector<std::string> column(CVelmTracksView &view, int c)
{
    std::vector<std::string> texts;
    for (int row = 0; row < view.shownModel()->rowCount(); ++row)
        texts.push_back(view.shownModel()->index(row, c).data().toString().toStdString());
    return texts;
}

// A 1600 × 1200 map calibrated by three points, with the display settings as they
// start; the settings are put back afterwards, also when a test stops early.
class CalibratedMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        displaySettings() = DisplaySettings{};
        ASSERT_TRUE(openMap(doc, writePng(dir.filePath("p.png"), 1600, 1200), {{400, 400}, {1200, 400}, {800, 900}}));
    }
    void TearDown() override { displaySettings() = DisplaySettings{}; }

    QTemporaryDir dir;
    CVelmDoc doc;
};
class TrackLines : public CalibratedMap {};
class Waypoints : public CalibratedMap {};

} // namespace

TEST(TracksPane, ColumnsAndSorting)
{
    displaySettings() = DisplaySettings{};
    CVelmDoc doc;
    auto a = makeFile("/t/a.gpx");
    auto b = makeFile("/t/b.kml");
    const TrackTime t1 = TrackTime::fromFields(2026, 3, 1, 10, 0, 0);
    const TrackTime t2 = TrackTime::fromFields(2025, 1, 5, 8, 30, 0);
    const TrackTime t3 = TrackTime::fromFields(2025, 6, 1, 12, 0, 0);
    addTrack(*a, "beta", 2.5, t1, {3725.0 / 86400, true});
    addTrack(*a, "Alpha", 10.25, t2, {0, false});
    addTrack(*b, "alpha", 0.5, {0, false}, {60.0 / 86400, true});
    addTrack(*b, "Beta", 1, t3, {7200.0 / 86400, true});
    doc.AppendTrackFile(a);
    doc.AppendTrackFile(b);
    CVelmTracksView view(doc);

    // File order, numbered from 1.
    EXPECT_EQ(column(view, TracksTableModel::NameColumn), (std::vector<std::string>{"beta", "Alpha", "alpha", "Beta"}));
    EXPECT_EQ(view.shownModel()->headerData(2, Qt::Vertical).toInt(), 3);
    EXPECT_EQ(column(view, TracksTableModel::LengthColumn),
              (std::vector<std::string>{"2.500", "10.250", "0.500", "1.000"}));
    EXPECT_EQ(column(view, TracksTableModel::DurationColumn),
              (std::vector<std::string>{"1:02:05", "", "0:01:00", "2:00:00"}));
    EXPECT_EQ(view.shownModel()->headerData(2, Qt::Horizontal).toString(), "Length (km)");

    struct Case {
        int column;
        std::vector<std::string> names; // ascending
    } cases[] = {
        // Names without regard to case first, then exactly ("A" before "a").
        {TracksTableModel::NameColumn, {"Alpha", "alpha", "Beta", "beta"}},
        {TracksTableModel::LengthColumn, {"alpha", "Beta", "beta", "Alpha"}},
        // Invalid start times and durations first.
        {TracksTableModel::DateColumn, {"alpha", "Alpha", "Beta", "beta"}},
        {TracksTableModel::DurationColumn, {"Alpha", "alpha", "beta", "Beta"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        view.table()->sortByColumn(c.column, Qt::AscendingOrder);
        EXPECT_EQ(column(view, TracksTableModel::NameColumn), c.names);
        // The order stays when the rows are built again.
        view.rebuild();
        EXPECT_EQ(column(view, TracksTableModel::NameColumn), c.names);
    }
    view.table()->sortByColumn(TracksTableModel::NameColumn, Qt::DescendingOrder);
    EXPECT_EQ(column(view, TracksTableModel::NameColumn), (std::vector<std::string>{"beta", "Beta", "alpha", "Alpha"}));
}

TEST(TracksPane, ChecksSelectionAndShowAllNone)
{
    displaySettings() = DisplaySettings{};
    CVelmDoc doc;
    auto f = makeFile("/t/a.gpx");
    for (const char *name : {"one", "two", "three"})
        addTrack(*f, name, 1, {0, true}, {0, true});
    doc.AppendTrackFile(f);
    CVelmTracksView view(doc);
    RecordingView others;
    doc.AddView(&others);
    QAbstractItemModel &m = *view.shownModel();

    // The check box is the track's use.
    ASSERT_TRUE(m.setData(m.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(f->tracks[1]->use, 0);
    EXPECT_EQ(others.count(UpdateTracks), 1);
    // The selection is the tracks' selected.
    view.table()->selectRow(2);
    EXPECT_EQ(f->tracks[2]->selected, 1);
    EXPECT_EQ(others.count(UpdateTracks), 2);

    view.showNoneAction()->trigger();
    for (const auto &t : f->tracks) {
        EXPECT_EQ(t->use, 0);
        EXPECT_EQ(t->selected, 0);
    }
    EXPECT_EQ(others.count(UpdateTracks), 3);
    EXPECT_FALSE(view.table()->selectionModel()->hasSelection());
    EXPECT_EQ(m.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    view.table()->selectRow(0);
    view.showAllAction()->trigger();
    for (const auto &t : f->tracks) {
        EXPECT_EQ(t->use, 1);
        EXPECT_EQ(t->selected, 0);
    }
    EXPECT_EQ(m.index(2, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    doc.RemoveView(&others);
}

// The track lines follow the calibration: positions come from the worker, unused
// tracks are not drawn, selected ones are red.
TEST_F(TrackLines, DrawnWhereTheCalibrationPutsThem)
{
    auto file = lineAcross(600, 200, 1400);
    doc.AppendTrackFile(file);
    CVelmImageView view(doc);
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy ready(&view, &CVelmImageView::positionsReady);
    displaySettings().showTracks = 1;
    view.OnViewOptionsChanged();
    ASSERT_TRUE(waitUntil([&] { return ready.count() > 0; }));
    ASSERT_TRUE(file->tracks[0]->points.front().positionValid);
    EXPECT_NEAR(file->tracks[0]->points.front().x, 200, 0.01);
    EXPECT_NEAR(file->tracks[0]->points.front().y, 600, 0.01);

    const auto colourAt = [&](QPoint client) {
        return view.renderArea(QRect(QPoint(0, 0), view.viewport()->size())).pixelColor(client);
    };
    const QPoint onLine = view.clientFromStored({800, 600});
    const QPoint offLine = view.clientFromStored({800, 700});
    QColor c = colourAt(onLine);
    EXPECT_GT(c.blue(), 200);
    EXPECT_LT(c.red(), 120);
    EXPECT_EQ(colourAt(offLine), QColor(Qt::white));

    file->tracks[0]->selected = 1;
    c = colourAt(onLine);
    EXPECT_GT(c.red(), 200);
    EXPECT_LT(c.blue(), 60);

    file->tracks[0]->use = 0;
    EXPECT_EQ(colourAt(onLine), QColor(Qt::white));
    file->tracks[0]->use = 1;
    file->tracks[0]->selected = 0;

    // Another calibration moves the line: the worker computes the new positions.
    ready.clear();
    for (size_t i = 0; i < doc.points().size(); ++i)
        doc.points().edit(i).y -= 100;
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews(nullptr, UpdatePointsBulk);
    ASSERT_TRUE(waitUntil([&] { return ready.count() > 0; }));
    EXPECT_NEAR(file->tracks[0]->points.front().y, 500, 0.01);
    EXPECT_EQ(colourAt(onLine), QColor(Qt::white));
    EXPECT_GT(colourAt(view.clientFromStored({800, 500})).blue(), 200);

    // Tracks off: nothing drawn.
    displaySettings().showTracks = 0;
    EXPECT_EQ(colourAt(view.clientFromStored({800, 500})), QColor(Qt::white));
}

TEST(TracksCommand, AsksForFilesWhenTheMapHasNone)
{
    MainWindow w;
    ASSERT_TRUE(w.openMap());
    CVelmFrame &frame = w.frame;
    const QString track = w.dir.filePath("walk.gpx");
    {
        QFile f(track);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<gpx><trk><trkseg><trkpt lat=\"46.495\" lon=\"7.21\"><time>2026-03-01T10:00:00Z</time></trkpt>"
                "</trkseg></trk></gpx>");
    }
    EXPECT_TRUE(frame.action(cmd::Tracks)->isEnabled());

    // Cancelling the file choice turns the tracks off again.
    int asked = 0;
    frame.chooseTrackFiles = [&] {
        ++asked;
        return QStringList();
    };
    QSignalSpy broadcast(&frame, &CVelmFrame::viewOptionsChanged);
    ASSERT_TRUE(frame.runCommand(cmd::Tracks));
    ASSERT_TRUE(waitUntil([&] { return broadcast.count() > 0; }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(displaySettings().showTracks, 0);
    EXPECT_TRUE(frame.tracksPane()->isHidden());

    // A chosen file is added and shown.
    frame.chooseTrackFiles = [&] {
        ++asked;
        return QStringList{track};
    };
    broadcast.clear();
    ASSERT_TRUE(frame.runCommand(cmd::Tracks));
    ASSERT_TRUE(waitUntil([&] { return broadcast.count() > 0; }));
    EXPECT_EQ(displaySettings().showTracks, 1);
    EXPECT_TRUE(frame.action(cmd::Tracks)->isChecked());
    ASSERT_EQ(frame.document().trackFiles(), std::vector<std::string>{track.toStdString()});
    EXPECT_EQ(frame.tracksView()->shownModel()->rowCount(), 1);

    // Off at once; on again does not ask, the map has its tracks.
    broadcast.clear();
    ASSERT_TRUE(frame.runCommand(cmd::Tracks));
    EXPECT_EQ(broadcast.count(), 1);
    EXPECT_EQ(displaySettings().showTracks, 0);
    ASSERT_TRUE(frame.runCommand(cmd::Tracks));
    ASSERT_TRUE(waitUntil([&] { return broadcast.count() > 1; }));
    EXPECT_EQ(asked, 2);

    // A track file opened like a document joins the map; the same one again is refused.
    const QString kml = w.dir.filePath("line.kml");
    {
        QFile f(kml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<kml><Placemark><LineString><coordinates>7.21,46.495 7.215,46.496</coordinates></LineString>"
                "</Placemark></kml>");
    }
    EXPECT_TRUE(frame.OpenDocumentFile(kml));
    EXPECT_FALSE(frame.OpenDocumentFile(kml));
    EXPECT_EQ(w.prompt.warnings.back(), "File " + kml.toStdString() + " already added");
    EXPECT_EQ(frame.document().trackFiles().size(), 2u);
    EXPECT_EQ(frame.tracksView()->shownModel()->rowCount(), 2);
    displaySettings() = DisplaySettings{};
}

// Without a map a track file has nothing to be drawn over: opening one says so, by
// name or by dropping it on the window.
TEST(TracksCommand, ATrackFileWithoutAMapAsksForAMapFirst)
{
    MainWindow w;
    const std::string message = "Open a map first: tracks are drawn over a map's picture.";
    for (const char *name : {"walk.gpx", "line.KML", "pack.kmz"}) {
        SCOPED_TRACE(name);
        const QString path = w.dir.filePath(name);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<gpx/>");
        }
        w.prompt.warnings.clear();
        EXPECT_FALSE(w.frame.OpenDocumentFile(path));
        EXPECT_EQ(w.prompt.warnings, std::vector<std::string>{message});
    }
    // Dropped: the window takes the drag, then the drop.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(w.dir.filePath("walk.gpx"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w.frame, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    w.prompt.warnings.clear();
    QCoreApplication::sendEvent(&w.frame, &drop);
    EXPECT_EQ(w.prompt.warnings, std::vector<std::string>{message});
    EXPECT_FALSE(w.frame.document().hasContent());
    EXPECT_TRUE(w.frame.document().trackFiles().empty());
}

namespace {

// Positions of a view's own worker have arrived.
bool positionsOf(CVelmImageView &view)
{
    QSignalSpy ready(&view, &CVelmImageView::positionsReady);
    view.OnViewOptionsChanged();
    return waitUntil([&] { return ready.count() > 0; });
}

QImage wholeView(CVelmImageView &view)
{
    return view.renderArea(QRect(QPoint(0, 0), view.viewport()->size()));
}

Waypoint &addWaypoint(TrackFile &file, const std::string &name, PicturePoint at)
{
    auto w = std::make_unique<Waypoint>();
    const GeoPoint g = linearGeo(at.x, at.y);
    w->latitude = g.lat;
    w->longitude = g.lon;
    w->name = name;
    w->description = name + " description";
    file.waypoints.push_back(std::move(w));
    return *file.waypoints.back();
}

} // namespace

// The lines are kept in tiles between repaints: after panning, the view shows exactly
// what a view that never panned shows at that place.
TEST_F(TrackLines, AfterPanningTheViewShowsWhatAFreshViewShows)
{
    displaySettings().showTracks = 1;
    auto file = makeFile("/tracks/wave.gpx");
    Track &wave = addTrack(*file, "Wave", 1, {0, true}, {0, true});
    for (double x = 40; x < 1560; x += 1.5) {
        const GeoPoint g = linearGeo(x, 600 + 450 * std::sin(x / 90));
        TrackPoint p;
        p.latitude = g.lat;
        p.longitude = g.lon;
        wave.points.push_back(p);
    }
    addTrack(*file, "Selected", 1, {0, true}, {0, true}).points = wave.points;
    for (TrackPoint &p : file->tracks[1]->points)
        p.latitude -= 40e-5; // 40 pixels lower
    file->tracks[1]->selected = 1;
    doc.AppendTrackFile(file);

    const auto shownAt = [&](CVelmImageView &view, QPoint scroll) {
        view.horizontalScrollBar()->setValue(scroll.x());
        view.verticalScrollBar()->setValue(scroll.y());
        return wholeView(view);
    };
    CVelmImageView panned(doc);
    panned.resize(800, 600);
    ASSERT_TRUE(positionsOf(panned));
    panned.OnActualSize();
    shownAt(panned, {0, 0});
    shownAt(panned, {120, 75});
    const QImage afterPanning = shownAt(panned, {333, 251});

    CVelmImageView fresh(doc);
    fresh.resize(800, 600);
    ASSERT_TRUE(positionsOf(fresh));
    fresh.OnActualSize();
    const QImage direct = shownAt(fresh, {333, 251});
    EXPECT_TRUE(afterPanning == direct);
    // Something of both lines is in the picture.
    bool blue = false, red = false;
    for (int y = 0; y < direct.height(); ++y)
        for (int x = 0; x < direct.width(); ++x) {
            const QColor c = direct.pixelColor(x, y);
            blue = blue || (c.blue() > 200 && c.red() < 100);
            red = red || (c.red() > 200 && c.blue() < 60 && c.green() < 60);
        }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(red);
}

// A segment with an end off the picture is drawn up to the picture's edge and beyond,
// as far as the window shows.
TEST_F(TrackLines, SegmentsLeavingThePictureRunOnToItsEdge)
{
    auto file = makeFile("/tracks/sparse.gpx");
    const auto addLine = [&](std::vector<PicturePoint> points) {
        Track &t = addTrack(*file, "Sparse", 1, {0, true}, {0, true});
        for (const PicturePoint &at : points) {
            const GeoPoint g = linearGeo(at.x, at.y);
            TrackPoint p;
            p.latitude = g.lat;
            p.longitude = g.lon;
            t.points.push_back(p);
        }
    };
    addLine({{800, 600}, {2400, 600}});   // one end on the picture
    addLine({{-800, 300}, {2400, 300}});  // both ends off it, the line across it
    addLine({{-800, 900}, {-100, 1000}}); // wholly beside it
    doc.AppendTrackFile(file);
    displaySettings().showTracks = 1;
    CVelmImageView view(doc);
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(positionsOf(view));
    const QImage image = wholeView(view);
    const auto blueAt = [&](PicturePoint stored) {
        const QColor c = image.pixelColor(view.clientFromStored(stored));
        return c.blue() > 200 && c.red() < 120;
    };
    EXPECT_TRUE(blueAt({1200, 600}));
    EXPECT_TRUE(blueAt({1596, 600})); // at the edge
    EXPECT_TRUE(blueAt({4, 300}));
    EXPECT_TRUE(blueAt({800, 300}));
    EXPECT_TRUE(blueAt({1596, 300}));
    EXPECT_FALSE(blueAt({800, 450}));
    EXPECT_FALSE(blueAt({4, 960}));
}

// A waypoint is chosen by a click on its pin; its balloon stays until a click that does
// not move lands beside every pin.
TEST_F(Waypoints, AClickOnAPinShowsItsBalloonAndTheCursorIsAnArrowOverIt)
{
    displaySettings().showTracks = 1;
    auto first = makeFile("/tracks/a.gpx");
    auto second = makeFile("/tracks/b.gpx");
    const Waypoint &hut = addWaypoint(*first, "Hut", {1000, 800});
    const Waypoint &top = addWaypoint(*first, "Top", {600, 500});
    addWaypoint(*second, "Hut again", {1000, 800}); // under the first one's pin
    doc.AppendTrackFile(first);
    doc.AppendTrackFile(second);
    CVelmImageView view(doc);
    view.resize(800, 600); // fitted at half size
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const double s = view.logicalDpiX() / 96.0;
    const QPoint foot = view.clientFromStored({1000, 800});

    // Ten pixels either side of the foot, up the pin's 32 pixels.
    struct Case {
        QPointF offset;
        const Waypoint *hit;
    } cases[] = {
        {{0, 0}, &hut},       {{-10, 0}, &hut},     {{10, -32}, &hut},  {{0, -16}, &hut},
        {{11, 0}, nullptr},   {{-11, -5}, nullptr}, {{0, -33}, nullptr}, {{0, 1}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset.x());
        SCOPED_TRACE(c.offset.y());
        EXPECT_EQ(view.hitTestWaypoint(foot + (c.offset * s).toPoint()), c.hit);
    }

    // Hovering changes only the cursor.
    const QPoint onPin = foot - QPoint(0, int(16 * s));
    sendMouse(view.viewport(), QEvent::MouseMove, onPin, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(view.hoveredWaypoint(), nullptr);
    sendMouse(view.viewport(), QEvent::MouseMove, foot + QPoint(100, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::CrossCursor);

    // The balloon goes above the pin in the tooltip colour.
    const QColor tip = view.palette().color(QPalette::ToolTipBase);
    ASSERT_NE(tip, QColor(Qt::white));
    const auto balloonPixels = [&] {
        const QImage image = wholeView(view);
        int n = 0;
        const QRect above(foot.x() - 150, foot.y() - int(200 * s), 300, int(160 * s));
        for (int y = above.top(); y <= above.bottom(); ++y)
            for (int x = above.left(); x <= above.right(); ++x)
                n += image.rect().contains(x, y) && image.pixelColor(x, y) == tip;
        return n;
    };
    EXPECT_EQ(balloonPixels(), 0);
    click(view.viewport(), onPin);
    EXPECT_EQ(view.hoveredWaypoint(), &hut);
    EXPECT_GT(balloonPixels(), 500);

    // A drag of 12 pixels or more keeps it; a click beside clears it.
    press(view.viewport(), foot + QPoint(200, 50));
    release(view.viewport(), foot + QPoint(212, 50));
    EXPECT_EQ(view.hoveredWaypoint(), &hut);
    click(view.viewport(), view.clientFromStored({600, 500}) - QPoint(0, 5));
    EXPECT_EQ(view.hoveredWaypoint(), &top);
    click(view.viewport(), foot + QPoint(200, 50));
    EXPECT_EQ(view.hoveredWaypoint(), nullptr);
    EXPECT_EQ(balloonPixels(), 0);

    // With the tracks hidden there is nothing to hit.
    displaySettings().showTracks = 0;
    EXPECT_EQ(view.hitTestWaypoint(onPin), nullptr);
    click(view.viewport(), onPin);
    EXPECT_EQ(view.hoveredWaypoint(), nullptr);
}
