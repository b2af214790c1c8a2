#include "support/TiePoints.h"
#include "model/VelmDoc.h"
#include "support/SyntheticMap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace velm;

namespace {

TiePoint tp(double x, double y, double lat, double lon, int use = 1)
{
    return velm::testing::tiePointAt(x, y, lat, lon, use);
}

// North-up picture 1000 x 800 with x = 20000 (lon - 7), y = 30000 (46.1 - lat).
void fillAffine(CVelmDoc &doc)
{
    doc.setPictureSize(1000, 800);
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1000.0, 0.0}, {0.0, 800.0}, {1000.0, 800.0}, {500.0, 400.0}, {250.0, 600.0}})
        doc.points().add(tp(x, y, 46.1 - y / 30000, 7 + x / 20000));
}

class RecordingView : public DocumentView {
public:
    void OnUpdate(DocumentView *, int code, const void *) override { codes.push_back(code); }
    std::vector<int> codes;
};

struct TempDir {
    QTemporaryDir folder;
    std::filesystem::path path = folder.path().toStdString();
    std::string write(const std::string &name, const std::string &text) const
    {
        const auto p = path / name;
        std::ofstream(p) << text;
        return p.string();
    }
};

} // namespace

TEST(VelmDoc, FewerThanTwoPointsGiveTheOrigin)
{
    CVelmDoc doc;
    doc.setPictureSize(100, 100);
    doc.points().add(tp(50, 60, 46, 7));
    EXPECT_EQ(doc.PictureToGeo({10, 10}).lat, 0);
    EXPECT_EQ(doc.GeoToPictureClamped({46, 7}).x, 0);
    // The unclamped conversion has no such rule: one point maps onto itself.
    bool inside = false;
    EXPECT_EQ(doc.GeoToPictureInside({46.5, 7.5}, &inside).x, 50);
    EXPECT_TRUE(inside);
}

TEST(VelmDoc, OneEnabledPointClampsEverythingToIt)
{
    CVelmDoc doc;
    doc.setPictureSize(1000, 1000);
    doc.points().add(tp(300, 400, 46, 7));
    doc.points().add(tp(900, 900, 45, 8, 0));
    for (GeoPoint g : {GeoPoint{46, 7}, GeoPoint{10, 10}, GeoPoint{-80, 170}}) {
        const PicturePoint p = doc.GeoToPictureClamped(g);
        EXPECT_EQ(p.x, 300);
        EXPECT_EQ(p.y, 400);
    }
}

TEST(VelmDoc, InsideFlagAndClampingAtTheBorder)
{
    CVelmDoc doc;
    fillAffine(doc);
    struct Case {
        GeoPoint g;
        double x, y;      // unclamped
        bool inside;
        double cx, cy;    // clamped
    };
    const Case cases[] = {
        {{46.09, 7.015}, 300, 300, true, 300, 300},
        {{46.1, 7.0}, 0, 0, true, 0, 0},
        {{46.1 + 0.5 / 30000, 7.0}, 0, -0.5, true, 0, -0.5},   // truncates to 0
        {{46.1 + 2.0 / 30000, 7.0}, 0, -2, false, 0, 0},
        {{46.0, 7.1}, 2000, 3000, false, 1000, 800},
        {{46.1 - 800.9 / 30000, 7.05}, 1000, 800.9, true, 1000, 800.9},
        {{46.1 - 801.0 / 30000, 7.05}, 1000, 801, false, 1000, 800},
    };
    for (const auto &c : cases) {
        bool inside = !c.inside;
        const PicturePoint p = doc.GeoToPictureInside(c.g, &inside);
        EXPECT_NEAR(p.x, c.x, 1e-6);
        EXPECT_NEAR(p.y, c.y, 1e-6);
        EXPECT_EQ(inside, c.inside) << c.x << "," << c.y;
        const PicturePoint q = doc.GeoToPictureClamped(c.g);
        EXPECT_NEAR(q.x, c.cx, 1e-6);
        EXPECT_NEAR(q.y, c.cy, 1e-6);
    }
}

TEST(VelmDoc, IsLinearSeesAffineAndDistortedMaps)
{
    CVelmDoc affine;
    fillAffine(affine);
    EXPECT_TRUE(affine.IsLinear());

    // A picture that bulges strongly in its middle, like a panoramic ski map.
    CVelmDoc bulging;
    bulging.setPictureSize(1000, 1000);
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j) {
            const double u = i / 4.0, v = j / 4.0;
            const double x = 1000 * u + 300 * std::sin(M_PI * u) * std::sin(M_PI * v);
            const double y = 1000 * v;
            bulging.points().add(tp(x, y, 46.1 - v * 0.05, 7 + u * 0.05));
        }
    EXPECT_FALSE(bulging.IsLinear());

    CVelmDoc none;
    EXPECT_TRUE(none.IsLinear());
}

