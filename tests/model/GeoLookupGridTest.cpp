#include "support/TiePoints.h"
#include "model/GeoLookupGrid.h"
#include "model/VelmDoc.h"
#include "support/SyntheticMap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace velm;

namespace {

TiePoint tp(double x, double y, double lat, double lon, int use = 1)
{
    return velm::testing::tiePointAt(x, y, lat, lon, use);
}

// North-up picture 1000 x 800, x = 20000 (lon - 7), y = 30000 (46.1 - lat): linear.
void fillAffine(CVelmDoc &doc)
{
    doc.setHasPicture(true);
    doc.setPictureSize(1000, 800);
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1000.0, 0.0}, {0.0, 800.0}, {1000.0, 800.0}, {500.0, 400.0}, {250.0, 600.0}})
        doc.points().add(tp(x, y, 46.1 - y / 30000, 7 + x / 20000));
}

// A strongly distorted map: not linear, so the grid covers the widened point
// bounds and is masked with the hull.
void fillDistorted(CVelmDoc &doc)
{
    doc.setHasPicture(true);
    doc.setPictureSize(1000, 1000);
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j) {
            const double u = i / 4.0, v = j / 4.0;
            const double x = 1000 * u + 300 * std::sin(M_PI * u) * std::sin(M_PI * v);
            doc.points().add(tp(x, 1000 * v, 46.1 - v * 0.02 - 0.004 * u * u, 7 + u * 0.03 + 0.003 * v));
        }
}

GeoLookupGrid handmade()
{
    GeoLookupGrid g;
    g.cellsPerDegree = 10;
    g.lonOrigin = 1870; // 7.0 degrees east
    g.lonEnd = 1872;
    g.latOrigin = 1360; // 46.0 degrees north
    g.latEnd = 1361;
    // rows south to north, west to east: x = 100 * column, y = 50 * row (+1 in the north)
    g.cells = {0, 0, 100, 0, 200, 0,   //
               0, 50, 100, 50, 0xFFFF, 0xFFFF};
    return g;
}

