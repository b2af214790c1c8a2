#include "support/TiePoints.h"
#include "model/Calibration.h"
#include "model/CalibrationQuality.h"
#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "support/SyntheticMap.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velm;

namespace {

TiePoint tp(double x, double y, double lat, double lon, int use = 1)
{
    return velm::testing::tiePointAt(x, y, lat, lon, use);
}

// Automatic weights are an application setting; each test leaves it off.
struct AutoWeights {
    explicit AutoWeights(bool on) { displaySettings().autoWeights = on ? 1 : 0; }
    ~AutoWeights() { displaySettings().autoWeights = 0; }
};

// n points whose residuals are all about `error` pixels on a 1000 x 1000 picture:
// points on an exact affine relation, every other one pushed sideways.
TiePointSet pointsWithErrors(int n, double push)
{
    TiePointSet set;
    for (int i = 0; i < n; ++i) {
        const double x = 100 + 800.0 * (i % 4) / 3 + 13 * i;
        const double y = 100 + 800.0 * (i / 4) / 3;
        TiePoint p = tp(x + (i % 2 ? push : -push), y, 46.1 - y / 30000, 7 + x / 20000);
        set.add(p);
    }
    return set;
}

} // namespace

TEST(ComputeErrors, LeaveOneOutMatchesRefittingWithoutThePoint)
{
    const velm::testing::SyntheticMap map;
    TiePointSet set = map.points(30, 3);
    set.edit(7).use = 0;
    set.edit(8).x += 40; // an outlier
    const CalibrationSettings settings{0, 4, 2};
    ComputeErrors(set, settings);
    double sum = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        TiePointSet without = set;
        without.edit(i).use = 0;
        const PicturePoint p = CalibrationModel(without, settings).geoToPicture(set[i].geo());
        EXPECT_NEAR(set[i].error, std::hypot(p.x - set[i].x, p.y - set[i].y), 1e-6) << i;
        if (set[i].use)
            sum += set[i].error;
    }
    EXPECT_NEAR(set.averageError, sum / 29, 1e-9);
    EXPECT_GT(set[8].error, 20); // the outlier stands out
}

TEST(ComputeErrors, SmallAndEmptySets)
{
    // Two enabled points: each is predicted by the other alone.
    TiePointSet two;
    two.add(tp(100, 100, 46.0, 7.0));
    two.add(tp(400, 500, 46.1, 7.2));
    ComputeErrors(two, {});
    EXPECT_NEAR(two[0].error, 500, 1e-9);
    EXPECT_NEAR(two[1].error, 500, 1e-9);
    EXPECT_NEAR(two.averageError, 500, 1e-9);

    // No enabled point: 0 everywhere, never 0 / 0.
    TiePointSet none;
    none.add(tp(100, 100, 46.0, 7.0, 0));
    ComputeErrors(none, {});
    EXPECT_EQ(none.averageError, 0);
    EXPECT_EQ(MetresPerPixel(none, {}), 0);
    EXPECT_EQ(MetresPerPixel(TiePointSet(), {}), 0);

    // A lone enabled point has nothing to predict it.
    TiePointSet one;
    one.add(tp(100, 100, 46.0, 7.0));
    ComputeErrors(one, {});
    EXPECT_EQ(one[0].error, 0);
}

TEST(MetresPerPixel, ExactScaleOfAnAffineMap)
{
    // 2.5 metres per pixel in both directions around latitude 46.
    const double mpp = 2.5;
    const double lat0 = 46.0, lon0 = 7.0;
    TiePointSet set;
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1000.0, 0.0}, {0.0, 800.0}, {1000.0, 800.0}}) {
        const double dy = 400 - y, dx = x - 500;
        set.add(tp(x, y, lat0 + dy * mpp / 6371000 / kDegToRad,
                   lon0 + dx * mpp / 6371000 / kDegToRad / std::cos(lat0 * kDegToRad)));
    }
    EXPECT_NEAR(MetresPerPixel(set, {}), mpp, 1e-9);
}

