// The Web Mercator tile arithmetic: rounding of pixel and tile coordinates, tile counts,
// the zoom chosen for an area, range conversions and the Bing quadkey.

#include "tiles/TileGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velm {
namespace {

// The centre of a tile: safely inside it at its own zoom and every lower one.
double columnCentre(std::int64_t column, int zoom)
{
    // Averages the west edge of the column with the west edge of the next one. The midpoint lies
    // strictly between the two edges, so LonToTileX floors it back to the same column, and at
    // every lower zoom it falls in the parent tile that contains that column.
    return (TileXToLon(column, zoom) + TileXToLon(column + 1, zoom)) / 2;
}

// Averages the latitudes of the row's north edge and the next row's edge. The plain average is not
// the Mercator midpoint, but it still lies between the two edges, so LatToTileY maps it back to
// the same row.
double rowCentre(std::int64_t row, int zoom)
{
    return (TileYToLat(row, zoom) + TileYToLat(row + 1, zoom)) / 2;
}

// An area from the centre of one tile to the centre of another at the same zoom.
GeoBounds tileCentres(int zoom, std::int64_t westColumn, std::int64_t northRow, std::int64_t eastColumn,
                      std::int64_t southRow)
{
    // MakeGeoBounds takes south, west, north, east in that order, the same order as
    // MakeGeoBounds(35, -25, 71, 45) for Europe below.
    return MakeGeoBounds(rowCentre(southRow, zoom), columnCentre(westColumn, zoom), rowCentre(northRow, zoom),
                columnCentre(eastColumn, zoom));
}

// Zoom 0 is 256 pixels wide, so the equator lands on pixel 128. At zoom 1 the world is 512 pixels
// wide: lon 0 gives pixel 256, and 256 / 256 gives tile 1.
TEST(TileGeometry, PixelsTruncateTowardZeroAndTilesTakeTheFloor)
{
    struct Case {
        double lon, lat;
        int zoom;
        std::int32_t pixelX, pixelY, tileX, tileY;
    };
    const Case cases[] = {
        {-180, 0, 0, 0, 128, 0, 0},
        {0, 0, 1, 256, 256, 1, 1},
        {8.5417, 47.3769, 10, 137291, 91799, 536, 358},
        {179.9999, -85, 0, 255, 255, 0, 0},
        // Just outside the world: the pixel truncates to 0, the tile floors to -1.
        {-180.001, 85.1, 0, 0, 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lon << " " << c.lat << " z" << c.zoom);
        EXPECT_EQ(LonToPixelX(c.lon, c.zoom), c.pixelX);
        EXPECT_EQ(LatToPixelY(c.lat, c.zoom), c.pixelY);
        EXPECT_EQ(LonToTileX(c.lon, c.zoom), c.tileX);
        EXPECT_EQ(LatToTileY(c.lat, c.zoom), c.tileY);
    }
}

// Longitude is linear in the column: zoom 5 has 32 columns, so column 16 is 0°. Latitude follows
// Mercator: row 0's top edge is the projection's limit of about 85.05°, and row 1 at zoom 1 begins
// at the equator.
TEST(TileGeometry, TileEdgesConvertBackToDegrees)
{
    EXPECT_DOUBLE_EQ(TileXToLon(0, 5), -180.0);
    EXPECT_DOUBLE_EQ(TileXToLon(16, 5), 0.0);
    EXPECT_DOUBLE_EQ(TileXToLon(32, 5), 180.0);
    EXPECT_NEAR(TileYToLat(0, 1), 85.0511287798, 1e-9);
    EXPECT_NEAR(TileYToLat(1, 1), 0.0, 1e-12);
    EXPECT_NEAR(TileYToLat(2, 1), -85.0511287798, 1e-9);
    // A tile centre lies in that tile.
    EXPECT_EQ(LatToTileY(rowCentre(395, 10), 10), 395);
    EXPECT_EQ(LonToTileX(columnCentre(163, 10), 10), 163);
}

// A zoom-18 tile is about 0.00137° wide, so ±1e-5° around its centre stays inside it. The box
// therefore stays inside one tile at every lower zoom as well.
TEST(TileGeometry, CountTilesOfAnAreaInsideOneTileIsOneAtEveryZoom)
{
    const double lat = rowCentre(91000, 18);
    const double lon = columnCentre(136000, 18);
    const GeoBounds tiny = MakeGeoBounds(lat - 1e-5, lon - 1e-5, lat + 1e-5, lon + 1e-5);
    for (int zoom = 0; zoom <= 18; ++zoom)
        EXPECT_EQ(CountTiles(tiny, zoom), 1) << "zoom " << zoom;
}

// At zoom 1 the longitudes -25 and 45 fall in columns 0 and 1, while latitudes 35 and 71 both fall
// in the northern row, giving 2 tiles. The zoom-18 count is above 2^31, so a 32-bit product would
// overflow.
TEST(TileGeometry, CountTilesMultipliesRowsByColumnsIn64Bits)
{
    const GeoBounds europe = MakeGeoBounds(35, -25, 71, 45);
    EXPECT_EQ(CountTiles(europe, 1), 2);
    EXPECT_EQ(CountTiles(europe, 9), 9393);
    // Beyond 32 bits at zoom 18.
    EXPECT_EQ(CountTiles(europe, 18), 2413618900LL);
    // The box straddles both the equator and the prime meridian, so it covers 2 x 2 tiles.
    EXPECT_EQ(CountTiles(MakeGeoBounds(-1, -1, 1, 1), 4), 4);
}

TEST(TileGeometry, CountTilesDownToAddsFromTheHighestZoomAndStopsAtOneTile)
{
    const double lat = rowCentre(91000, 18);
    const double lon = columnCentre(136000, 18);
    const GeoBounds oneTile = MakeGeoBounds(lat, lon, lat, lon);
    const GeoBounds aroundOrigin = MakeGeoBounds(-1, -1, 1, 1); // 4 tiles at every zoom from 1, 1 at zoom 0
    const GeoBounds europe = MakeGeoBounds(35, -25, 71, 45);

    // The arguments are the lowest zoom, then the highest. A lowest zoom above the highest adds
    // nothing. The sum includes the zoom whose count is 1 and then stops.
    EXPECT_EQ(CountTilesDownTo(europe, 5, 3), 0);
    EXPECT_EQ(CountTilesDownTo(oneTile, 1, 18), 1);
    EXPECT_EQ(CountTilesDownTo(aroundOrigin, 1, 3), 12);
    EXPECT_EQ(CountTilesDownTo(aroundOrigin, 0, 3), 13);
    EXPECT_EQ(CountTilesDownTo(aroundOrigin, 3, 3), 4);
    // 9 + 4 + 2, then zoom 0 (1 tile) ends the sum.
    EXPECT_EQ(CountTilesDownTo(europe, 0, 3), 16);
    // Stops after zoom 4 of a 2 x 1 block whose zoom-4 count is already 1.
    const GeoBounds pair = tileCentres(5, 10, 7, 11, 7);
    EXPECT_EQ(CountTiles(pair, 5), 2);
    EXPECT_EQ(CountTiles(pair, 4), 1);
    // Zoom 5 gives 2 tiles and zoom 4 gives 1, for a total of 3. Zooms 3 to 0 would each add
    // another 1 if the sum continued.
    EXPECT_EQ(CountTilesDownTo(pair, 0, 5), 3);
}

TEST(TileGeometry, ChooseZoomForAreaAppliesTheTileLimitsInclusively)
{
    struct Case {
        const char *what;
        GeoBounds bounds;
        int zoom;
    };
    // These cases pin the limits: at most 100 tiles at zooms 18 and 17, and at most 16384 (128 x
    // 128) at zoom 16, each limit inclusive. When a zoom is over its limit, the next lower zoom is
    // tried; for example, 101 tiles at 18 become 51 at 17.
    const Case cases[] = {
        {"one tile", tileCentres(18, 136000, 91000, 136000, 91000), 18},
        {"100 tiles at 18", tileCentres(18, 136000, 91000, 136099, 91000), 18},
        {"101 tiles at 18, 51 at 17", tileCentres(18, 136000, 91000, 136100, 91000), 17},
        {"10 x 10 at 18", tileCentres(18, 136000, 91000, 136009, 91009), 18},
        {"11 x 10 at 18, 6 x 5 at 17", tileCentres(18, 136000, 91000, 136010, 91009), 17},
        {"more than 100 at 17", tileCentres(17, 68000, 45500, 68100, 45500), 16},
        {"16384 at 16", tileCentres(16, 34000, 22000, 34127, 22127), 16},
        {"16512 at 16", tileCentres(16, 34000, 22000, 34128, 22127), 15},
        {"Europe", MakeGeoBounds(35, -25, 71, 45), 9},
    };
    // The range returned must be the bounds' own rows and columns at the chosen zoom, recomputed
    // here with the same floor conversions.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TileRange range = ChooseZoomForArea(c.bounds);
        EXPECT_EQ(range.zoom, c.zoom);
        EXPECT_EQ(range.northRow, LatToTileY(c.bounds.north, c.zoom));
        EXPECT_EQ(range.southRow, LatToTileY(c.bounds.south, c.zoom));
        EXPECT_EQ(range.westColumn, LonToTileX(c.bounds.west, c.zoom));
        EXPECT_EQ(range.eastColumn, LonToTileX(c.bounds.east, c.zoom));
    }
}

