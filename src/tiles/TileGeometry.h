#pragma once
// The arithmetic of the spherical Web Mercator tiling used by the common web map tile
// servers: 256-pixel tiles, zoom z has 2^z x 2^z tiles, column 0 at longitude -180 and
// row 0 at the northern edge. Pure functions on plain values, safe from any thread.

#include "model/GeoTypes.h"

#include <cstdint>
#include <string>

namespace velm {

inline constexpr int kTileSize = 256;
// The zooms the area rules choose from; tile counts also accept zoom 0.
inline constexpr int kMaxAreaZoom = 18;
inline constexpr int kMinAreaZoom = 1;
// The area rules: the two highest zooms only for small areas, the others for more.
inline constexpr std::int64_t kMaxTilesAtHighZoom = 100;
inline constexpr std::int64_t kMaxTilesPerArea = 16384;
// Download estimate per tile (16 kB).
inline constexpr double kMegabytesPerTile = 0.016;

// The block of tiles that covers an area at one zoom; rows and columns inclusive.
struct TileRange {
    std::int32_t zoom = 0;
    std::int32_t southRow = 0;   // largest row number
    std::int32_t northRow = 0;   // smallest row number
    std::int32_t eastColumn = 0; // largest column
    std::int32_t westColumn = 0; // smallest column
};

// Global pixel column and row at a zoom, truncated toward zero.
std::int32_t LonToPixelX(double longitude, int zoom);
std::int32_t LatToPixelY(double latitude, int zoom);

// Tile column and row of a position at a zoom, rounded down.
std::int32_t LonToTileX(double longitude, int zoom);
std::int32_t LatToTileY(double latitude, int zoom);

// The western edge of a column and the northern edge of a row, in degrees.
double TileXToLon(std::int64_t column, int zoom);
double TileYToLat(std::int64_t row, int zoom);

// Number of tiles covering `bounds` at `zoom`. The caller keeps west <= east and the
// latitudes within +-85 degrees; nothing is clamped here.
std::int64_t CountTiles(const GeoBounds &bounds, int zoom);
// Tiles of the zooms from `highestZoom` down to `lowestZoom`, stopping after the first
// zoom whose count is 1 or less; 0 when the range is empty.
std::int64_t CountTilesDownTo(const GeoBounds &bounds, int lowestZoom, int highestZoom);

// The zoom used for an area, with the tile block that covers it at that zoom.
TileRange ChooseZoomForArea(const GeoBounds &bounds);
// The tile-aligned area covered by a range.
GeoBounds RangeToBounds(const TileRange &range);
// The zoom ChooseZoomForArea gives for the area of a range.
int MaxZoomForRange(const TileRange &range);
// Moves a range to another zoom within 1..18: doubling the coordinates per step up,
// halving them (integer division) per step down.
void SetZoom(TileRange &range, int zoom);

// Size of an area on a sphere of radius 6371 km, for the estimates shown to the user.
double AreaWidthMetres(const GeoBounds &bounds);
double AreaHeightMetres(const GeoBounds &bounds);
// Expected download size of a number of tiles.
double DownloadMegabytes(std::int64_t tiles);

// The Bing tile key: one digit per zoom level, most significant first; empty at zoom 0.
std::string MakeQuadKey(int zoom, std::int64_t x, std::int64_t y);

} // namespace velm
