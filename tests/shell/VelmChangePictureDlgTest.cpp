/*
 * Exercises the dialog that pairs a map's current picture with a new one: it opens with five
 * matching seed points in both, fits a transform from old to new picture positions out of the
 * pairs, refits while a marker is dragged, ignores attempts to add points, and warns instead of
 * showing when either picture cannot be loaded. Each test starts from a 1000 × 800 map with two
 * points and a 2000 × 1600 new picture, so untouched seeds give a plain doubling. The dialog works
 * on its own two documents, and the tests check that the caller's map keeps its points and undo
 * history.
 */
#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "shell/DialogWatcher.h"
#include "shell/PictureFixtures.h"
#include "shell/VelmChangePictureDlg.h"
#include "shell/VelmImageView.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace velm;
using namespace velm::testing;

namespace {

class ChangePictureDlg : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Display settings are shared by the whole process; defaults keep an earlier test's
        // toggles from changing what the views draw.
        displaySettings() = DisplaySettings{};
        // The caller's map keeps these two points; later tests check it still has them after the
        // dialog closes.
        ASSERT_TRUE(openMap(current, writePng(dir.filePath("old.png"), 1000, 800), {{100, 100}, {900, 700}}));
        // Twice the fixture picture on each side, so unmoved seeds give a plain factor of two.
        newPicture = writePng(dir.filePath("new.png"), 2000, 1600);
    }
    void TearDown() override { displaySettings() = DisplaySettings{}; }

    // Shown and exposed before returning, so synthetic mouse events reach widgets that have their
    // real size.
    std::unique_ptr<CVelmChangePictureDlg> open(const QString &title = "Replace picture")
    {
        auto dialog = std::make_unique<CVelmChangePictureDlg>(current, newPicture, title);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    // Drags point i of a view's document so that it lands on `target` (stored).
    static void dragPoint(CVelmImageView *view, size_t i, PicturePoint target)
    {
        // Both ends sit 10 client pixels above their positions, inside the marker drawn above its
        // point; the equal offsets cancel, so the point itself moves onto target.
        const QPoint from = view->clientFromStored(view->document().points()[i].picture()) - QPoint(0, 10);
        const QPoint to = view->clientFromStored(target) - QPoint(0, 10);
        press(view->viewport(), from);
        // A halfway move gives the drag an intermediate step, as a real mouse would.
        moveHeld(view->viewport(), (from + to) / 2);
        moveHeld(view->viewport(), to);
        release(view->viewport(), to);
    }

    // One error per point, in point order, so snapshots can be compared element by element.
    static std::vector<double> errors(const CVelmDoc &doc)
    {
        std::vector<double> e;
        for (size_t i = 0; i < doc.points().size(); ++i)
            e.push_back(doc.points()[i].error);
        return e;
    }

    QTemporaryDir dir;
    CVelmDoc current;
    QString newPicture;
};

TEST_F(ChangePictureDlg, OpensWithFiveSeedsAndThePlainScaling)
{
    auto dialog = open("Create new map");
    // The dialog appends "..." to the given title; the OK button uses the title unchanged.
    EXPECT_EQ(dialog->windowTitle(), "Create new map...");
    EXPECT_EQ(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->text(), "Create new map");
    QStringList labels;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        labels << label->text();
    EXPECT_TRUE(labels.contains("Current picture:"));
    EXPECT_TRUE(labels.contains("New picture:"));
    // The two views are also reachable by their object names.
    EXPECT_EQ(dialog->findChild<CVelmImageView *>("orig"), dialog->currentView());
    EXPECT_EQ(dialog->findChild<CVelmImageView *>("new"), dialog->newView());

    const TiePointSet &seeds = dialog->currentDocument().points();
    ASSERT_EQ(seeds.size(), 5u);
    ASSERT_EQ(dialog->newDocument().points().size(), 5u);
    // The seeds are truncated fractions of the picture size: for 1000 × 800, x = 1000/2, 4·1000/5,
    // 2·1000/3, 1000/3, 1000/5 gives 500, 800, 666, 333, 200, and y = 800/5, 800/3, 4·800/5 gives
    // 160, 266, 640.
    const double expected[5][2] = {{500, 160}, {800, 266}, {666, 640}, {333, 640}, {200, 266}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seeds[i].x, expected[i][0]) << i;
        EXPECT_EQ(seeds[i].y, expected[i][1]) << i;
        // Seeds carry no geographic position and full weight.
        EXPECT_EQ(seeds[i].lat, 0);
        EXPECT_EQ(seeds[i].weight, 1.0);
    }
    // OK at once: twice the size, nothing else.
    ASSERT_TRUE(dialog->fitValid());
    const PictureTransform &t = dialog->oldToNew();
    EXPECT_NEAR(t.a, 2, 0.01);
    EXPECT_NEAR(t.b, 0, 0.01);
    // Truncation moves seeds by up to a pixel, 2·2000/3 giving 1333 where doubling 666 gives 1332,
    // so the offsets c and f are only near zero.
    EXPECT_NEAR(t.c, 0, 2);
    EXPECT_NEAR(t.d, 0, 0.01);
    EXPECT_NEAR(t.e, 2, 0.01);
    EXPECT_NEAR(t.f, 0, 2);
    // The reverse transform halves.
    EXPECT_NEAR(dialog->newToOld().a, 0.5, 0.005);
}

