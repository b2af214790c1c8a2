/*
 * Tests how a picture is laid out and drawn and how the map view answers the mouse, from plain
 * layout arithmetic up to the main window. The arithmetic covers turned orientations, fitting a
 * picture into a window, zoom steps and which reduced copy a drawing is made from. The view tests
 * build a map, show a view and drive it with synthetic mouse and wheel events, then check zoom,
 * points, selection, undo steps, the notes sent to a second recording view and rendered pixel
 * colours. Pane tests check the toolbar buttons; the last tests check status text in the main
 * window and user marks read from a log.
 */
#include "model/VelmDoc.h"
#include "model/VelmPicture.h"
#include "overlays/elevation/ContourSet.h"
#include "overlays/elevation/ElevationGrid.h"
#include "platform/DisplaySettings.h"
#include "shell/PictureGeometry.h"
#include "shell/ScaledPictureCache.h"
#include "shell/VelmImagePane.h"
#include "shell/VelmImageView.h"
#include "shell/VelmFrame.h"
#include "shell/VelmHtmlView2.h"
#include "shell/EventWait.h"
#include "shell/PictureFixtures.h"
#include "shell/UserMarkButtons.h"
#include "platform/AppSettings.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QtTest/QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <functional>
#include <memory>

using namespace velm;
using namespace velm::testing;

namespace {

// ---------------------------------------------------------------- layout arithmetic

TEST(PictureGeometry, TurnsOnlyTheThreeTurnedOrientations)
{
    // Orientations 6 and 8 swap the displayed width and height, 3 keeps them, and 2 is shown as
    // stored.
    const PictureGeometry upright{4000, 3000, 1}, half{4000, 3000, 3}, right{4000, 3000, 6}, left{4000, 3000, 8},
        mirrored{4000, 3000, 2};
    EXPECT_EQ(right.displayedSize(), QSize(3000, 4000));
    EXPECT_EQ(left.displayedSize(), QSize(3000, 4000));
    EXPECT_EQ(half.displayedSize(), QSize(4000, 3000));
    // The shown top-left corner of each.
    const auto topLeft = [](const PictureGeometry &g) { return g.storedFromDisplayed(0, 0); };
    EXPECT_DOUBLE_EQ(topLeft(right).x, 0);
    EXPECT_DOUBLE_EQ(topLeft(right).y, 3000);
    EXPECT_DOUBLE_EQ(topLeft(left).x, 4000);
    EXPECT_DOUBLE_EQ(topLeft(left).y, 0);
    EXPECT_DOUBLE_EQ(topLeft(half).x, 4000);
    EXPECT_DOUBLE_EQ(topLeft(half).y, 3000);
    EXPECT_DOUBLE_EQ(topLeft(mirrored).x, 0); // shown as stored
    // Drawing inverts reading for every orientation.
    for (const PictureGeometry &g : {upright, half, right, left}) {
        const PicturePoint stored = g.storedFromDisplayed(123.5, 456.25);
        const PicturePoint back = g.displayedFromStored(stored.x, stored.y);
        EXPECT_DOUBLE_EQ(back.x, 123.5) << g.orientation;
        EXPECT_DOUBLE_EQ(back.y, 456.25) << g.orientation;
    }
}

TEST(PictureGeometry, FittingNeverEnlargesAndRoundsReducedSidesToEven)
{
    // Both sides shrink by one factor: 4000 × 3000 into 800 × 600 is a fifth; 3000 × 4000 is
    // limited by height to 0.15, giving 450 × 600; 1001 × 501 is limited by width, its height of
    // 250.25 becoming 250.
    EXPECT_EQ(fittedSize({4000, 3000}, {800, 600}), QSize(800, 600));
    EXPECT_EQ(fittedSize({3000, 4000}, {800, 600}), QSize(450, 600));
    EXPECT_EQ(fittedSize({1001, 501}, {500, 600}), QSize(500, 250));
    // Too high first, then still too wide.
    EXPECT_EQ(fittedSize({2000, 1000}, {300, 600}), QSize(300, 150));
    // A picture that already fits keeps its odd sides.
    EXPECT_EQ(fittedSize({201, 101}, {800, 600}), QSize(201, 101));
}

TEST(PictureGeometry, ZoomStepsAndReducedCopies)
{
    // The steps are single-precision values, so results are compared with the float widened to
    // double.
    EXPECT_DOUBLE_EQ(nextZoomIn(0.3, 0), double(0.333f));
    EXPECT_DOUBLE_EQ(nextZoomIn(1.0, 0), 2.0);
    // 4.0 is the top step and stays.
    EXPECT_DOUBLE_EQ(nextZoomIn(4.0, 0), 4.0);
    // The second argument is the orientation; with 8 the steps stop at 1.0, so 1.0 stays.
    EXPECT_DOUBLE_EQ(nextZoomIn(0.5, 6), double(0.667f));
    EXPECT_DOUBLE_EQ(nextZoomIn(1.0, 8), 1.0);
    EXPECT_DOUBLE_EQ(nextZoomStepOut(1.0), double(0.667f));
    // 0.083 is the smallest step, so stepping out stays there.
    EXPECT_DOUBLE_EQ(nextZoomStepOut(double(0.083f)), double(0.083f));
    // The smallest copy still at least half as wide as wanted … limited to the list.
    EXPECT_EQ(ScaledPictureCache::reducedCopyIndex(4000, 8000, 4), 0);
    EXPECT_EQ(ScaledPictureCache::reducedCopyIndex(3999, 8000, 4), 1);
    EXPECT_EQ(ScaledPictureCache::reducedCopyIndex(1000, 8000, 4), 2);
    EXPECT_EQ(ScaledPictureCache::reducedCopyIndex(100, 8000, 4), 3);
    EXPECT_EQ(ScaledPictureCache::reducedCopyIndex(100, 8000, 1), 0);
}

// A picture with reduced copies beside it is drawn from the smallest copy that is
// still at least half as wide as the drawing; each file has its own colour, so the
// drawn colour tells which file was read.
TEST(PictureGeometry, SmallDrawingsAreMadeFromTheReducedCopies)
{
    QTemporaryDir dir;
    const QString base = dir.filePath("alps.geomap");
    // The full picture is red 800 × 600; copy 1 is blue 400 × 300 and copy 2 green 200 × 150,
    // named by suffix beside it.
    ASSERT_FALSE(writePng(base + ".jpg", 800, 600, Qt::red).isEmpty());
    for (const auto &[n, colour] : {std::pair{1, QColor(Qt::blue)}, std::pair{2, QColor(Qt::green)}}) {
        QImage copy(800 >> n, 600 >> n, QImage::Format_RGB32);
        copy.fill(colour);
        ASSERT_TRUE(copy.save(base + QString(".%1.jpg").arg(n), "JPG", 90));
    }
    VelmPicture picture;
    ASSERT_TRUE(picture.load(base + ".jpg"));
    // The count includes the full picture.
    ASSERT_EQ(picture.reducedCopies().size(), 3);
    struct Case {
        QSize size;
        const char *file;
    } cases[] = {{{400, 300}, "picture"}, {{399, 299}, "copy 1"}, {{200, 150}, "copy 1"},
                 {{199, 149}, "copy 2"}, {{60, 45}, "copy 2"}, {{600, 450}, "picture"}};
    // Traced on an 800-wide picture: 400 keeps the picture, 399 and 200 take copy 1 (400 wide),
    // and 199 and 60 take copy 2 (200 wide), the smallest there is.
    for (const Case &c : cases) {
        // A fresh cache per case, so one case's scaled copy is not reused by the next.
        ScaledPictureCache cache;
        QImage drawn(c.size, QImage::Format_RGB32);
        drawn.fill(Qt::black);
        QPainter painter(&drawn);
        cache.draw(painter, picture, drawn.rect(), drawn.rect(), false, 100);
        painter.end();
        const QColor centre = drawn.pixelColor(c.size.width() / 2, c.size.height() / 2);
        // The centre's dominant colour names the file read; "?" fails the comparison.
        const char *seen = centre.red() > 200 ? "picture" : centre.blue() > 200 ? "copy 1" : centre.green() > 200 ? "copy 2" : "?";
        EXPECT_STREQ(seen, c.file) << c.size.width();
    }
}

// ---------------------------------------------------------------- the view

class ImageView : public ::testing::Test {
protected:
    // Display settings are global, so each test starts and ends with the defaults.
    void SetUp() override { displaySettings() = DisplaySettings{}; }
    void TearDown() override { displaySettings() = DisplaySettings{}; }

