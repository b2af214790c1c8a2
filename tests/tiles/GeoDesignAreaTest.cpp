// The rules of designing a geo version's area: the start areas of the command, the
// view's resize, move and reset, the tile source it starts with, and the estimates
// and zoom checks the user sees.

#include "model/TiePointSet.h"
#include "support/GermanNumbers.h"
#include "tiles/GeoDesignArea.h"
#include "tiles/GeoVersion.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileProviders.h"

#include <gtest/gtest.h>

#include <cmath>


using namespace velm;

namespace {

void expectArea(const GeoBounds &got, const GeoBounds &want, const std::string &what)
{
    EXPECT_NEAR(got.south, want.south, 1e-9) << what;
    EXPECT_NEAR(got.west, want.west, 1e-9) << what;
    EXPECT_NEAR(got.north, want.north, 1e-9) << what;
    EXPECT_NEAR(got.east, want.east, 1e-9) << what;
    EXPECT_EQ(got.empty, 0) << what;
}

const CVelmTileProvider &providerAt(int index)
{
    return *TileProviderTable()[size_t(index)];
}

// Columns and rows of whole tiles at `zoom`, pulled in by a hair.
GeoBounds tiles(int zoom, int column, int row, int columns, int rows)
{
    const double hair = 1e-7;
    return MakeGeoBounds(TileYToLat(row + rows, zoom) + hair, TileXToLon(column, zoom) + hair,
                         TileYToLat(row, zoom) - hair, TileXToLon(column + columns, zoom) - hair);
}

// Inside one tile at zoom 18 near the equator, about 89 m on each side.
const GeoBounds kOneTile = MakeGeoBounds(0.0001, 0.0001, 0.0009, 0.0009);

} // namespace

TEST(GeoDesignArea, CommandEnlargesTheMapsAreaAndShrinksTheVisibleMap)
{
    // The second edge of each pair moves by a tenth of the span that already holds
    // the first move.
    const GeoBounds map = MakeGeoBounds(46.0, 7.0, 46.2, 7.4);
    expectArea(EnlargedGeoArea(map), MakeGeoBounds(45.978, 6.956, 46.22, 7.44), "enlarged");
    expectArea(ShrunkGeoArea(map), MakeGeoBounds(46.018, 7.036, 46.18, 7.36), "shrunk");
    // Kept within -180 ... 180.
    expectArea(EnlargedGeoArea(MakeGeoBounds(10, 100, 20, 179)), MakeGeoBounds(8.9, 92.0, 21.0, 180.0),
               "at the date line");
    expectArea(EnlargedGeoArea(MakeGeoBounds(10, -179, 20, -100)), MakeGeoBounds(8.9, -180.0, 21.0, -92.1),
               "west end");
}

TEST(GeoDesignArea, ANewGeoVersionStartsFromTheMapsPointsOrFromTheVisibleMap)
{
    const GeoBounds points = MakeGeoBounds(46.0, 7.0, 46.2, 7.4);
    const GeoBounds visible = MakeGeoBounds(45.0, 6.0, 47.0, 8.0);
    struct Case {
        const char *what;
        bool hasPicture;
        std::int32_t tileSource;
        const char *documentPath;
        const char *picturePath;
        bool fromPoints;
        const char *proposed;
    };
    const Case cases[] = {
        {"saved map with a picture", true, 0, "/maps/resort.velm", "/pics/resort.jpg", true,
         "/maps/resort.geomap.velm"},
        {"unsaved map: named after its picture", true, 0, "", "/pics/piste plan.jpeg", true,
         "/pics/piste plan.geomap.velm"},
        // A geo version of a geo version: named after the same map, never the map itself.
        {"a tile source without a picture", false, 13, "/maps/zermatt.geomap.velm", "", true,
         "/maps/zermatt 2.geomap.velm"},
        {"empty map", false, 0, "", "", false, "geomap.velm"},
        {"empty map with a file", false, 0, "/maps/empty.velm", "", false, "geomap.velm"},
    };
    for (const Case &c : cases) {
        const GeoVersionStart start =
            NewGeoVersionStart(c.hasPicture, c.tileSource, points, visible, c.documentPath, c.picturePath);
        expectArea(start.area, c.fromPoints ? EnlargedGeoArea(points) : ShrunkGeoArea(visible), c.what);
        EXPECT_EQ(start.proposedName, c.proposed) << c.what;
    }
}