std::string readAll(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(GeoLookupGrid, FileLayoutIsLittleEndianWithA48ByteHeader)
{
    const std::string bytes = handmade().fileBytes();
    ASSERT_EQ(bytes.size(), 48u + 6 * 4);
    const unsigned char expectedHeader[22] = {1, 0,                      // format
                                              10, 0, 0, 0,               // k
                                              0x4E, 0x07, 0, 0,          // lonOrigin 1870
                                              0x50, 0x05, 0, 0,          // latOrigin 1360
                                              2, 0, 0, 0,                // lonEnd - lonOrigin
                                              1, 0, 0, 0};               // latEnd - latOrigin
    EXPECT_EQ(bytes.substr(0, 22), std::string(reinterpret_cast<const char *>(expectedHeader), 22));
    EXPECT_EQ(bytes.substr(22, 26), std::string(26, '\0'));
    // Second entry: x = 100, y = 0; last entry: no value.
    EXPECT_EQ(bytes.substr(52, 4), std::string("\x64\x00\x00\x00", 4));
    EXPECT_EQ(bytes.substr(68, 4), std::string("\xFF\xFF\xFF\xFF", 4));
}

TEST(GeoLookupGrid, LookupInterpolatesAndStopsAtTheEdges)
{
    const GeoLookupGrid g = handmade();
    // A quarter into the first cell.
    PicturePoint p = g.lookup({46.025, 7.025});
    EXPECT_NEAR(p.x, 25, 1e-9);
    EXPECT_NEAR(p.y, 12.5, 1e-9);
    // The cell whose north-east neighbour has no value.
    p = g.lookup({46.05, 7.15});
    EXPECT_EQ(p.x, 65535);
    EXPECT_EQ(p.y, 65535);
    // The last row and the last column have no neighbours.
    EXPECT_EQ(g.lookup({46.12, 7.05}).x, 65535);
    EXPECT_EQ(g.lookup({46.05, 7.25}).x, 65535);
    // Outside the table to the west and south.
    EXPECT_EQ(g.lookup({46.05, 6.99}).x, 65535);
    EXPECT_EQ(g.lookup({45.99, 7.05}).y, 65535);
}

TEST(GeoLookupGrid, LinearMapCoversThePictureAndAgreesWithTheFits)
{
    CVelmDoc doc;
    fillAffine(doc);
    ASSERT_TRUE(doc.IsLinear());
    GeoLookupGrid grid;
    std::string error;
    ASSERT_TRUE(GeoLookupGrid::build(doc, 3600, grid, error)) << error;
    // The picture spans 0.05 x 0.0267 degrees: 180 x 96 lattice steps and a margin.
    EXPECT_EQ(grid.lonOrigin, static_cast<int>(std::floor((7.0 + 180) * 3600)));
    EXPECT_EQ(grid.latEnd, static_cast<int>(std::ceil((46.1 + 90) * 3600)));
    int valued = 0;
    for (int r = grid.latOrigin; r <= grid.latEnd; ++r)
        for (int c = grid.lonOrigin; c <= grid.lonEnd; ++c)
            if (grid.cellX(c, r) != GeoLookupGrid::kNoValue)
                ++valued;
    EXPECT_GT(valued, 180 * 96 * 9 / 10);
    // Interpolated positions are within a pixel of the fits (cells hold truncated values).
    for (auto [lat, lon] : {std::pair{46.09, 7.015}, {46.08, 7.04}, {46.0801, 7.0001}}) {
        const PicturePoint a = grid.lookup({lat, lon});
        const PicturePoint b = doc.GeoToPictureInside({lat, lon});
        EXPECT_NEAR(a.x, b.x, 1.5);
        EXPECT_NEAR(a.y, b.y, 1.5);
    }
}

TEST(GeoLookupGrid, DistortedMapIsMaskedWithTheHullAndThreadsAgree)
{
    CVelmDoc doc;
    fillDistorted(doc);
    ASSERT_FALSE(doc.IsLinear());
    GeoLookupGrid one, many;
    std::string error;
    ASSERT_TRUE(GeoLookupGrid::build(doc, 2400, one, error, {}, 1)) << error;
    ASSERT_TRUE(GeoLookupGrid::build(doc, 2400, many, error, {}, 5)) << error;
    EXPECT_EQ(one.cells, many.cells);
    // The north-west corner of the widened bounds lies outside the hull of the points.
    EXPECT_EQ(one.cellX(one.lonOrigin, one.latEnd), GeoLookupGrid::kNoValue);
    // The middle has values.
    const int cMid = (one.lonOrigin + one.lonEnd) / 2, rMid = (one.latOrigin + one.latEnd) / 2;
    EXPECT_NE(one.cellX(cMid, rMid), GeoLookupGrid::kNoValue);

    bool stopped = false;
    GeoLookupGrid cancelled;
    EXPECT_FALSE(GeoLookupGrid::build(doc, 2400, cancelled, error, [&](double) { return stopped = false; }));
    EXPECT_TRUE(cancelled.cells.empty());
}

TEST(GeoLookupGrid, DocumentBuildsWritesAndDiscards)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path dir = folder.path().toStdString();
    const std::string path = (dir / "m.velm").string();
    std::ofstream(path) << "<document sizex=\"1000\" sizey=\"800\" p1=\"4\" p2=\"2\" algorithm=\"0\" grid=\"0\">"
                           "<point x=\"0\" y=\"0\" lat=\"46.1\" lon=\"7\"/>"
                           "<point x=\"1000\" y=\"0\" lat=\"46.1\" lon=\"7.05\"/>"
                           "<point x=\"0\" y=\"800\" lat=\"46.073333\" lon=\"7\"/>"
                           "<point x=\"1000\" y=\"800\" lat=\"46.073333\" lon=\"7.05\"/></document>";
    CVelmDoc doc;
    std::string message;
    ASSERT_TRUE(doc.LoadCalibrationFile(path, message)) << message;

    // "grid" 0: nothing is built and no file appears.
    EXPECT_TRUE(doc.BuildGeoLookupGrid(true, message));
    EXPECT_EQ(doc.geoLookupGrid(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path + ".grid"));

    doc.info().gridCellsPerDegree = 2400;
    EXPECT_TRUE(doc.BuildGeoLookupGrid(true, message));
    ASSERT_NE(doc.geoLookupGrid(), nullptr);
    EXPECT_EQ(readAll(path + ".grid"), doc.geoLookupGrid()->fileBytes());

    // While the grid exists conversions come from it; after an edit from the fits.
    const GeoPoint g{46.09, 7.015};
    EXPECT_EQ(doc.GeoToPictureInside(g).x, doc.geoLookupGrid()->lookup(g).x);
    doc.points().edit(0).x = 1;
    doc.SetModifiedFlag(true);
    EXPECT_EQ(doc.geoLookupGrid(), nullptr);
    EXPECT_NEAR(doc.GeoToPictureInside(g).x, 300, 1);

    // A file that cannot be created: the message, and the grid stays in memory.
    CVelmDoc other;
    ASSERT_TRUE(other.LoadCalibrationFile(path, message));
    other.info().gridCellsPerDegree = 1200;
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(other.BuildGeoLookupGrid(true, message));
    EXPECT_EQ(message, "cannot open " + path + ".grid");
    EXPECT_NE(other.geoLookupGrid(), nullptr);

    // Absurd resolutions are refused rather than allocated.
    other.info().gridCellsPerDegree = 2000000000;
    EXPECT_FALSE(other.BuildGeoLookupGrid(false, message));
    EXPECT_EQ(other.geoLookupGrid(), nullptr);
}