TEST(VelmDoc, MapTypesSetExponentsAndCheckMarks)
{
    CVelmDoc doc;
    doc.setHasPicture(true);
    RecordingView view;
    doc.AddView(&view);
    EXPECT_TRUE(doc.IsMapTypeChecked(CVelmDoc::kCmdSkiMap));
    doc.SetFlatMapType();
    EXPECT_EQ(doc.calibration().p1, 2.0);
    EXPECT_EQ(doc.calibration().p2, 4.0);
    EXPECT_TRUE(doc.IsMapTypeChecked(CVelmDoc::kCmdFlatMap));
    EXPECT_FALSE(doc.IsMapTypeChecked(CVelmDoc::kCmdSkiMap));
    doc.SetSkiMapType();
    EXPECT_EQ(doc.calibration().p1, 4.0);
    EXPECT_EQ(doc.calibration().p2, 2.0);
    EXPECT_TRUE(doc.IsMapTypeChecked(CVelmDoc::kCmdSkiMap));
    doc.SetCustomMapType(3, 1);
    EXPECT_TRUE(doc.IsMapTypeChecked(CVelmDoc::kCmdCustomMap));
    doc.UseTriangulation();
    EXPECT_EQ(doc.calibration().algorithm, Triangulation);
    EXPECT_EQ(doc.calibration().p1, 3);
    EXPECT_FALSE(doc.IsMapTypeChecked(CVelmDoc::kCmdCustomMap));
    EXPECT_TRUE(doc.IsMapTypeChecked(CVelmDoc::kCmdTriangulation));
    doc.SetSkiMapType(); // back to the affine algorithm
    EXPECT_EQ(doc.calibration().algorithm, WeightedAffine);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(view.codes, (std::vector<int>{10, 10, 10, 10, 10}));
}

TEST(VelmDoc, CalibrationFollowsEditsOfThePoints)
{
    CVelmDoc doc;
    fillAffine(doc);
    const GeoPoint before = doc.PictureToGeo({500, 400});
    doc.points().edit(4).lat += 0.001; // the point under the position moves
    const GeoPoint after = doc.PictureToGeo({500, 400});
    EXPECT_NEAR(after.lat - before.lat, 0.001, 1e-12);
    doc.points().edit(4).use = 0;
    EXPECT_NEAR(doc.PictureToGeo({500, 400}).lat, before.lat, 1e-9);
    doc.SetFlatMapType();
    EXPECT_EQ(doc.calibrationModel()->settings().p1, 2.0);
}

TEST(VelmDoc, LoadingCalibrationFiles)
{
    TempDir dir;
    const std::string good = dir.write("a.velm",
        "<document sizex=\"1000\" sizey=\"800\" P1=\"9\" p1=\"3.5\" P2=\"2.5\" algorithm=\"1\">\n"
        "  <point x=\"1\" y=\"2\" lat=\"46\" lon=\"7\" />\n"
        "  <point x=\"3\" y=\"4\" lat=\"46.1\" lon=\"7.1\" use=\"0\" />\n"
        "</document>\n");
    CVelmDoc doc;
    std::string error;
    ASSERT_TRUE(doc.LoadCalibrationFile(good, error)) << error;
    EXPECT_EQ(doc.calibration().p1, 3.5); // "p1" wins over "P1"
    EXPECT_EQ(doc.calibration().p2, 2.5); // only "P2"
    EXPECT_EQ(doc.calibration().algorithm, 1);
    EXPECT_EQ(doc.width(), 1000);
    EXPECT_EQ(doc.height(), 800);
    ASSERT_EQ(doc.points().size(), 2u);
    EXPECT_EQ(doc.points()[1].use, 0);

    struct Bad {
        std::string path;
        std::string message;
    };
    const Bad bad[] = {
        {(dir.path / "missing.velm").string(), "Cannot open '" + (dir.path / "missing.velm").string() + "'"},
        {dir.path.string(), "Cannot open '" + dir.path.string() + "'"},
        {dir.write("broken.velm", "<document sizex=\"1\"><point></document>"),
         "Cannot load '" + (dir.path / "broken.velm").string() + "' - "},
        {dir.write("empty.velm", ""), "Cannot load '" + (dir.path / "empty.velm").string() + "' - "},
        {dir.write("other.velm", "<gpx version=\"1.1\"/>"),
         "Cannot open '" + (dir.path / "other.velm").string() + "' - file corrupted (root missing)"},
        {dir.write("track.gpx", "<gpx version=\"1.1\"/>"),
         "Cannot open '" + (dir.path / "track.gpx").string() + "' - not a map document"},
    };
    for (const auto &b : bad) {
        std::string message;
        EXPECT_FALSE(doc.LoadCalibrationFile(b.path, message));
        EXPECT_EQ(message.substr(0, b.message.size()), b.message);
        // The document keeps what it had.
        EXPECT_EQ(doc.points().size(), 2u);
        EXPECT_EQ(doc.calibration().p1, 3.5);
    }
}