TEST(TileGeometry, ChooseZoomForAreaFallsBackToZoomOneWithoutCounting)
{
    // Only bounds far outside the world exceed the limit at zoom 2; they get zoom 1.
    const TileRange range = ChooseZoomForArea(MakeGeoBounds(-85, -1e6, 85, 1e6));
    // Latitudes ±85 fall in rows 0 and 1 at zoom 1. The columns are left unclamped, so they equal
    // whatever LonToTileX gives for ±1e6.
    EXPECT_EQ(range.zoom, 1);
    EXPECT_EQ(range.northRow, 0);
    EXPECT_EQ(range.southRow, 1);
    EXPECT_EQ(range.westColumn, LonToTileX(-1e6, 1));
    EXPECT_EQ(range.eastColumn, LonToTileX(1e6, 1));
}

TEST(TileGeometry, RangeToBoundsGivesTheTileAlignedArea)
{
    // TileRange lists zoom, south row, north row, east column, west column. Rows and columns are
    // inclusive, so the south edge is the top of row southRow + 1 and the east edge is column
    // eastColumn + 1.
    const GeoBounds world = RangeToBounds(TileRange{1, 1, 0, 1, 0});
    EXPECT_NEAR(world.north, 85.0511287798, 1e-9);
    EXPECT_NEAR(world.south, -85.0511287798, 1e-9);
    EXPECT_DOUBLE_EQ(world.west, -180.0);
    EXPECT_DOUBLE_EQ(world.east, 180.0);

    const TileRange block{10, 396, 395, 165, 163};
    const GeoBounds b = RangeToBounds(block);
    EXPECT_DOUBLE_EQ(b.north, TileYToLat(395, 10));
    EXPECT_DOUBLE_EQ(b.south, TileYToLat(397, 10));
    EXPECT_DOUBLE_EQ(b.west, TileXToLon(163, 10));
    EXPECT_DOUBLE_EQ(b.east, TileXToLon(166, 10));
}