TEST(Weights, ResetCalculateAndAutomatic)
{
    TiePointSet set = pointsWithErrors(8, 1.0);
    set.edit(0).acc = 4;
    set.edit(1).weight = 3;
    ResetWeights(set);
    EXPECT_EQ(set[0].weight, 4);
    EXPECT_EQ(set[1].weight, 17);
    ComputeErrors(set, {});
    set.setError(2, 12); // a point with a large residual
    CalculateWeights(set);
    EXPECT_EQ(set[0].weight, 5); // residual below 5 pixels
    EXPECT_EQ(set[2].weight, 12);

    // With automatic weights on, every recalculation derives them again.
    CVelmDoc doc;
    doc.setHasPicture(true);
    doc.setPictureSize(1000, 1000);
    doc.points() = pointsWithErrors(8, 1.0);
    doc.points().edit(3).weight = 99;
    {
        AutoWeights on(true);
        EXPECT_FALSE(doc.CanCalculateWeights());
        doc.SetModifiedFlag(true);
        // Every residual is about two pixels, so every weight becomes 5.
        for (size_t i = 0; i < doc.points().size(); ++i)
            EXPECT_EQ(doc.points()[i].weight, 5) << i;
    }
    // Off: weights stay until reset.
    doc.points().edit(3).weight = 99;
    doc.SetModifiedFlag(true);
    EXPECT_EQ(doc.points()[3].weight, 99);
    EXPECT_TRUE(doc.CanResetWeights());
    doc.OnResetWeights();
    EXPECT_EQ(doc.points()[3].weight, 17);
    // The triangulation switches weight commands off.
    doc.UseTriangulation();
    EXPECT_FALSE(doc.CanResetWeights());
    EXPECT_FALSE(doc.CanToggleAutomaticWeights());
}

TEST(ValidateCalibration, RulesInOrder)
{
    std::string m;
    // Four good points on a picture map: not enough.
    TiePointSet four = pointsWithErrors(4, 0);
    ComputeErrors(four, {0, 0, 0});
    EXPECT_FALSE(ValidateCalibration(four, 1000, 1000, false, m));
    EXPECT_EQ(m, "Not enough points (4), need at least 5");
    // A tile-based map needs three.
    EXPECT_TRUE(ValidateCalibration(four, 1000, 1000, true, m));
    EXPECT_EQ(m, "");
    // A point with an error above a third of the diagonal is reported first.
    four.setError(2, 500);
    EXPECT_FALSE(ValidateCalibration(four, 1000, 1000, false, m));
    EXPECT_EQ(m, "There is a point with very high error (500.000000)");

    // Average of 2 % of the diagonal: a warning with nine points, nothing with ten.
    const double D = std::hypot(1000.0, 1000.0);
    auto withAverage = [](int n, double average) {
        TiePointSet s = pointsWithErrors(n, 0);
        for (int i = 0; i < n; ++i)
            s.setError(i, average);
        return s;
    };
    EXPECT_TRUE(ValidateCalibration(withAverage(9, 0.02 * D), 1000, 1000, false, m));
    EXPECT_EQ(m, "Average error is too high (" + std::to_string(0.02 * D) +
                     "), consider adding more points or adjust points placements");
    EXPECT_TRUE(ValidateCalibration(withAverage(10, 0.02 * D), 1000, 1000, false, m));
    EXPECT_EQ(m, "");
    EXPECT_TRUE(ValidateCalibration(withAverage(10, 0.05 * D), 1000, 1000, false, m));
    EXPECT_NE(m, "");
    EXPECT_FALSE(ValidateCalibration(withAverage(10, 0.09 * D), 1000, 1000, false, m));
    EXPECT_EQ(m.rfind("Average error is too high (", 0), 0u);
    EXPECT_FALSE(ValidateCalibration(withAverage(513, 1), 1000, 1000, false, m));
    EXPECT_EQ(m, "Too many points (513), max 512");
}