TEST_F(ChangePictureDlg, TurnedPictureIsSeededAsShown)
{
    // Stored 800 × 1000 and written with orientation 6, which the geometry tests show is displayed
    // with its sides swapped.
    QImage stored(800, 1000, QImage::Format_RGB32);
    stored.fill(Qt::gray);
    newPicture = dir.filePath("turned.jpg");
    ASSERT_TRUE(writeJpeg(newPicture, stored, 6));
    auto dialog = open();
    CVelmDocDummy &doc = dialog->newDocument();
    // The new document reports the displayed size, and its seeds equal the fixture picture's, so
    // they follow the picture as shown.
    EXPECT_EQ(doc.width(), 1000);
    EXPECT_EQ(doc.height(), 800);
    EXPECT_EQ(doc.points()[0].x, 500);
    EXPECT_EQ(doc.points()[0].y, 160);
    EXPECT_EQ(doc.points()[1].x, 800);
}

TEST_F(ChangePictureDlg, DraggingRefitsLiveAndSelectsTheMarkerInBoth)
{
    // Turns on the error display for the views.
    displaySettings().showErrors = 1;
    auto dialog = open();
    // Kept to show later that nothing in the dialog reached the caller's undo history.
    const size_t undoBefore = current.undoStack().undoCount();
    for (double e : errors(dialog->newDocument()))
        EXPECT_LT(e, 2.0); // the seeds match up to the integer divisions

    // Marker 2 of the new picture moves away from its match: while the mouse moves,
    // every one of the ten misfits changes.
    CVelmImageView *view = dialog->newView();
    // Snapshots of both documents' errors before the drag.
    const std::vector<double> oldBefore = errors(dialog->currentDocument());
    const std::vector<double> newBefore = errors(dialog->newDocument());
    // Presses on marker 2 (index 1), 10 pixels above its point.
    const QPoint from = view->clientFromStored(dialog->newDocument().points()[1].picture()) - QPoint(0, 10);
    press(view->viewport(), from);
    // One held move and no release yet: the fit is redone during the drag.
    moveHeld(view->viewport(), from + QPoint(40, 25));
    const std::vector<double> oldDuring = errors(dialog->currentDocument());
    const std::vector<double> newDuring = errors(dialog->newDocument());
    // Five errors per picture, ten in all, each moved by more than one pixel.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_GT(std::abs(oldDuring[i] - oldBefore[i]), 1.0) << i;
        EXPECT_GT(std::abs(newDuring[i] - newBefore[i]), 1.0) << i;
    }
    release(view->viewport(), from + QPoint(40, 25));

    // Releasing selects marker 2 in both pictures.
    for (const CVelmDoc *doc : {static_cast<const CVelmDoc *>(&dialog->currentDocument()),
                                static_cast<const CVelmDoc *>(&dialog->newDocument())})
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(doc->points()[i].selected, i == 1 ? 1 : 0) << i;

    // The errors are the fit's misfits (not recomputed by a calibration) and the
    // caller's map is untouched.
    EXPECT_EQ(errors(dialog->newDocument()), newDuring);
    // Rejecting leaves the caller's map with its two points and its undo count.
    dialog->reject();
    EXPECT_EQ(current.undoStack().undoCount(), undoBefore);
    EXPECT_EQ(current.points().size(), 2u);
}

