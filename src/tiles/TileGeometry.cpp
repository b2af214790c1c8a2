/*
 * Converts between degrees and spherical Web Mercator tile and pixel coordinates, then uses those
 * conversions to size and choose tile blocks for an area. The degree-to-tile functions feed
 * CountTiles, which drives both CountTilesDownTo and the zoom choice in ChooseZoomForArea.
 * RangeToBounds goes back through TileXToLon and TileYToLat, and MaxZoomForRange chains the two
 * directions. Nothing keeps state, so calls may come in any order.
 */
#include "tiles/TileGeometry.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace velm {

namespace {

// 2^zoom as a double, exact for every zoom a tile server knows.
double tilesPerSide(int zoom)
{
    // ldexp scales by a power of two without rounding, e.g. zoom 3 gives 8.0.
    return std::ldexp(1.0, zoom);
}

// The Mercator row position of a latitude, 0 at the northern edge, 1 at the southern.
double mercatorFraction(double latitude)
{
    const double phi = latitude * kDegToRad;
    // Dividing the Mercator y by π maps it into ±1, and the last step into 0..1, so latitude 0
    // gives (1 − 0/π) × 0.5 = 0.5, the middle row at every zoom.
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) * 0.5;
}

// Converts to 32 bits without undefined behaviour for values the callers should never
// pass (a pole, a NaN): those saturate, or give 0 for a NaN.
std::int32_t toInt32(double value)
{
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // Tested first because every comparison with NaN is false, so a NaN would otherwise reach the
    // cast.
    if (std::isnan(value))
        return 0;
    if (value <= lo)
        return std::numeric_limits<std::int32_t>::min();
    if (value >= hi)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value); // truncates toward zero
}

} // namespace

std::int32_t LonToPixelX(double longitude, int zoom)
{
    // Example: longitude 90 at zoom 1 gives 2 × (270 / 360) × 256 = 384.
    return toInt32(tilesPerSide(zoom) * ((longitude + 180.0) / 360.0) * kTileSize);
}

std::int32_t LatToPixelY(double latitude, int zoom)
{
    return toInt32(mercatorFraction(latitude) * tilesPerSide(zoom) * kTileSize);
}

std::int32_t LonToTileX(double longitude, int zoom)
{
    // Longitude 0 at zoom 1 gives floor(0.5 × 2) = 1, the eastern half; longitude 180 gives
    // 2^zoom, one past the last column.
    return toInt32(std::floor((longitude + 180.0) / 360.0 * tilesPerSide(zoom)));
}

std::int32_t LatToTileY(double latitude, int zoom)
{
    return toInt32(std::floor(mercatorFraction(latitude) * tilesPerSide(zoom)));
}

double TileXToLon(std::int64_t column, int zoom)
{
    // Column 2^zoom gives +180, the eastern edge of the last column, which RangeToBounds uses for
    // its east side.
    return static_cast<double>(column) / tilesPerSide(zoom) * 360.0 - 180.0;
}

double TileYToLat(std::int64_t row, int zoom)
{
    const double pi = std::numbers::pi;
    // Inverse of mercatorFraction: row 0 gives atan(sinh π) ≈ 85.05°, row 2^zoom / 2 gives 0.
    return std::atan(std::sinh(pi - 2.0 * pi * static_cast<double>(row) / tilesPerSide(zoom))) / kDegToRad;
}

std::int64_t CountTiles(const GeoBounds &bounds, int zoom)
{
    // The south row is the larger number, so south − north + 1 counts rows inclusively; the 64-bit
    // arithmetic cannot overflow even for saturated 32-bit rows.
    const std::int64_t rows = std::int64_t{LatToTileY(bounds.south, zoom)} - LatToTileY(bounds.north, zoom) + 1;
    const std::int64_t columns = std::int64_t{LonToTileX(bounds.east, zoom)} - LonToTileX(bounds.west, zoom) + 1;
    return rows * columns;
}

std::int64_t CountTilesDownTo(const GeoBounds &bounds, int lowestZoom, int highestZoom)
{
    std::int64_t total = 0;
    for (int zoom = highestZoom; zoom >= lowestZoom; --zoom) {
        const std::int64_t count = CountTiles(bounds, zoom);
        total += count;
        // Once the area fits in one tile, every lower zoom adds nothing worth counting.
        if (count <= 1)
            break;
    }
    return total;
}