TEST(SummaryLine, DescribesTheMap)
{
    CVelmDoc doc;
    doc.setHasPicture(true);
    doc.setPictureSize(1000, 500);
    doc.info().name = "A";
    doc.info().pictureSize = 3 * 1048576 / 2;
    doc.info().orientation = 6;
    EXPECT_EQ(doc.SummaryLine(),
              "'A' 1.50 MB (image), tile:0, 1000x500 rotate 90, 0 points, avg err 0.0 px (0.0% of diagonal), "
              "0.0 meters/px, linear");

    doc.info().name.clear();
    doc.setServerPath("maps.example.org");
    doc.info().tilesSize = 1048576;
    doc.info().tileSize = 256;
    doc.info().orientation = 1;
    const std::string line = doc.SummaryLine();
    EXPECT_EQ(line.rfind("at maps.example.org, 1.50 MB (image), 1.00 MB (tiles), tile:256, 1000x500, 0 points", 0), 0u)
        << line;
    EXPECT_NE(line.find(", Other, Active, on hold"), std::string::npos) << line;

    // A map made from online tiles has no summary until its tiles exist.
    doc.info().tileSource = 3;
    doc.info().tilesSize = 0;
    EXPECT_EQ(doc.SummaryLine(), "");
}

TEST(AnalysisGrid, TableRangesZoomAndColours)
{
    AnalysisGrid grid;
    EXPECT_DOUBLE_EQ(grid.columnValue(0), 1.0);
    EXPECT_DOUBLE_EQ(grid.columnValue(1), 1.5);
    EXPECT_DOUBLE_EQ(grid.columnValue(11), 6.5);

    const velm::testing::SyntheticMap map;
    TiePointSet set = map.points(15, 4);
    const TiePointSet before = set;
    grid.compute(set, false);
    // One cell checked against a direct computation.
    TiePointSet copy = set;
    ComputeErrors(copy, {0, grid.columnValue(3), grid.rowValue(7)});
    EXPECT_DOUBLE_EQ(grid.cell(3, 7).averageError, copy.averageError);
    EXPECT_EQ(grid.cell(3, 7).p1, grid.columnValue(3));
    // The caller's points are untouched.
    for (size_t i = 0; i < set.size(); ++i)
        EXPECT_EQ(set[i].weight, before[i].weight);

    int minima = 0;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            if (grid.isMinimum(i, j)) {
                ++minima;
                EXPECT_EQ(grid.blueIntensity(i, j), 255);
            }
            if (grid.cell(i, j).averageError == grid.maximum()) {
                EXPECT_EQ(grid.blueIntensity(i, j), 0);
            }
        }
    EXPECT_GE(minima, 1);

    // With automatic weights the cells differ.
    AnalysisGrid weighted;
    weighted.compute(set, true);
    EXPECT_NE(weighted.cell(5, 5).averageError, grid.cell(5, 5).averageError);

    // Zoom to the first cell: one cell of the previous table.
    grid.zoomTo(0, 0);
    EXPECT_DOUBLE_EQ(grid.start1, 1.0);
    EXPECT_DOUBLE_EQ(grid.end1, 1.5);
    EXPECT_DOUBLE_EQ(grid.step1(), 1.0 / 24);
    EXPECT_DOUBLE_EQ(grid.start2, 1.0);
    EXPECT_TRUE(grid.canZoom());
    grid.start1 = 1;
    grid.end1 = 1.01;
    EXPECT_FALSE(grid.canZoom());
}

TEST(Recalculate, StoresCentreOnlyForDocumentsWithContent)
{
    CVelmDoc doc;
    doc.points() = pointsWithErrors(6, 2);
    doc.SetModifiedFlag(true);
    EXPECT_FALSE(doc.IsModified()); // no picture, no tile source: nothing happens
    EXPECT_EQ(doc.info().latitude, 0);

    doc.setHasPicture(true);
    doc.setPictureSize(1000, 1000);
    doc.SetModifiedFlag(true);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.needServerUpdate(), 1);
    EXPECT_NEAR(doc.info().latitude, doc.points().EnabledCentroid().lat, 1e-12);
    EXPECT_GT(doc.points().averageError, 1);
    EXPECT_GT(doc.metresPerPixel(), 0);
}