TEST_F(ChangePictureDlg, FitsTheTransformOfFiveDraggedPairs)
{
    auto dialog = open();
    // The new picture shows the old one turned a little, stretched and shifted.
    const PictureTransform truth{1.8, 0.1, 30, -0.05, 1.9, 40};
    const TiePointSet &old = dialog->currentDocument().points();
    for (size_t i = 0; i < 5; ++i)
        dragPoint(dialog->newView(), i, truth.map(old[i].picture()));

    // Valid once all five pairs are placed.
    ASSERT_TRUE(dialog->fitValid());
    const PictureTransform &t = dialog->oldToNew();
    // A screen pixel is about four picture pixels here: the markers land within that.
    EXPECT_NEAR(t.a, truth.a, 0.03);
    EXPECT_NEAR(t.b, truth.b, 0.03);
    EXPECT_NEAR(t.c, truth.c, 20);
    EXPECT_NEAR(t.d, truth.d, 0.03);
    EXPECT_NEAR(t.e, truth.e, 0.03);
    EXPECT_NEAR(t.f, truth.f, 20);
    // The misfits in both pictures stay within a few picture pixels, each picture with its own
    // bound.
    for (double e : errors(dialog->newDocument()))
        EXPECT_LT(e, 8.0);
    for (double e : errors(dialog->currentDocument()))
        EXPECT_LT(e, 5.0);
}

TEST_F(ChangePictureDlg, MakesNoPointsSoThePairsStayFive)
{
    auto dialog = open();
    for (CVelmImageView *view : {dialog->currentView(), dialog->newView()}) {
        // A Ctrl+click and a direct NewPointAt in each view; neither adds a point, so the five
        // pairs stay matched index for index.
        click(view->viewport(), QPoint(30, 30), Qt::ControlModifier);
        view->NewPointAt(QPoint(40, 40));
    }
    EXPECT_EQ(dialog->currentDocument().points().size(), 5u);
    EXPECT_EQ(dialog->newDocument().points().size(), 5u);
}

TEST_F(ChangePictureDlg, MissingPictureGivesNoTransform)
{
    // No file exists at this path.
    newPicture = dir.filePath("missing.png");
    auto dialog = open();
    EXPECT_FALSE(dialog->fitValid());
    // Without a fit the dialog cannot be accepted.
    EXPECT_FALSE(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST_F(ChangePictureDlg, PictureThatCannotBeLoadedIsSaidInsteadOfAnEmptyPane)
{
    // Each case spoils one input before a dialog is built for it.
    struct Case {
        const char *name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"new picture missing", [this] { newPicture = dir.filePath("missing.png"); }},
        {"new picture not a picture",
         [this] {
             // A file with a picture's name but text inside.
             newPicture = dir.filePath("notes.png");
             QFile file(newPicture);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("not a picture");
         }},
        {"current picture gone", [this] { ASSERT_TRUE(QFile::remove(QString::fromStdString(current.picturePath()))); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Spoiled before the dialog is constructed, since the dialog is given the paths then.
        c.spoil();
        // A shown parent, so the warning box's parent can be compared with it.
        QWidget window;
        window.show();
        CVelmChangePictureDlg dialog(current, newPicture, "Replace picture", &window);
        bool dialogShown = false;
        MessageBoxes boxes;
        // Rejects the dialog should it ever appear, so exec cannot wait on it; dialogShown stays
        // false when the load failure ends exec first.
        DialogWatcher<CVelmChangePictureDlg> shown([&dialogShown](CVelmChangePictureDlg *d) {
            dialogShown = true;
            d->reject();
        });
        // exec reports Rejected without the dialog having been shown.
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_FALSE(dialogShown);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, "Failed to load image");
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes.seen[0].parent.data(), &window);
        // Restores a good new picture for the next case; the current picture is not restored, so
        // its case has to come last.
        newPicture = writePng(dir.filePath("new.png"), 2000, 1600);
    }
}

} // namespace