TEST(GeoDesignArea, ResizeMoveAndResetKeepTheAreaInOrder)
{
    struct Case {
        const char *what;
        GeoBounds got;
        GeoBounds want;
    };
    const Case cases[] = {
        {"plain resize", ResizedGeoArea(46.0, 7.0, 46.2, 7.5), MakeGeoBounds(46.0, 7.0, 46.2, 7.5)},
        // The east handle dragged west of the west edge: zero width at the west edge.
        {"east past west", ResizedGeoArea(46.0, 7.3, 46.2, 7.1), MakeGeoBounds(46.0, 7.3, 46.2, 7.3)},
        // The south handle dragged north of the north edge: zero height at the north.
        {"south past north", ResizedGeoArea(46.4, 7.0, 46.2, 7.3), MakeGeoBounds(46.2, 7.0, 46.2, 7.3)},
        {"latitudes clamped", ResizedGeoArea(-88, 7.0, 89, 7.3), MakeGeoBounds(-85, 7.0, 85, 7.3)},
        // Wider than half a turn: pulled in by (200 - 180) / 2 + 1 on each side.
        {"pulled in", ResizedGeoArea(0, -100, 10, 100), MakeGeoBounds(0, -89, 10, 89)},
        {"moved", MovedGeoArea(MakeGeoBounds(46.0, 7.0, 46.2, 7.4), 45.0, 8.0), MakeGeoBounds(44.9, 7.8, 45.1, 8.2)},
        // Moved east over the date line: both sides come back by a whole turn, and as
        // there are no tiles west of -180 the area, keeping its size, starts there.
        {"moved over the date line", MovedGeoArea(MakeGeoBounds(46.0, 170, 46.2, 178), 46.1, 182),
         MakeGeoBounds(46.0, -180, 46.2, -172)},
        {"moved wholly past the date line", MovedGeoArea(MakeGeoBounds(46.0, 170, 46.2, 178), 46.1, 195),
         MakeGeoBounds(46.0, -169, 46.2, -161)},
        {"resized over the date line", ResizedGeoArea(46.0, -185, 46.2, -175), MakeGeoBounds(46.0, -180, 46.2, -175)},
        {"moved to the pole", MovedGeoArea(MakeGeoBounds(46.0, 7.0, 46.2, 7.4), 86, 7.2),
         MakeGeoBounds(85, 7.0, 85, 7.4)},
        // The visible map across the date line (west 170, east -170): -190 ... -170,
        // shrunk by a tenth, the west side held at -180.
        {"reset over the date line", ResetGeoArea(40, 170, 50, -170), MakeGeoBounds(40.9, -180, 49, -172)},
        {"reset", ResetGeoArea(46.0, 7.0, 46.2, 7.4), MakeGeoBounds(46.018, 7.036, 46.18, 7.36)},
    };
    for (const Case &c : cases)
        expectArea(c.got, c.want, c.what);
}

TEST(GeoDesignArea, StartAreaAndTileSourceOfTheView)
{
    TiePointSet corners;
    for (const GeoPoint &p : {GeoPoint{46.2, 7.0}, GeoPoint{46.0, 7.0}, GeoPoint{46.2, 7.4}, GeoPoint{46.0, 7.4}}) {
        TiePoint t;
        t.lat = p.lat;
        t.lon = p.lon;
        corners.add(t);
    }
    const GeoBounds a = GeoDesignAreaFromPoints(corners);
    expectArea(a, MakeGeoBounds(46.0, 7.0, 46.2, 7.4), "corners");
    EXPECT_TRUE(IsUsableGeoArea(a));

    // Corners that coincide (a new geo version of an empty map seen from nowhere)
    // give no area to design on; the default one is shown instead.
    TiePointSet same;
    for (int i = 0; i < 4; ++i)
        same.add(TiePoint{});
    EXPECT_FALSE(IsUsableGeoArea(GeoDesignAreaFromPoints(same)));
    EXPECT_FALSE(IsUsableGeoArea(MakeGeoBounds(46.0, 7.0, 46.2, 7.0)));
    EXPECT_FALSE(IsUsableGeoArea(GeoBounds{}));
    expectArea(DefaultGeoDesignArea(), MakeGeoBounds(37.73255, -119.59721, 37.75255, -119.57721), "default");

    EXPECT_EQ(GeoDesignMapTypeIndex(13), 1);  // OpenPisteMap
    EXPECT_EQ(GeoDesignMapTypeIndex(60), 7);  // ArcGIS/World
    EXPECT_EQ(GeoDesignMapTypeIndex(999), 5); // unknown: Bing/Normal
    EXPECT_EQ(GeoDesignMapTypeIndex(0), 5);
}

