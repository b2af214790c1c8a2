/*
 * Tests the points pane CVelmPointsView against a CVelmDoc: numeric sorting, shared row selection,
 * undoable check-box and weight edits, adding and removing points, and the geo-design lock. Each
 * test builds the view on a document and drives it through its table model and actions, or through
 * document calls followed by UpdateAllViews. A Listener registered with AddView records the update
 * codes that reach other views. Every test that adds a Listener removes it before returning.
 */
#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"
#include "shell/PointsTableModel.h"
#include "shell/VelmPointsView.h"
#include "tiles/GeoVersion.h"

#include <QAction>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velm;

namespace {

// Records each update code in arrival order, so tests can check the first or last code sent to
// views other than the pane.
class Listener : public DocumentView {
public:
    std::vector<int> codes;
    void OnUpdate(DocumentView *, int code, const void *) override { codes.push_back(code); }
};

// A document with a picture and points whose latitudes sort differently as text
// ("9.5" after "10.25") and as numbers.
struct Fixture {
    QTemporaryDir dir;
    CVelmDoc doc;
    SilentPrompt prompt;
    Fixture()
    {
        // At 300 by 200 pixels, the point positions x = 10, 60, 110, 160 and y = 20, 50, 80, 110
        // all lie inside the picture.
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(Qt::white);
        const QString picture = dir.filePath("p.png");
        img.save(picture);
        SilentPrompt yes;
        // Answers every prompt with Yes, so opening the picture goes ahead without interaction.
        struct Yes : SilentPrompt {
            Answer ask(const std::string &) override { return Answer::Yes; }
        } ask;
        EXPECT_TRUE(doc.OnOpenDocument(picture.toStdString(), ask));
        // Numeric ascending order is -3.0 (point 3), 9.5 (point 1), 10.25 (point 0), 45.0 (point
        // 2).
        const double lats[] = {10.25, 9.5, 45.0, -3.0};
        for (int i = 0; i < 4; ++i) {
            TiePoint p;
            p.x = 10 + 50 * i;
            p.y = 20 + 30 * i;
            p.lat = lats[i];
            p.lon = 7 + i;
            doc.points().add(p);
        }
        doc.SetModifiedFlag(true);
    }
};

// Reads through the view's table model, so rows are in displayed order and callers map points to
// rows with rowOfPoint.
QString cell(const CVelmPointsView &view, int row, int column)
{
    return view.table()->model()->index(row, column).data().toString();
}

} // namespace

TEST(PointsView, SortIsNumericAndSurvivesRefill)
{
    Fixture f;
    CVelmPointsView view(f.doc);
    ASSERT_EQ(view.table()->model()->rowCount(), 4);
    view.table()->sortByColumn(PointsTableModel::Latitude, Qt::AscendingOrder);
    // pointOfRow maps a displayed row back to the document's point index.
    EXPECT_EQ(view.pointOfRow(0), 3); // -3
    EXPECT_EQ(view.pointOfRow(1), 1); // 9.5 before 10.25
    EXPECT_EQ(view.pointOfRow(2), 0);
    // Select one point; a refill keeps the order and the selection.
    f.doc.points().setSelected(0, true);
    // The selection notice comes first, then a whole-state refill; after both, the latitude order
    // and the selection of point 0 must still hold.
    f.doc.UpdateAllViews(nullptr, UpdateSelection);
    f.doc.UpdateAllViews(nullptr, UpdateWholeState);
    EXPECT_EQ(view.pointOfRow(1), 1);
    EXPECT_TRUE(view.table()->selectionModel()->isRowSelected(view.rowOfPoint(0), QModelIndex()));
    // The Number column shows the 1-based point number, with a star when the point is selected, so
    // point 0 reads "1*".
    EXPECT_EQ(cell(view, view.rowOfPoint(0), PointsTableModel::Number), "1*");
}

TEST(PointsView, RowSelectionIsSharedWithTheOtherViews)
{
    Fixture f;
    CVelmPointsView view(f.doc);
    Listener other;
    f.doc.AddView(&other);
    // Without sorting, row 2 is point 2; selecting it writes the document's selected flag and
    // enables the remove action.
    view.table()->selectRow(2);
    EXPECT_EQ(f.doc.points()[2].selected, 1);
    EXPECT_EQ(other.codes.back(), UpdateSelection);
    EXPECT_TRUE(view.removeAction()->isEnabled());
    f.doc.RemoveView(&other);
}

