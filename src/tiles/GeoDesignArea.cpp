/*
 * Turns tie-point bounds, the visible web-map area and dragged handle positions into the area a
 * geo version is designed on, plus its proposed file name, starting map type and status texts. The
 * area functions work in a fixed order: normalise, then pull in to at most 180 degrees wide, then
 * keep within the world, and only then enlarge or shrink. The status, estimate and refusal texts
 * derive tile counts and download sizes from an area and a zoom. No state is shared: every
 * function takes values and returns values, or changes the bounds passed to it.
 */
#include "tiles/GeoDesignArea.h"

#include "model/TiePointSet.h"
#include "platform/NumberText.h"
#include "tiles/GeoVersion.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileProviders.h"
#include "tiles/WebMapProtocol.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

constexpr int kDefaultMapTypeIndex = 5; // Bing/Normal

// Each side moved out by `k` of the span (in by -k); the second edge of each pair
// by `k` of the span that already holds the first move. Kept within -180 ... 180.
GeoBounds scaledArea(const GeoBounds &a, double k)
{
    GeoBounds r = a;
    // North moves first, and south then uses the moved span: with south 0, north 10 and k 0.1,
    // north becomes 11 and south becomes 0 - 11 * 0.1 = -1.1.
    r.north = std::min(180.0, a.north + (a.north - a.south) * k);
    r.south = std::max(-180.0, a.south - (r.north - a.south) * k);
    r.east = std::min(180.0, a.east + (a.east - a.west) * k);
    r.west = std::max(-180.0, a.west - (r.east - a.west) * k);
    return r;
}

} // namespace

GeoBounds EnlargedGeoArea(const GeoBounds &a)
{
    return scaledArea(a, 0.1);
}

GeoBounds ShrunkGeoArea(const GeoBounds &a)
{
    return scaledArea(a, -0.1);
}

GeoVersionStart NewGeoVersionStart(bool hasPicture, std::int32_t tileSource, const GeoBounds &pointsArea,
                                   const GeoBounds &visibleArea, const std::string &documentPath,
                                   const std::string &picturePath)
{
    if (hasPicture || tileSource != 0) {
        // Before the map has a file of its own, the picture's path gives the name.
        const std::string &named = documentPath.empty() ? picturePath : documentPath;
        // A geo version of a geo version is named after the same map, not
        // B.geomap.geomap, and never after a file that is there already (the map
        // itself): "B 2.geomap.velm", "B 3.geomap.velm", ...
        std::string base = geoVersionBase(named);
        // The 7 characters removed are ".geomap". For "B.geomap.velm", geoVersionBase gives
        // "B.geomap", which leaves "B". The first candidate, "B.geomap.velm", is the document
        // itself, so the loop goes on to "B 2.geomap.velm". Numbers are tried only up to 99.
        if (QString::fromStdString(base).endsWith(".geomap", Qt::CaseInsensitive)) {
            base.resize(base.size() - 7);
            std::string name = base + ".geomap.velm";
            for (int n = 2; n < 100 && (name == documentPath || QFileInfo::exists(QString::fromStdString(name))); ++n)
                name = base + " " + std::to_string(n) + ".geomap.velm";
            return {EnlargedGeoArea(pointsArea), name};
        }
        return {EnlargedGeoArea(pointsArea), base + ".geomap.velm"};
    }
    // Reached only with no picture and tile source 0.
    return {ShrunkGeoArea(visibleArea), "geomap.velm"};
}

GeoBounds DefaultGeoDesignArea()
{
    return MakeGeoBounds(37.73255, -119.59721, 37.75255, -119.57721);
}

bool IsUsableGeoArea(const GeoBounds &a)
{
    return !a.empty && a.east - a.west != 0 && a.north - a.south != 0;
}

void PullInToHalfTurn(GeoBounds &a)
{
    if (a.east - a.west > 180) {
        // With west -100 and east 120 the width is 220, so d = 20 + 1 = 21. The result runs from
        // -79 to 99, 178 degrees wide.
        const double d = (a.east - a.west - 180) * 0.5 + 1;
        a.east -= d;
        a.west += d;
    }
}

GeoBounds GeoDesignAreaFromPoints(const TiePointSet &points)
{
    GeoBounds a = points.enabledBounds();
    if (!a.empty) {
        PullInToHalfTurn(a);
        // keepSize false: an area crossing -180 is cut there instead of being moved.
        KeepWithinWorld(a, false);
    }
    return a;
}