TileRange ChooseZoomForArea(const GeoBounds &bounds)
{
    int zoom = kMaxAreaZoom;
    // The two highest zooms use the small limit kMaxTilesAtHighZoom: an area of 150 tiles at 18
    // and 40 at 17 gets zoom 17.
    if (CountTiles(bounds, kMaxAreaZoom) > kMaxTilesAtHighZoom) {
        zoom = kMaxAreaZoom - 1;
        if (CountTiles(bounds, zoom) > kMaxTilesAtHighZoom) {
            // From 16 down: the first zoom within the limit; zoom 1 is never counted.
            zoom = kMaxAreaZoom - 2;
            while (zoom > kMinAreaZoom && CountTiles(bounds, zoom) > kMaxTilesPerArea)
                --zoom;
        }
    }
    TileRange range;
    range.zoom = zoom;
    range.southRow = LatToTileY(bounds.south, zoom);
    range.northRow = LatToTileY(bounds.north, zoom);
    range.eastColumn = LonToTileX(bounds.east, zoom);
    range.westColumn = LonToTileX(bounds.west, zoom);
    return range;
}

GeoBounds RangeToBounds(const TileRange &range)
{
    GeoBounds bounds;
    bounds.north = TileYToLat(range.northRow, range.zoom);
    // The south edge is the top of the row below, hence row + 1, widened first so it cannot
    // overflow int32.
    bounds.south = TileYToLat(std::int64_t{range.southRow} + 1, range.zoom);
    bounds.west = TileXToLon(range.westColumn, range.zoom);
    bounds.east = TileXToLon(std::int64_t{range.eastColumn} + 1, range.zoom);
    bounds.empty = 0;
    return bounds;
}

int MaxZoomForRange(const TileRange &range)
{
    // Round-trips the range through its tile-aligned degrees, so the area rules judge whole tiles
    // rather than the original area.
    return ChooseZoomForArea(RangeToBounds(range)).zoom;
}

void SetZoom(TileRange &range, int zoom)
{
    while (range.zoom < zoom && range.zoom < kMaxAreaZoom) {
        ++range.zoom;
        // Each coordinate becomes its first child: row 5 at zoom 10 becomes row 10 at zoom 11.
        range.southRow *= 2;
        range.northRow *= 2;
        range.eastColumn *= 2;
        range.westColumn *= 2;
    }
    // Halving gives exactly the parent tiles (coordinates are never negative).
    while (range.zoom > zoom && range.zoom > kMinAreaZoom) {
        --range.zoom;
        range.southRow /= 2;
        range.northRow /= 2;
        range.eastColumn /= 2;
        range.westColumn /= 2;
    }
}

double AreaWidthMetres(const GeoBounds &bounds)
{
    const double middleLatitude = (bounds.north + bounds.south) / 2.0 * kDegToRad;
    // Width along the middle latitude, scaled by its cosine; one degree at the equator is 0.01745
    // × 6371000 ≈ 111.2 km with the header's radius.
    return std::fabs((bounds.west - bounds.east) * kDegToRad) * std::cos(middleLatitude) * kEarthRadiusMetres;
}

double AreaHeightMetres(const GeoBounds &bounds)
{
    return std::fabs((bounds.south - bounds.north) * kDegToRad) * kEarthRadiusMetres;
}

double DownloadMegabytes(std::int64_t tiles)
{
    return static_cast<double>(tiles) * kMegabytesPerTile;
}

std::string MakeQuadKey(int zoom, std::int64_t x, std::int64_t y)
{
    std::string key;
    for (int i = zoom; i >= 1; --i) {
        const std::int64_t bit = std::int64_t{1} << (i - 1);
        // Bit i−1 of x adds 1 and of y adds 2; zoom 3, x = 3, y = 5 gives the digits 2, 1, 3, key
        // "213".
        const int digit = ((x & bit) ? 1 : 0) + ((y & bit) ? 2 : 0);
        key += static_cast<char>('0' + digit);
    }
    return key;
}

} // namespace velm