TEST(PointsView, CheckBoxesAndWeightsAreUndoSteps)
{
    Fixture f;
    CVelmPointsView view(f.doc);
    Listener other;
    f.doc.AddView(&other);
    QAbstractItemModel *model = view.table()->model();
    const QModelIndex box = model->index(view.rowOfPoint(1), PointsTableModel::Number);
    // Undo labels use 1-based numbers, so disabling point 1 reads "Disable point 2".
    ASSERT_TRUE(model->setData(box, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(f.doc.points()[1].use, 0);
    EXPECT_EQ(f.doc.undoStack().undoLabel(), "Disable point 2");
    EXPECT_EQ(other.codes.back(), UpdateEnabled);

    const QModelIndex weight = model->index(view.rowOfPoint(2), PointsTableModel::Weight);
    EXPECT_EQ(weight.data(Qt::EditRole).toString(), "1.0000");
    ASSERT_TRUE(model->setData(weight, "12.5", Qt::EditRole));
    EXPECT_EQ(f.doc.points()[2].weight, 12.5);
    EXPECT_EQ(f.doc.undoStack().undoLabel(), "Edit Weight for point 3");
    // Non-numeric text is still accepted, and it is stored as weight 0.
    ASSERT_TRUE(model->setData(weight, "abc", Qt::EditRole));
    EXPECT_EQ(f.doc.points()[2].weight, 0); // not a number gives 0
    EXPECT_EQ(other.codes.back(), UpdateWeights);

    // The triangulation shows no weights and refuses editing.
    f.doc.UseTriangulation();
    // After UseTriangulation, the Weight cells read "N/A" and can no longer be edited or set.
    EXPECT_EQ(cell(view, 0, PointsTableModel::Weight), "N/A");
    EXPECT_FALSE(model->flags(weight) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->setData(weight, "3", Qt::EditRole));
    f.doc.RemoveView(&other);
}

TEST(PointsView, NewPointAndRemove)
{
    Fixture f;
    CVelmPointsView view(f.doc);
    Listener other;
    f.doc.AddView(&other);
    // The new point becomes index 4 and is selected both in the document and in the table.
    view.newPointAction()->trigger();
    ASSERT_EQ(f.doc.points().size(), 5u);
    EXPECT_EQ(f.doc.undoStack().undoLabel(), "Add point");
    EXPECT_EQ(other.codes.front(), UpdatePointCreated);
    EXPECT_EQ(f.doc.points()[4].selected, 1);
    EXPECT_TRUE(view.table()->selectionModel()->isRowSelected(view.rowOfPoint(4), QModelIndex()));
    // Remove acts on the selected point, here the new point 5.
    view.removeAction()->trigger();
    EXPECT_EQ(f.doc.points().size(), 4u);
    EXPECT_EQ(f.doc.undoStack().undoLabel(), "Remove point 5");
    EXPECT_EQ(view.table()->model()->rowCount(), 4);
    f.doc.RemoveView(&other);
}

// While a geo version's area is designed its four corners are the area: the pane
// neither adds nor removes points.
TEST(PointsView, AGeoVersionInDesignTakesNoPointsAndGivesNone)
{
    CVelmDoc source;
    source.info().name = "Resort";
    CVelmDoc doc;
    // A geo version in design holds exactly four corner points.
    InitGeoVersion(doc, source, "/nowhere/resort.geomap.velm", MakeGeoBounds(46.0, 7.0, 46.2, 7.4));
    ASSERT_TRUE(doc.inGeoDesign());
    CVelmPointsView view(doc);
    view.table()->selectRow(0);
    EXPECT_FALSE(view.newPointAction()->isEnabled());
    EXPECT_FALSE(view.removeAction()->isEnabled());
    // Triggered all the same (a shortcut, a script): nothing happens.
    view.newPointAction()->trigger();
    view.removeAction()->trigger();
    EXPECT_EQ(doc.points().size(), 4u);
}