int GeoDesignMapTypeIndex(std::int32_t tileSource)
{
    const auto table = TileProviderTable();
    // The first match wins, so if two providers share a numeric id, the one earlier in the table
    // is chosen.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i]->GetNumericId() == tileSource)
            return int(i);
    return kDefaultMapTypeIndex;
}

void KeepWithinWorld(GeoBounds &a, bool keepSize)
{
    // Non-finite longitudes leave the area untouched.
    if (!std::isfinite(a.west) || !std::isfinite(a.east))
        return;
    // Wholly west of the date line: the same place east of it.
    if (a.east < -180) {
        // West -200 and east -190 become 160 and 170.
        a.west += 360;
        a.east += 360;
    }
    if (a.west < -180) {
        // West -190 and east -170 become -180 and -160, so the width of 20 is kept unless east
        // reaches 180.
        if (keepSize)
            a.east = std::min(180.0, a.east + (-180 - a.west));
        a.west = -180;
    }
    if (a.east > 180)
        a.east = 180;
}
GeoBounds ResizedGeoArea(double south, double west, double north, double east)
{
    // An east edge dragged west of the west edge collapses onto it, and a south edge dragged north
    // of the north edge collapses onto it, so the width or height becomes 0.
    GeoBounds a = NormaliseVisibleArea(std::min(south, north), west, north, std::max(east, west));
    PullInToHalfTurn(a);
    KeepWithinWorld(a, false);
    return a;
}

GeoBounds MovedGeoArea(const GeoBounds &area, double latitude, double longitude)
{
    GeoBounds a = area;
    // These are the offsets from the current centre to the requested one; subtracting them from
    // every edge keeps the width and height.
    const double dlat = (a.north + a.south) / 2 - latitude;
    const double dlon = (a.east + a.west) / 2 - longitude;
    a.north -= dlat;
    a.south -= dlat;
    a.east -= dlon;
    a.west -= dlon;
    a = NormaliseVisibleArea(a.south, a.west, a.north, a.east);
    // keepSize true: an area moved across -180 is pushed east rather than cut.
    KeepWithinWorld(a, true);
    return a;
}

GeoBounds ResetGeoArea(double south, double west, double north, double east)
{
    GeoBounds a = NormaliseVisibleArea(south, west, north, east);
    // Pulling in happens before shrinking, so the tenth is taken from the pulled-in span.
    PullInToHalfTurn(a);
    return ShrunkGeoArea(a);
}

std::string GeoDesignStatus(const GeoBounds &area, int currentZoom, const CVelmTileProvider &provider)
{
    // Tiles are counted from zoom 0 up to this zoom, and the status line reports this zoom as the
    // max zoom.
    const int highest = std::min(ChooseZoomForArea(area).zoom, provider.GetMaxZoom());
    const std::int64_t tiles = CountTilesDownTo(area, 0, highest);
    // Decimal points whatever the locale.
    std::string text = "Current zoom " + std::to_string(currentZoom) + ", " + provider.GetDisplayName() + ", ";
    appendFixed(text, AreaWidthMetres(area) / 1000, 1);
    text += 'x';
    appendFixed(text, AreaHeightMetres(area) / 1000, 1);
    text += " km, " + std::to_string(tiles) + " tiles (~";
    appendFixed(text, DownloadMegabytes(tiles), 2);
    text += "MB) for max zoom " + std::to_string(highest);
    return text;
}

std::string GeoConfirmEstimate(const GeoBounds &area, int highestZoom)
{
    const std::int64_t tiles = CountTilesDownTo(area, 0, highestZoom);
    std::string text = formatFixed(AreaWidthMetres(area) / 1000, 1) + " x ";
    appendFixed(text, AreaHeightMetres(area) / 1000, 1);
    text += " km \r\n" + std::to_string(tiles) + " tiles (~";
    appendFixed(text, DownloadMegabytes(tiles), 2);
    text += "MB)";
    return text;
}

std::string GeoZoomRefusal(const GeoBounds &area, int highestZoom)
{
    // Beyond the zooms tiles exist for, the count would only overflow.
    const std::int64_t tiles = highestZoom > 30 ? INT64_MAX : CountTiles(area, std::max(0, highestZoom));
    // Above zoom 16 the tile count is taken at that single zoom and may be at most 100, and zooms
    // above 18 are refused. At zoom 16 or below, up to 16384 tiles are accepted. A negative zoom
    // counts as 0.
    if (highestZoom > 16) {
        if (tiles > 100)
            return "Max zoom too high -- to many tiles to load";
        if (highestZoom > 18)
            return "Max zoom too high";
        return {};
    }
    if (tiles > 16384)
        return "Max zoom too high -- to many tiles to load";
    return {};
}

} // namespace velm