TEST(GeoDesignArea, StatusAndEstimatesCountDownFromTheChosenZoom)
{
    // One tile at every zoom: the count stops at once. OpenPisteMap ends at zoom 17.
    EXPECT_EQ(GeoDesignStatus(kOneTile, 12, providerAt(1)),
              "Current zoom 12, OpenPisteMap, 0.1x0.1 km, 1 tiles (~0.02MB) for max zoom 17");
    EXPECT_EQ(GeoDesignStatus(kOneTile, 3, providerAt(0)),
              "Current zoom 3, OpenStreetMap, 0.1x0.1 km, 1 tiles (~0.02MB) for max zoom 18");
    EXPECT_EQ(GeoConfirmEstimate(kOneTile, 18), "0.1 x 0.1 km \r\n1 tiles (~0.02MB)");
    // 2 x 2 tiles at zoom 17, aligned so that zoom 16 has 1: 4 + 1.
    const GeoBounds four = tiles(17, 68124, 46250, 2, 2);
    EXPECT_EQ(CountTiles(four, 16), 1);
    EXPECT_TRUE(GeoConfirmEstimate(four, 17).ends_with("\r\n5 tiles (~0.08MB)")) << GeoConfirmEstimate(four, 17);
}

TEST(GeoDesignArea, StatusAndEstimatesKeepDecimalPointsUnderADecimalCommaLocale)
{
    // The program runs under the user's locale, where "%0.1f" may write "0,1". The
    // locale must really be switched on (scripts/setup generates it).
    const velm::testing::GermanNumbers german;
    ASSERT_TRUE(german.on()) << "de_DE.UTF-8 is not available";
    EXPECT_EQ(GeoDesignStatus(kOneTile, 12, providerAt(1)),
              "Current zoom 12, OpenPisteMap, 0.1x0.1 km, 1 tiles (~0.02MB) for max zoom 17");
    EXPECT_EQ(GeoConfirmEstimate(kOneTile, 18), "0.1 x 0.1 km \r\n1 tiles (~0.02MB)");
}

TEST(GeoDesignArea, ZoomsThatNeedTooManyTilesAreRefused)
{
    const std::string tooMany = "Max zoom too high -- to many tiles to load";
    // 150 tiles at zoom 17.
    const GeoBounds wide = tiles(17, 68100, 46200, 15, 10);
    ASSERT_EQ(CountTiles(wide, 17), 150);
    EXPECT_EQ(GeoZoomRefusal(wide, 17), tooMany);
    EXPECT_EQ(GeoZoomRefusal(wide, 16), "");
    // Exactly 100 tiles pass at zoom 18.
    const GeoBounds hundred = tiles(18, 136250, 92500, 10, 10);
    EXPECT_EQ(GeoZoomRefusal(hundred, 18), "");
    EXPECT_EQ(GeoZoomRefusal(tiles(18, 136250, 92500, 101, 1), 18), tooMany);
    EXPECT_EQ(GeoZoomRefusal(kOneTile, 19), "Max zoom too high");
    EXPECT_EQ(GeoZoomRefusal(kOneTile, 99), tooMany);
    // Below zoom 17 the limit is 16,384 tiles.
    const GeoBounds big = tiles(16, 30000, 20000, 128, 128);
    EXPECT_EQ(GeoZoomRefusal(big, 16), "");
    EXPECT_EQ(GeoZoomRefusal(tiles(16, 30000, 20000, 129, 128), 16), tooMany);
}

namespace {

TEST(GeoDesignArea, AreasThatCannotBeMadeAreRefusedWithTheReason)
{
    const CVelmTileProvider &opm = providerAt(1);
    const double nan = std::nan("");
    struct Case {
        const char *what;
        GeoBounds area;
        int highest;
        const char *reason; // empty: accepted
    };
    const Case cases[] = {
        {"a resort", MakeGeoBounds(46.0, 7.0, 46.2, 7.4), 0, ""},
        {"no width (east dragged onto west)", MakeGeoBounds(46.0, 7.3, 46.2, 7.3), 0, "no width"},
        {"no height", MakeGeoBounds(46.2, 7.0, 46.2, 7.3), 0, "no height"},
        {"west of the date line", MakeGeoBounds(46.0, -182, 46.2, -174), 0, "longitudes -180 to 180"},
        {"not a number", MakeGeoBounds(46.0, nan, 46.2, 7.4), 0, "longitudes -180 to 180"},
        {"a hair wide at zoom 1", MakeGeoBounds(46.0, 7.0, 46.2, 7.0000001), 1, "less than a pixel wide"},
        // 582,000 pixels at zoom 12.
        {"a strip around the world", MakeGeoBounds(0, -100, 0.5, 100), 0, "Choose zoom 8 or lower."},
        {"the same strip at zoom 8", MakeGeoBounds(0, -100, 0.5, 100), 8, ""},
    };
    for (const Case &c : cases) {
        const std::string refusal = GeoVersionRefusal(c.area, opm, c.highest);
        if (*c.reason == 0)
            EXPECT_EQ(refusal, "") << c.what;
        else
            EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.what << ": " << refusal;
    }
}

} // namespace