    // Always the same file name, so each call overwrites the previous picture.
    QString png(int w, int h, QColor colour = Qt::white) { return writePng(dir.filePath("p.png"), w, h, colour); }

    // A map of a 1600 × 1200 picture with points at (400, 400), (1200, 400) and
    // (800, 900); fitted into 800 × 600 it is shown at half size from (0, 0).
    void openStandardMap(QColor colour = Qt::white)
    {
        // 1600 × 1200 into 800 × 600 is exactly half, so while the view fits, client positions are
        // half the stored ones.
        ASSERT_TRUE(openMap(doc, png(1600, 1200, colour), {{400, 400}, {1200, 400}, {800, 900}}));
    }

    // Replaces any earlier view, waits until it is exposed so events land at its real geometry,
    // then registers others as a second view of doc whose notes the tests count.
    CVelmImageView &show(QSize size = {800, 600})
    {
        view = std::make_unique<CVelmImageView>(doc);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        doc.AddView(&others);
        return *view;
    }

    QWidget *surface() { return view->viewport(); }
    // A client position inside the marker of point i.
    QPoint onMarker(size_t i) { return view->clientFromStored(doc.points()[i].picture()) - QPoint(0, 10); }
    // Selected indices in ascending order.
    std::vector<int> selected() const
    {
        std::vector<int> s;
        for (size_t i = 0; i < doc.points().size(); ++i)
            if (doc.points()[i].selected)
                s.push_back(int(i));
        return s;
    }
    // Only the vertical angle delta is set, 120 being one standard wheel notch in Qt; sendEvent
    // delivers it synchronously, so the zoom can be checked on the next line.
    void wheel(QPoint at, int delta, Qt::KeyboardModifiers modifiers)
    {
        QWheelEvent event(QPointF(at), QPointF(surface()->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(surface(), &event);
    }
    // Renders the whole viewport into an image and reads one pixel, so colours come from what the
    // view draws.
    QColor pixel(QPoint client)
    {
        const QImage image = view->renderArea(QRect(QPoint(0, 0), surface()->size()));
        return image.pixelColor(client);
    }

    QTemporaryDir dir;
    CVelmDoc doc;
    // Also passed as the sender in doc.UpdateAllViews calls below, the way another view would send
    // its notes to the view under test.
    RecordingView others;
    std::unique_ptr<CVelmImageView> view;
};

TEST_F(ImageView, FitModeNeverEnlarges)
{
    // 400 × 300 in an 800 × 600 window fits without scaling.
    ASSERT_TRUE(openMap(doc, png(400, 300), {}));
    CVelmImageView &v = show();
    // zoom() is 0 in fit mode; effectiveScale gives the scale actually shown.
    EXPECT_EQ(v.zoom(), 0);
    EXPECT_DOUBLE_EQ(v.effectiveScale(), 1.0);
    EXPECT_EQ(v.pictureRect(), QRect(200, 150, 400, 300)); // centred
    // Actual size and fit both equal what is shown already, and there is no smaller step to go to.
    EXPECT_FALSE(v.CanActualSize());
    EXPECT_FALSE(v.CanFitToWindow());
    EXPECT_FALSE(v.CanZoomOut());
    EXPECT_TRUE(v.CanZoomIn());
}

TEST_F(ImageView, ZoomWalksTheStepsAndFallsBackToFit)
{
    openStandardMap();
    CVelmImageView &v = show();
    // Fit shows the standard map at half size, so zooming in starts at the next step, 0.667.
    EXPECT_DOUBLE_EQ(v.effectiveScale(), 0.5);
    for (double step : {double(0.667f), 1.0, 2.0, 3.0, 4.0}) {
        ASSERT_TRUE(v.CanZoomIn());
        v.OnZoomIn();
        EXPECT_DOUBLE_EQ(v.zoom(), step);
    }
    EXPECT_FALSE(v.CanZoomIn());
    EXPECT_TRUE(v.CanFitToWindow());
    // Back to fit; one step in then gives 0.667 again.
    v.OnFitToWindow();
    v.OnZoomIn();
    ASSERT_DOUBLE_EQ(v.zoom(), double(0.667f));
    // The next step out (0.5) shows the whole picture: fit mode instead.
    ASSERT_TRUE(v.CanZoomOut());
    // Out from 0.667 would give 0.5, the fit scale itself, so the view switches to fit mode
    // instead.
    v.OnZoomOut();
    EXPECT_EQ(v.zoom(), 0);

    // Once the whole picture is visible at the current zoom there is nothing to reduce.
    v.OnZoomIn();
    // At 0.667 the picture is about 1067 × 800; this size shows all of it. The new size takes
    // effect through the event loop, hence the wait below.
    v.resize(1100, 820);
    // The whole picture fits once the view has taken its new size.
    EXPECT_TRUE(waitUntil([&v] { return !v.CanZoomOut(); }, 10000));
    EXPECT_DOUBLE_EQ(v.zoom(), double(0.667f));
}

TEST_F(ImageView, ZoomLimits)
{
    // 3 × 9000 is still below 32000 pixels, 4 × 9000 is not.
    ASSERT_TRUE(openMap(doc, png(9000, 300), {}));
    CVelmImageView &v = show();
    // Steps in while allowed; the loop ends on the last allowed step.
    while (v.CanZoomIn())
        v.OnZoomIn();
    EXPECT_DOUBLE_EQ(v.zoom(), 3.0);

    // At the smallest step a picture still wider than the window cannot get smaller.
    CVelmDoc wide;
    // 12000 wide in 800 pixels fits at about 0.067, below the smallest step.
    ASSERT_TRUE(openMap(wide, writePng(dir.filePath("wide.png"), 12000, 300), {}));
    CVelmImageView w(wide);
    w.resize(800, 600);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_LT(w.effectiveScale(), double(0.083f));
    // Zooming in from fit goes to the smallest step, 0.083, at which the picture is still wider
    // than the viewport.
    w.OnZoomIn();
    EXPECT_DOUBLE_EQ(w.zoom(), double(0.083f));
    EXPECT_GT(w.pictureRect().width(), w.viewport()->width());
    EXPECT_FALSE(w.CanZoomOut());
}

TEST_F(ImageView, TurnedPictureIsShownTurnedAndZoomsAtMostToActualSize)
{
    QImage stored(4000, 3000, QImage::Format_RGB32);
    stored.fill(Qt::white);
    const QString path = dir.filePath("turned.jpg");
    ASSERT_TRUE(writeJpeg(path, stored, 6));
    ASSERT_TRUE(openMap(doc, path, {{1000, 1000}, {3000, 2000}}));
    CVelmImageView &v = show();
    // Stored 4000 × 3000 with orientation 6 is shown 3000 × 4000, fitted to 450 × 600 as
    // fittedSize gives.
    EXPECT_EQ(v.pictureRect().size(), QSize(450, 600));

    // Ctrl+click on the shown top-left corner makes a point there: stored (0, H).
    press(surface(), v.pictureRect().topLeft() - v.scrollPosition(), Qt::ControlModifier);
    release(surface(), v.pictureRect().topLeft() - v.scrollPosition(), Qt::ControlModifier);
    // The click positions are pictureRect's corner minus the scroll position, its client position;
    // the new point is kept in stored coordinates, where orientation 6 puts the shown top-left at
    // (0, 3000).
    ASSERT_EQ(doc.points().size(), 3u);
    EXPECT_DOUBLE_EQ(doc.points()[2].x, 0);
    EXPECT_DOUBLE_EQ(doc.points()[2].y, 3000);

    // For a turned picture the zoom steps stop at actual size.
    while (v.CanZoomIn())
        v.OnZoomIn();
    EXPECT_DOUBLE_EQ(v.zoom(), 1.0);
    EXPECT_FALSE(v.CanActualSize());
}

TEST_F(ImageView, TurnedPictureIsDrawnTurned)
{
    // Stored top-left quarter red: shown turned clockwise it is the top-right quarter.
    QImage stored(400, 300, QImage::Format_RGB32);
    // White, with the stored top-left 200 × 150 painted red by the loops.
    stored.fill(Qt::white);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            stored.setPixelColor(x, y, Qt::red);
    const QString path = dir.filePath("quarter.jpg");
    ASSERT_TRUE(writeJpeg(path, stored, 6));
    ASSERT_TRUE(openMap(doc, path, {}));
    CVelmImageView &v = show();
    const QRect shown = v.pictureRect();
    // Stored 400 × 300 is shown turned as 300 × 400 and fits without reduction.
    ASSERT_EQ(shown.size(), QSize(300, 400));
    // Samples 20 pixels inside each corner; green separates the white shown top-left from red.
    const QColor topRight = pixel(shown.topRight() + QPoint(-20, 20));
    const QColor topLeft = pixel(shown.topLeft() + QPoint(20, 20));
    EXPECT_GT(topRight.red(), 200);
    EXPECT_LT(topRight.green(), 60);
    EXPECT_GT(topLeft.green(), 200);
}

TEST_F(ImageView, WheelAndDoubleClickZoomAboutTheMouse)
{
    openStandardMap();
    CVelmImageView &v = show();
    v.OnActualSize();
    ASSERT_DOUBLE_EQ(v.zoom(), 1.0);
    // At actual size, the stored point under the mouse is kept to compare after zooming.
    const QPoint mouse(200, 150);
    const PicturePoint before = v.storedFromClient(mouse);

    wheel(mouse, 120, Qt::ControlModifier); // away from the user: in
    EXPECT_DOUBLE_EQ(v.zoom(), 2.0);
    const PicturePoint after = v.storedFromClient(mouse);
    // The same stored point stays under the mouse, within one stored pixel.
    EXPECT_NEAR(after.x, before.x, 1.0);
    EXPECT_NEAR(after.y, before.y, 1.0);

    wheel(mouse, -120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(v.zoom(), 1.0);
    // Without Ctrl the wheel only scrolls.
    wheel(mouse, -120, Qt::NoModifier); // scrolls, no zoom
    EXPECT_DOUBLE_EQ(v.zoom(), 1.0);

    // A left double-click steps in and a right double-click steps out.
    sendMouse(surface(), QEvent::MouseButtonDblClick, mouse, Qt::LeftButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(v.zoom(), 2.0);
    sendMouse(surface(), QEvent::MouseButtonDblClick, mouse, Qt::RightButton, Qt::RightButton);
    EXPECT_DOUBLE_EQ(v.zoom(), 1.0);
}

TEST_F(ImageView, DragIsOneUndoStepAndMovesOnlyThePosition)
{
    openStandardMap();
    show();
    // The undo count before the drag.
    const size_t steps = doc.undoStack().undoCount();
    const TiePoint original = doc.points()[0];
    const QPoint start = onMarker(0);

    // Press on the marker, two held moves, then release: one drag.
    press(surface(), start);
    moveHeld(surface(), start + QPoint(15, 10));
    moveHeld(surface(), start + QPoint(30, 20));
    release(surface(), start + QPoint(30, 20));

    // The whole drag is one undo step, labelled with the point's number counted from 1.
    EXPECT_EQ(doc.undoStack().undoCount(), steps + 1);
    EXPECT_EQ(doc.undoStack().undoLabel(), "Drag point 1");
    const TiePoint &moved = doc.points()[0];
    EXPECT_DOUBLE_EQ(moved.x, original.x + 60); // 30 screen pixels at half size
    EXPECT_DOUBLE_EQ(moved.y, original.y + 40);
    // Only the picture position changes; the geographic position stays.
    EXPECT_EQ(moved.lat, original.lat);
    EXPECT_EQ(moved.lon, original.lon);
    // The other views followed the point while it moved, then heard of the selection.
    ASSERT_EQ(others.count(UpdateDragging), 2);
    // One dragging note per held move, the second carrying the final position; release then sends
    // one selection note.
    EXPECT_DOUBLE_EQ(others.notes[1].point.x, moved.x);
    EXPECT_EQ(others.count(UpdateSelection), 1);
    EXPECT_EQ(selected(), std::vector<int>{0});

    // Undo brings the old position back.
    doc.OnEditUndo();
    EXPECT_DOUBLE_EQ(doc.points()[0].x, original.x);
}

// A click on a marker only selects it.
TEST_F(ImageView, ClickWithoutMovementRecordsNothing)
{
    openStandardMap();
    show();
    const size_t steps = doc.undoStack().undoCount();
    click(surface(), onMarker(1));
    EXPECT_EQ(doc.undoStack().undoCount(), steps);
    EXPECT_EQ(others.count(UpdateDragging), 0);
    EXPECT_DOUBLE_EQ(doc.points()[1].x, 1200);
    EXPECT_EQ(selected(), std::vector<int>{1});
}

TEST_F(ImageView, ShiftClickExtendsAndInvertsTheSelection)
{
    openStandardMap();
    show();
    click(surface(), onMarker(0));
    // Shift+click adds point 2 to the selection; on an already selected point it removes that
    // point.
    click(surface(), onMarker(2), Qt::ShiftModifier);
    EXPECT_EQ(selected(), (std::vector<int>{0, 2}));
    click(surface(), onMarker(0), Qt::ShiftModifier);
    EXPECT_EQ(selected(), std::vector<int>{2});
    // A plain click replaces the selection.
    click(surface(), onMarker(1));
    EXPECT_EQ(selected(), std::vector<int>{1});
}

TEST_F(ImageView, SelectedOnlyFilterKeepsTheSelection)
{
    openStandardMap();
    show();
    doc.points().setSelected(0, true);
    doc.points().setSelected(1, true);
    // Filter 1 shows only selected points; OnViewOptionsChanged makes the view read the settings
    // again.
    displaySettings().pointFilter = 1;
    view->OnViewOptionsChanged();
    click(surface(), onMarker(0));
    // Here a plain click on a shown, selected point keeps the whole selection.
    EXPECT_EQ(selected(), (std::vector<int>{0, 1}));
    // An unselected point is not shown, so it cannot be hit.
    EXPECT_EQ(view->hitTestPoint(onMarker(2)), -1);
    click(surface(), onMarker(0), Qt::ShiftModifier);
    // Shift+click still removes point 0.
    EXPECT_EQ(selected(), std::vector<int>{1});
}

TEST_F(ImageView, CtrlClickAddsACalibratedPoint)
{
    openStandardMap();
    show();
    click(surface(), onMarker(0)); // something selected before
    // Client (500, 300) at half size is stored (1000, 600).
    click(surface(), QPoint(500, 300), Qt::ControlModifier);
    ASSERT_EQ(doc.points().size(), 4u);
    const TiePoint &added = doc.points()[3];
    EXPECT_DOUBLE_EQ(added.x, 1000);
    EXPECT_DOUBLE_EQ(added.y, 600);
    // The test expects the map's calibration from these three points to agree with the fixtures'
    // linear mapping.
    const GeoPoint expected = linearGeo(1000, 600);
    EXPECT_NEAR(added.lat, expected.lat, 1e-7);
    EXPECT_NEAR(added.lon, expected.lon, 1e-7);
    EXPECT_EQ(selected(), std::vector<int>{3});
    EXPECT_EQ(doc.undoStack().undoLabel(), "Add point");
    ASSERT_EQ(others.count(UpdatePointCreated), 1);
    // The creation note carries the new point's stored position.
    const auto created = std::find_if(others.notes.begin(), others.notes.end(),
                                      [](const RecordingView::Note &n) { return n.code == UpdatePointCreated; });
    EXPECT_DOUBLE_EQ(created->point.x, 1000);
    // Then the residuals recomputed with the point in place.
    EXPECT_EQ(others.notes.back().code, UpdateWeights);

    // A view that refuses new points makes none.
    view->setPointCreationAllowed(false);
    // With creation refused, the Ctrl+click adds nothing.
    click(surface(), QPoint(100, 500), Qt::ControlModifier);
    EXPECT_EQ(doc.points().size(), 4u);
}

TEST_F(ImageView, PressingBesidePointsPansWithoutAnUndoStep)
{
    openStandardMap();
    CVelmImageView &v = show();
    // At actual size the picture is larger than the window, so it can be panned.
    v.OnActualSize();
    const QPoint scroll = v.scrollPosition();
    const size_t steps = doc.undoStack().undoCount();
    // (700, 500) lies away from every marker, so the press grabs the picture.
    press(surface(), QPoint(700, 500));
    moveHeld(surface(), QPoint(650, 460));
    release(surface(), QPoint(650, 460));
    // The content follows the mouse: moving it 50 left and 40 up scrolls by (50, 40).
    EXPECT_EQ(v.scrollPosition(), scroll + QPoint(50, 40));
    EXPECT_EQ(doc.undoStack().undoCount(), steps);
}

TEST_F(ImageView, MouseOverThePictureIsPassedOn)
{
    openStandardMap();
    show();
    // Client (300, 250) at half size is stored (600, 500), passed on as one note.
    sendMouse(surface(), QEvent::MouseMove, QPoint(300, 250), Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(others.count(UpdateMouseFollow), 1);
    EXPECT_DOUBLE_EQ(others.notes.back().point.x, 600);
    EXPECT_DOUBLE_EQ(others.notes.back().point.y, 500);
}

TEST_F(ImageView, WebMapMouseShowsTheCrosshairAndTheStatusText)
{
    openStandardMap();
    CVelmImageView &v = show();
    std::vector<QString> texts;
    QObject::connect(&v, &CVelmImageView::messageText, [&](const QString &t) { texts.push_back(t); });
    // Format 1 is the decimal-degree format used for the expected text.
    displaySettings().coordinateFormat = 1;

    // The note carries only latitude and longitude, as the web map sends it; the view finds the
    // picture position itself.
    TiePoint mouse;
    const GeoPoint g = linearGeo(800.4, 600.4);
    mouse.lat = g.lat;
    mouse.lon = g.lon;
    doc.UpdateAllViews(&others, UpdateMouseFollow, &mouse);
    EXPECT_NEAR(v.hoverPosition().x, 800.4, 0.01);
    EXPECT_NEAR(v.hoverPosition().y, 600.4, 0.01);
    ASSERT_EQ(texts.size(), 1u);
    const CoordinateFormat f = CoordinateFormat::DecimalDegrees;
    // The stored position is shown in whole pixels, 800.4 and 600.4 becoming 800 and 600.
    EXPECT_EQ(texts[0].toStdString(),
              "(" + FormatLatitude(g.lat, f) + " " + FormatLongitude(g.lon, f) + ") -> (800 600)");
    // The crosshair's ring and bar cross 9 pixels right of the position (shown at 400, 300).
    const QColor ring = pixel(QPoint(409, 300));
    EXPECT_LT(ring.lightness(), 120);

    // A null position ends the hover: the crosshair disappears and an empty status text is sent.
    doc.UpdateAllViews(&others, UpdateMouseFollow, nullptr);
    EXPECT_EQ(v.hoverPosition().x, -1);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[1].isEmpty());
    EXPECT_GT(pixel(QPoint(409, 300)).lightness(), 200);
}

TEST_F(ImageView, PointsMadeElsewhereAndSelectionsComeIntoView)
{
    openStandardMap();
    CVelmImageView &v = show();
    v.OnActualSize(); // shows stored 400 … 1200 × 300 … 900
    TiePoint unplaced;
    // A point without a picture position is placed by AddPoint; here it lands at (800, 600), the
    // centre of both the picture and the part shown.
    const TiePoint *added = doc.AddPoint(unplaced, &others);
    ASSERT_NE(added, nullptr);
    EXPECT_DOUBLE_EQ(added->x, 800);
    EXPECT_DOUBLE_EQ(added->y, 600);

    // Point 3 (800, 900) lies outside the window at four times the size.
    v.OnZoomIn();
    // From 1.0 two steps in reach 3.0.
    v.OnZoomIn();
    ASSERT_DOUBLE_EQ(v.zoom(), 3.0);
    doc.points().setSelected(2, true);
    // The selection note makes the view scroll the selected point into the window.
    doc.UpdateAllViews(&others, UpdateSelection);
    const QPoint at = v.clientFromStored(doc.points()[2].picture());
    EXPECT_TRUE(v.viewport()->rect().contains(at)) << at.x() << "," << at.y();
}

TEST_F(ImageView, MarkersShowTheirPointsState)
{
    openStandardMap();
    // use 0 disables point 3 and point 2 is selected, while point 1 stays plain.
    doc.points().edit(2).use = 0;
    doc.points().setSelected(1, true);
    show();
    // The pin's tail, 10 pixels above the point.
    const auto tail = [&](size_t i) { return pixel(onMarker(i)); };
    const QColor enabled = tail(0), selectedColour = tail(1), disabled = tail(2);
    // Enabled pins are red, selected ones green, and disabled ones grey with equal red and blue.
    EXPECT_GT(enabled.red(), 150);
    EXPECT_LT(enabled.green(), 80);
    EXPECT_GT(selectedColour.green(), 120);
    EXPECT_LT(selectedColour.red(), 80);
    EXPECT_NEAR(disabled.red(), disabled.blue(), 10);
    EXPECT_LT(disabled.red(), 200);
}

TEST_F(ImageView, ErrorLabelsAndMeshFollowTheToggles)
{
    // A black picture, so the light label ground and blue mesh lines stand out.
    openStandardMap(Qt::black);
    CVelmImageView &v = show();
    // The spot above marker 1 where its error label appears.
    const QPoint aboveMarker = v.clientFromStored(doc.points()[0].picture()) - QPoint(0, 34 + 3);
    // Counts pure blue pixels, the mesh's colour, over the whole view.
    const auto blueLines = [&] {
        const QImage image = v.renderArea(v.viewport()->rect());
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.blue() > 100 && c.red() < 40 && c.green() < 40;
            }
        return n;
    };
    // Both toggles are off by default: dark above the marker and no mesh.
    EXPECT_LT(pixel(aboveMarker).lightness(), 30);
    EXPECT_EQ(blueLines(), 0);

    displaySettings().showErrors = 1;
    displaySettings().showMesh = 1;
    v.OnViewOptionsChanged();
    EXPECT_GT(pixel(aboveMarker).lightness(), 100); // the label's light ground
    // Well over 2000 blue pixels once the mesh between the points is drawn.
    EXPECT_GT(blueLines(), 2000);
}

TEST_F(ImageView, ContoursLabelsAndHeightFollowTheElevationToggle)
{
    openStandardMap(Qt::black); // shown at half size from (0, 0)
    CVelmImageView &v = show();
    std::vector<QString> texts;
    QObject::connect(&v, &CVelmImageView::messageText, [&](const QString &t) { texts.push_back(t); });

    // A grid of 1234 m over the whole picture.
    auto grid = std::make_unique<ElevationGrid>();
    const GeoPoint nw = linearGeo(0, 0), se = linearGeo(1600, 1200);
    // Columns and rows count 1200 samples per degree from longitude −180 and latitude −90, widened
    // by two samples each side so the grid covers the whole picture.
    grid->minCol = int(std::floor((std::min(nw.lon, se.lon) + 180) * 1200)) - 2;
    grid->maxCol = int(std::ceil((std::max(nw.lon, se.lon) + 180) * 1200)) + 2;
    grid->minRow = int(std::floor((std::min(nw.lat, se.lat) + 90) * 1200)) - 2;
    grid->maxRow = int(std::ceil((std::max(nw.lat, se.lat) + 90) * 1200)) + 2;
    // Every sample is 1234, so any hover position reads that height.
    grid->samples.assign(std::size_t(grid->width()) * grid->height(), 1234);
    doc.setElevationGrid(std::move(grid));

    ContourSet &set = doc.contourSet();
    // Each node keeps both its geographic and its stored picture position.
    const auto line = [&](int level, std::vector<PicturePoint> points) {
        auto c = std::make_unique<Contour>();
        c->level = level;
        for (const PicturePoint &p : points)
            c->nodes.push_back({linearGeo(p.x, p.y), p});
        set.contours.push_back(std::move(c));
    };
    // Stored y 600 is client y 300 at half size, inside the indexLine box (rows 295 to 305).
    line(100, {{300, 600}, {550, 600}, {800, 600}, {1050, 600}, {1300, 600}});  // index contour
    // An index contour whose middle lies 14 pixels (on screen) below the first label:
    // its label goes to its quarter point instead.
    line(200, {{300, 628}, {550, 628}, {800, 628}, {1050, 628}, {1300, 628}});
    // Stored y 900 is client y 450, inside otherLine.
    line(20, {{300, 900}, {800, 900}, {1300, 900}});                            // other level
    // The boundary's top edge at stored y 200 is client y 100, inside the top box.
    line(Contour::kBoundaryLevel, {{200, 200}, {1400, 200}, {1400, 1000}, {200, 1000}, {200, 200}});
    // Area and segment count decide the density: with 100 segments the other level is drawn, with
    // a million it is not.
    set.area = 1600.0 * 1200;
    set.segmentCount = 100;

    QImage image;
    const auto render = [&] { image = v.renderArea(v.viewport()->rect()); };
    // QRect's bottom and right are the last pixels inside, so the loops cover each box exactly.
    const auto count = [&](QRect box, const std::function<bool(const QColor &)> &match) {
        int n = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                n += match(image.pixelColor(x, y));
        return n;
    };
    // Rows of the box in which some pixel matches: the width of a horizontal line.
    const auto rows = [&](QRect box, const std::function<bool(const QColor &)> &match) {
        int n = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            n += count(QRect(box.left(), y, box.width(), 1), match) > 0;
        return n;
    };
    // The contour colour at full strength over black (alpha 0x99 of blue), or any tint of it.
    const auto blue = [](const QColor &c) { return c.blue() > 140 && c.red() < 40 && c.green() < 40; };
    const auto tinted = [](const QColor &c) { return c.blue() > 30 && c.red() < 40 && c.green() < 40; };
    const auto reddish = [](const QColor &c) { return c.red() > 40 && c.green() < 40; };
    const auto light = [](const QColor &c) { return c.lightness() > 150; };
    // Boxes in client pixels: indexLine spans x 200 to 239 and y 295 to 305; top sits on the
    // boundary's top edge.
    const QRect indexLine(200, 295, 40, 11), otherLine(200, 445, 40, 11), top(300, 95, 40, 11);
    // label surrounds the first line's middle node, stored (800, 600) shown at (400, 300);
    // quarterLabel surrounds the second line's quarter node, stored (550, 628) shown at (275,
    // 314).
    const QRect label(370, 285, 60, 25), quarterLabel(255, 300, 40, 28);

    // With elevation hidden, no contour or boundary pixel is drawn.
    displaySettings().showElevation = 0;
    v.OnViewOptionsChanged();
    render();
    EXPECT_EQ(count(indexLine, tinted), 0);
    EXPECT_EQ(count(top, reddish), 0);

    displaySettings().showElevation = 1;
    v.OnViewOptionsChanged();
    render();
    // Every column of a line has a pixel at the full contour colour; index contours
    // are wider than the others.
    EXPECT_GE(count(indexLine, blue), 40);
    EXPECT_GE(count(otherLine, blue), 40);
    // The other level is exactly one row wide and index contours at least two.
    EXPECT_EQ(rows(otherLine, tinted), 1);
    EXPECT_GE(rows(indexLine, tinted), 2);
    EXPECT_GE(count(top, reddish), 40);      // the boundary under its blue line
    EXPECT_GT(count(label, light), 10);      // "100" outlined in white at the middle node
    EXPECT_GT(count(quarterLabel, light), 10); // "200" moved to its quarter point

    // Dense contours: only index contours, one pixel wide.
    set.segmentCount = 1000000;
    // Dense: the other level disappears and index contours narrow to one row.
    v.OnViewOptionsChanged();
    render();
    EXPECT_EQ(count(otherLine, tinted), 0);
    EXPECT_GE(count(indexLine, blue), 40);
    EXPECT_EQ(rows(indexLine, tinted), 1);
    EXPECT_GE(count(top, reddish), 40);

    TiePoint mouse;
    const GeoPoint g = linearGeo(800.4, 600.4);
    mouse.lat = g.lat;
    mouse.lon = g.lon;
    doc.UpdateAllViews(&others, UpdateMouseFollow, &mouse);
    ASSERT_EQ(texts.size(), 1u);
    // The hover text adds the grid's height with two decimals.
    EXPECT_TRUE(texts[0].endsWith(") -> (800 600), ele:1234.00")) << texts[0].toStdString();
    // Put back here as well as by TearDown.
    displaySettings().showElevation = 0;
}

TEST_F(ImageView, LookupGridNodesReplaceTheMesh)
{
    openStandardMap(Qt::black);
    for (size_t i = 0; i < doc.points().size(); ++i)
        doc.points().setSelected(i, true); // green markers: the only red is the grid's
    doc.info().gridCellsPerDegree = 1000;  // a node every 50 screen pixels or so
    CVelmImageView &v = show();
    displaySettings().showMesh = 1;
    v.OnViewOptionsChanged();
    std::string message;
    // Building the lookup grid makes the view draw its nodes in place of the mesh; message holds
    // the reason on failure.
    ASSERT_TRUE(doc.BuildGeoLookupGrid(false, message)) << message;
    const QImage image = v.renderArea(v.viewport()->rect());
    int red = 0, blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 40 && c.blue() < 40;
            blue += c.blue() > 100 && c.red() < 40 && c.green() < 40;
        }
    EXPECT_GT(red, 1000); // 9 pixels per node
    EXPECT_EQ(blue, 0);
}

// ---------------------------------------------------------------- the pane

TEST(ImagePane, ButtonsFollowTheViewsZoom)
{
    QTemporaryDir dir;
    CVelmDoc doc;
    ASSERT_TRUE(openMap(doc, writePng(dir.filePath("p.png"), 1600, 1200), {}));
    // The pane holds the view together with its toolbar buttons.
    CVelmImagePane pane(doc);
    pane.resize(800, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    QToolButton *in = pane.button(CVelmImageView::kCmdZoomIn);
    QToolButton *fit = pane.button(CVelmImageView::kCmdFitToWindow);
    ASSERT_TRUE(in && fit);
    EXPECT_EQ(in->toolTip(), "Zoom in");
    // The first button sits 8 pixels in from the corner.
    EXPECT_EQ(in->geometry().topLeft(), QPoint(8, 8));
    // Fit is disabled while the view is already fitted.
    EXPECT_FALSE(fit->isEnabled());
    // One step in from fit (0.5) gives 0.667, after which fit and zoom out are both possible.
    in->click();
    EXPECT_DOUBLE_EQ(pane.view()->zoom(), double(0.667f));
    EXPECT_TRUE(fit->isEnabled());
    EXPECT_TRUE(pane.button(CVelmImageView::kCmdZoomOut)->isEnabled());
}

TEST(ImagePane, DesaturateSwitchesThePictureBetweenColourAndGrey)
{
    QTemporaryDir dir;
    CVelmDoc doc;
    // A saturated colour in a PNG, so the centre reads back exactly.
    ASSERT_TRUE(openMap(doc, writePng(dir.filePath("p.png"), 800, 600, QColor(200, 40, 30)), {}));
    YesPrompt prompt;
    // Saved first, so the modified flag starts clear and the click can be seen to set it.
    ASSERT_TRUE(doc.OnSaveDocument(doc.documentPath(), prompt));
    ASSERT_FALSE(doc.IsModified());
    auto pane = std::make_unique<CVelmImagePane>(doc);
    pane->resize(800, 600);
    pane->show();
    QToolButton *desaturate = pane->button(CVelmImageView::kCmdDesaturate);
    ASSERT_NE(desaturate, nullptr);
    EXPECT_EQ(desaturate->toolTip(), "Desaturate");
    // Desaturate sits at x 88 on the same row as the zoom buttons.
    EXPECT_EQ(desaturate->geometry().topLeft(), QPoint(88, 8));
    EXPECT_TRUE(desaturate->isEnabled());
    EXPECT_FALSE(desaturate->isChecked());

    const auto centreColour = [&pane] {
        CVelmImageView *view = pane->view();
        // pictureRect is in content coordinates; the scroll position is subtracted to get the
        // client centre.
        const QPoint centre = view->pictureRect().center() - view->scrollPosition();
        return view->renderArea(view->viewport()->rect()).pixelColor(centre);
    };
    EXPECT_EQ(centreColour(), QColor(200, 40, 30));

    desaturate->click();
    // Saturation 0 is grey, and the change marks the document modified.
    EXPECT_EQ(doc.pictureSaturation(), 0);
    EXPECT_TRUE(desaturate->isChecked());
    EXPECT_TRUE(doc.IsModified());
    const QColor grey = centreColour();
    // Grey means equal red, green and blue.
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());

    // The document keeps the choice; opened again, the button is down.
    ASSERT_TRUE(doc.OnSaveDocument(doc.documentPath(), prompt));
    // The saturation is read back from the saved file.
    CVelmDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(doc.documentPath(), prompt));
    EXPECT_EQ(reopened.pictureSaturation(), 0);
    CVelmImagePane second(reopened);
    second.resize(800, 600);
    // A new pane on the reopened document starts with the button down.
    EXPECT_TRUE(second.button(CVelmImageView::kCmdDesaturate)->isChecked());

    // A second click returns to 100 and the exact original colour.
    desaturate->click();
    EXPECT_EQ(doc.pictureSaturation(), 100);
    EXPECT_FALSE(desaturate->isChecked());
    EXPECT_EQ(centreColour(), QColor(200, 40, 30));
}

// ---------------------------------------------------------------- in the main window

TEST(ImageViewInFrame, StatusTextsReachTheStatusBar)
{
    MainWindow window;
    CVelmFrame &frame = window.frame;
    ASSERT_TRUE(window.openMap());
    ASSERT_NE(frame.picturePane(), nullptr);
    EXPECT_FALSE(frame.picturePane()->view()->geometry().isEmpty());

    TiePoint mouse;
    const GeoPoint g = linearGeo(700.5, 500.5);
    mouse.lat = g.lat;
    mouse.lon = g.lon;
    // As the web map sends it: a map position for the picture view.
    frame.document().UpdateAllViews(frame.webMapView(), UpdateMouseFollow, &mouse);
    // The picture view turns the map position into a stored one, and the frame shows it in the
    // status bar.
    EXPECT_TRUE(frame.statusText().endsWith("-> (700 500)")) << frame.statusText().toStdString();
    // A null position clears the position text.
    frame.document().UpdateAllViews(frame.webMapView(), UpdateMouseFollow, nullptr);
    EXPECT_FALSE(frame.statusText().contains("->"));
}

} // namespace

namespace {

TEST_F(ImageView, UserMarksAreDrawnAsDiamondsWhileShown)
{
    openStandardMap();
    // Points span stored x 400..1200 and y 400..900: a mark at (1000, 600) is on the
    // map, one at (-2000, 600) is outside its widened area.
    const GeoPoint on = linearGeo(1000, 600);
    const GeoPoint off = linearGeo(-2000, 600);
    // The log holds two lines, one with the on-map position and one with the off-map one, written
    // with nine decimals.
    ASSERT_TRUE(QDir(dir.path()).mkpath("logs"));
    QFile log(dir.filePath("logs/users.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(QString("1,t,%1,%2,5,0\n2,t,%3,%4,5,0\n")
                  .arg(on.lat, 0, 'f', 9).arg(on.lon, 0, 'f', 9).arg(off.lat, 0, 'f', 9).arg(off.lon, 0, 'f', 9)
                  .toUtf8());
    log.close();
    // The store reads that logs folder.
    UserLogStore store(dir.filePath("logs"), 50);

    CVelmImageView &v = show();
    v.setUserLogStore(store);
    const QPoint at = v.clientFromStored(doc.GeoToPictureInside(on));
    // Stored (1000, 600) at half size; rounding allows one pixel of difference.
    ASSERT_LE((at - QPoint(500, 300)).manhattanLength(), 1); // stored (1000, 600) at half size
    // Marks are hidden by default.
    EXPECT_GT(pixel(at + QPoint(1, 0)).lightness(), 240) << "nothing drawn while the marks are hidden";

    displaySettings().showUsers = 1;
    displaySettings().userMarkSize = 1; // radius 3
    displaySettings().userMarkColor = 0x00FF0500; // blue
    // The positions worker reads the logs and places the marks; the view then redraws.
    QSignalSpy ready(&v, &CVelmImageView::positionsReady);
    // The spy listens before the options change, so the signal cannot be missed; nothing is read
    // from the logs until the marks are switched on.
    EXPECT_FALSE(store.loaded());
    v.OnViewOptionsChanged();
    // The worker finishes asynchronously.
    ASSERT_TRUE(waitUntil([&] { return ready.count() > 0; }));
    EXPECT_TRUE(store.loaded());
    EXPECT_TRUE(doc.userMarksBuilt()) << "the document keeps the marks the worker built";
    EXPECT_NE(doc.SummaryLine().find(", 1 user marks"), std::string::npos) << doc.SummaryLine();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor is gone";
    // Repainted so the marks are part of what is drawn.
    v.viewport()->repaint();
    // Only the mark on the map is kept.
    ASSERT_EQ(doc.UserMarks(store).size(), 1u);
    EXPECT_EQ(pixel(at), QColor(0xFF, 0x05, 0x05)) << "the mark's own pixel is red";
    // The colour is laid out as 0x00BBGGRR, so 0x00FF0500 gives red 0x00, green 0x05, blue 0xFF.
    // The offsets (1, 0), (0, −3), (−2, 1) and (3, 0) lie at most 3 steps in x plus y from the
    // centre, inside the diamond.
    for (QPoint d : {QPoint(1, 0), QPoint(0, -3), QPoint(-2, 1), QPoint(3, 0)})
        EXPECT_EQ(pixel(at + d), QColor(0x00, 0x05, 0xFF)) << d.x() << "," << d.y();
    // (4, 0) and (2, 2) are 4 steps away, outside a radius of 3.
    EXPECT_GT(pixel(at + QPoint(4, 0)).lightness(), 240) << "outside the diamond";
    EXPECT_GT(pixel(at + QPoint(2, 2)).lightness(), 240) << "outside the diamond";
}

} // namespace

namespace {

TEST_F(ImageView, UserMarkControlsFollowTheUsersToggleAndStoreTheirChoice)
{
    // The choices go into the test run's own settings; removed again at the end.
    const auto forget = [] {
        // Clears both keys from the store that loadDisplaySettings reads, before and after the
        // test, so no choice is left behind.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quenlar", "QuenlarU");
        settings.remove("UserMarkSize");
        settings.remove("UserMarkColor");
    };
    forget();
    openStandardMap();
    CVelmImagePane pane(doc);
    pane.resize(800, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    UserMarkButtons *marks = pane.userMarkButtons();
    ASSERT_NE(marks, nullptr);
    QToolButton *colour = pane.findChild<QToolButton *>("User mark color");
    QToolButton *size = pane.findChild<QToolButton *>("User mark size");
    ASSERT_EQ(colour, marks->colorButton());
    ASSERT_EQ(size, marks->sizeButton());
    // Hidden until user marks are shown.
    EXPECT_FALSE(colour->isVisible());
    EXPECT_FALSE(size->isVisible());

    displaySettings().showUsers = 1;
    displaySettings().userMarkSize = 2;
    // Lets the pane show its controls for the new settings.
    pane.viewOptionsChanged();
    EXPECT_TRUE(colour->isVisible());
    EXPECT_TRUE(size->isVisible());
    // Placed right of the desaturate button, 44 x 22 each at 96 DPI.
    const double s = pane.logicalDpiX() / 96.0;
    // Positions are given at 96 DPI and scaled by s: there the colour button is at (126, 8) and
    // the size button at (170, 8).
    EXPECT_EQ(colour->geometry(), QRect(int(126 * s), int(8 * s), int(44 * s), int(22 * s)));
    EXPECT_EQ(size->geometry(), QRect(int(170 * s), int(8 * s), int(44 * s), int(22 * s)));
    // Size 2 shows a padded "L".
    EXPECT_EQ(size->text(), "L  ");

    // The size menu: four exclusive items, the current one checked.
    QStringList texts;
    for (QAction *a : marks->sizeMenu()->actions())
        texts << a->text();
    EXPECT_EQ(texts, QStringList({"S  ", "M  ", "L  ", "XL "}));
    // Index 2, the current size, is checked.
    EXPECT_TRUE(marks->sizeMenu()->actions().at(2)->isChecked());
    QSignalSpy changed(marks, &UserMarkButtons::changed);
    // Index 3 is XL, size 3, and one changed signal follows.
    marks->sizeMenu()->actions().at(3)->trigger();
    EXPECT_EQ(displaySettings().userMarkSize, 3);
    EXPECT_EQ(size->text(), "XL ");
    EXPECT_EQ(changed.count(), 1);

    // The colour menu ends with "Other...", which asks for a free colour.
    const QList<QAction *> entries = marks->colorMenu()->actions();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.last()->text(), "Other...");
    // chooseOtherColor replaces the colour dialog: it fills in the colour and returns true, or
    // returns false for a cancel.
    marks->chooseOtherColor = [](unsigned &bgr) {
        bgr = 0x00336699;
        return true;
    };
    entries.last()->trigger();
    EXPECT_EQ(displaySettings().userMarkColor, 0x00336699);
    marks->chooseOtherColor = [](unsigned &) { return false; }; // cancelled: nothing changes
    entries.last()->trigger();
    EXPECT_EQ(displaySettings().userMarkColor, 0x00336699);
    // Only the accepted choice emitted changed, taking the count from 1 to 2.
    EXPECT_EQ(changed.count(), 2);

    // Both choices are what the next start reads.
    DisplaySettings next;
    // A fresh settings object loaded from the store sees both choices, so they were written there.
    AppSettings::loadDisplaySettings(next);
    EXPECT_EQ(next.userMarkSize, 3);
    EXPECT_EQ(next.userMarkColor, 0x00336699);
    forget();

    // Hiding user marks hides both controls again.
    displaySettings().showUsers = 0;
    pane.viewOptionsChanged();
    EXPECT_FALSE(colour->isVisible());
    EXPECT_FALSE(size->isVisible());
}

} // namespace