// At zoom 17 the same area would span about 64 x 64 tiles, well over 100, so zoom 16 is the
// highest that fits.
TEST(TileGeometry, MaxZoomForRangeChoosesForTheRangeArea)
{
    // Two by two tiles at zoom 12 are 32 x 32 (or 33 x 33) tiles at zoom 16.
    EXPECT_EQ(MaxZoomForRange(TileRange{12, 1501, 1500, 2101, 2100}), 16);
    // A single tile at zoom 18 stays at 18.
    EXPECT_EQ(MaxZoomForRange(TileRange{18, 91000, 91000, 136000, 136000}), 18);
}

TEST(TileGeometry, SetZoomDoublesUpwardsAndHalvesDownwardsWithinOneToEighteen)
{
    struct Case {
        TileRange from;
        int target;
        TileRange expected;
    };
    // All four edges scale by the same factor 2^(target - zoom), and division floors. For example,
    // 136007 / 4 = 34001 going down; 396 * 4 = 1584 going up, which is the first child row of the
    // old south row. Targets are clamped to 1..18: target 25 from zoom 17 doubles once, and target
    // 0 from zoom 3 divides by 4, so 7, 6, 5 and 4 all become 1.
    const Case cases[] = {
        {{18, 91003, 91000, 136007, 135999}, 16, {16, 22750, 22750, 34001, 33999}},
        {{10, 396, 395, 165, 163}, 12, {12, 1584, 1580, 660, 652}},
        {{10, 396, 395, 165, 163}, 10, {10, 396, 395, 165, 163}},
        {{17, 3, 2, 5, 4}, 25, {18, 6, 4, 10, 8}},
        {{3, 7, 6, 5, 4}, 0, {1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        TileRange r = c.from;
        SetZoom(r, c.target);
        SCOPED_TRACE(::testing::Message() << "from zoom " << c.from.zoom << " to " << c.target);
        EXPECT_EQ(r.zoom, c.expected.zoom);
        EXPECT_EQ(r.southRow, c.expected.southRow);
        EXPECT_EQ(r.northRow, c.expected.northRow);
        EXPECT_EQ(r.eastColumn, c.expected.eastColumn);
        EXPECT_EQ(r.westColumn, c.expected.westColumn);
    }
}

TEST(TileGeometry, AreaSizesUseTheMiddleLatitudeAndTheEarthRadius)
{
    // One degree of arc on a sphere of radius 6371000 m. Width is the span in degrees times this
    // value times the cosine of the middle latitude; at 59°–61° the middle is 60° and the cosine
    // is 0.5.
    const double oneDegree = 6371000.0 * 3.14159265358979323846 / 180.0;
    EXPECT_NEAR(AreaWidthMetres(MakeGeoBounds(-0.5, 10, 0.5, 11)), oneDegree * std::cos(0.0), 1e-6);
    EXPECT_NEAR(AreaHeightMetres(MakeGeoBounds(-0.5, 10, 0.5, 11)), oneDegree, 1e-6);
    // Width shrinks with the cosine of the middle latitude; order of edges does not matter.
    EXPECT_NEAR(AreaWidthMetres(MakeGeoBounds(59, 12, 61, 10)), 2 * oneDegree * 0.5, 1e-6);
    EXPECT_NEAR(AreaHeightMetres(MakeGeoBounds(61, 10, 59, 12)), 2 * oneDegree, 1e-6);
    // These pin DownloadMegabytes at two points: 0 for no tiles and 1.6 for 100 tiles.
    EXPECT_DOUBLE_EQ(DownloadMegabytes(100), 1.6);
    EXPECT_DOUBLE_EQ(DownloadMegabytes(0), 0.0);
}

TEST(TileGeometry, QuadKeyTakesOneDigitPerZoomFromTheTop)
{
    struct Case {
        int zoom;
        std::int64_t x, y;
        const char *key;
    };
    // Each digit reads one bit of x plus twice the same bit of y, starting from the top bit. For
    // 3/3/5, x = 011 and y = 101 give the digits 2, 1, 3. Column 262143 at zoom 18 has every x bit
    // set and y is 0, so every digit is 1.
    const Case cases[] = {
        {0, 0, 0, ""},   {1, 0, 0, "0"},   {1, 1, 0, "1"}, {1, 0, 1, "2"}, {1, 1, 1, "3"},
        {3, 3, 5, "213"}, {10, 163, 395, "0230102033"},
        {18, 262143, 0, "111111111111111111"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MakeQuadKey(c.zoom, c.x, c.y), c.key) << c.zoom << "/" << c.x << "/" << c.y;
}

} // namespace
} // namespace velm
