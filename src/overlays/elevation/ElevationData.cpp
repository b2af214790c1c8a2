/*
 * Decides whether a map document may carry elevation data, and loads or caches that data for it.
 * LoadElevation drops the old contours, takes the convex hull of the tie points and refuses areas
 * over one degree. It then fills a new ElevationGrid owned by the document, from the ".ele" cache
 * beside the document or, when the document is modified, unsaved or its cache unreadable, from
 * SRTM tiles through buildGrid. buildGrid masks the grid to the hull for non-linear maps and
 * rewrites the cache. Contours are traced from the grid, the hull is appended as a boundary
 * contour and picture positions are updated. MakeElevationCache runs the same build on a local
 * grid, leaving the document's grid and contours untouched.
 */
#include "overlays/elevation/ElevationData.h"

#include "model/DelaunayMesh.h"
#include "model/VelmDoc.h"
#include "overlays/elevation/ContourSet.h"
#include "overlays/elevation/ElevationGrid.h"
#include "platform/UserPrompt.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

// One latitude band of coverage. The same latitude appears in several rows with separate longitude
// ranges, so a lookup must scan every row rather than stop at the first latitude match.
struct CoverageRow {
    int lat, first, last;
};

// The one-arc-second elevation survey's coverage: {latitude, first longitude, last
// longitude}, whole degrees, both longitudes inclusive.
static constexpr CoverageRow kSrtm1Coverage[] = {
    {49, -124, -115}, {48, -126, -112}, {47, -125, -112}, {46, -125, -112}, {45, -125, -112},
    {44, -125, -112}, {43, -125, -112}, {42, -125, -112}, {41, -125, -112}, {40, -125, -112},
    {39, -125, -112}, {38, -124, -112}, {49, -110, -110}, {49, -108, -107}, {49, -105, -105}, {49, -100, -98},
    {48, -111, -98}, {47, -111, -98}, {46, -111, -98}, {45, -111, -98}, {44, -111, -98}, {43, -111, -98},
    {42, -111, -98}, {41, -111, -98}, {40, -111, -98}, {39, -111, -98}, {38, -111, -98}, {49, -97, -95},
    {48, -97, -88}, {47, -97, -88}, {47, -86, -86}, {46, -97, -84}, {45, -97, -84}, {44, -97, -84},
    {43, -97, -84}, {42, -97, -84}, {41, -97, -84}, {40, -97, -84}, {39, -97, -84}, {38, -97, -84},
    {37, -123, -101}, {36, -123, -101}, {35, -122, -101}, {34, -121, -101}, {33, -121, -101},
    {32, -119, -101}, {31, -114, -101}, {30, -106, -101}, {29, -105, -101}, {28, -104, -104},
    {28, -101, -101}, {37, -100, -84}, {36, -100, -84}, {35, -100, -84}, {34, -100, -84}, {33, -100, -84},
    {32, -100, -84}, {31, -100, -84}, {30, -100, -84}, {29, -100, -89}, {29, -86, -84}, {28, -100, -96},
    {28, -90, -90}, {27, -100, -97}, {26, -100, -98}, {25, -98, -98}, {47, -70, -68}, {46, -71, -68},
    {45, -83, -83}, {45, -75, -68}, {44, -83, -83}, {44, -77, -67}, {43, -83, -83}, {43, -80, -69},
    {42, -83, -71}, {41, -83, -70}, {40, -83, -73}, {39, -83, -75}, {38, -83, -75}, {37, -83, -76},
    {36, -83, -76}, {35, -83, -76}, {34, -83, -77}, {33, -83, -78}, {32, -83, -80}, {31, -83, -81},
    {30, -83, -82}, {29, -83, -81}, {28, -83, -81}, {27, -83, -81}, {26, -83, -81}, {25, -82, -81},
    {24, -83, -81}, {18, -76, -76}, {18, -68, -65}, {17, -68, -65}, {59, -165, -147}, {59, -145, -144},
    {59, -142, -135}, {58, -163, -152}, {58, -139, -134}, {57, -171, -170}, {57, -159, -153},
    {57, -137, -133}, {56, -170, -170}, {56, -162, -157}, {56, -155, -154}, {56, -136, -131},
    {55, -164, -159}, {55, -157, -156}, {55, -134, -130}, {54, -167, -160}, {54, -134, -131},
    {53, -170, -167}, {52, -177, -169}, {52, 178, 179}, {51, -180, -176}, {51, 178, 179}, {28, -179, -178},
    {27, -176, -176}, {26, -174, -174}, {23, -167, -167}, {23, -165, -165}, {23, -162, -162},
    {22, -161, -160}, {21, -161, -157}, {20, -158, -156}, {19, -157, -155}, {18, -156, -156},
    {16, -170, -170}, {6, -163, -163}, {5, -163, -163}, {0, -177, -177}, {-12, -172, -172}, {-15, -171, -169},
};

// Tile sources whose own maps already show terrain: ArcGIS/World, ArcGIS/USA, TopOSM,
// USGS/Topo.
bool isTerrainTileSource(int source)
{
    return source == 60 || source == 61 || source == 90 || source == 121;
}

// The bounds of the enabled tie points, widened by the picture corners when the
// calibration is linear.
GeoBounds elevationBounds(const CVelmDoc &doc)
{
    // Only enabled tie points count, so disabled points never widen the area that tiles are
    // fetched for.
    GeoBounds bounds = doc.points().enabledBounds();
    // A linear map projects all four picture corners into the bounds. A non-linear map keeps the
    // tie-point box alone, matching the hull mask that buildGrid applies to it.
    if (doc.IsLinear()) {
        const double w = doc.info().width, h = doc.info().height;
        for (const PicturePoint &corner : {PicturePoint{0, 0}, PicturePoint{w, h}, PicturePoint{w, 0},
                                           PicturePoint{0, h}})
            bounds.extend(doc.PictureToGeo(corner));
    }
    return bounds;
}

bool tooLarge(const GeoBounds &b)
{
    // Strictly greater and per axis: a box exactly one degree across is accepted, while 0.9° by
    // 1.2° is refused.
    return b.north - b.south > 1 || b.east - b.west > 1;
}

// For a linear map this is the full picture size. Otherwise it is the box spanned by the x and y
// of every tie point, enabled or not; it is zero with no points.
double mappedArea(const CVelmDoc &doc)
{
    if (doc.IsLinear())
        return double(doc.info().width) * double(doc.info().height);
    const TiePointSet &points = doc.points();
    if (points.size() == 0)
        return 0;
    // Seeded from the first point so no sentinel is needed; a single point gives zero area.
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (std::size_t i = 1; i < points.size(); ++i) {
        minX = std::min(minX, points[i].x);
        maxX = std::max(maxX, points[i].x);
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    return (maxX - minX) * (maxY - minY);
}

// The hull as a closed line with ten steps along each edge but the closing one.
std::unique_ptr<Contour> boundaryContour(const std::vector<GeoPoint> &hull)
{
    auto boundary = std::make_unique<Contour>();
    boundary->level = Contour::kBoundaryLevel;
    // An empty hull still yields a contour, with no nodes, which LoadElevation appends all the
    // same.
    if (hull.empty())
        return boundary;
    boundary->nodes.push_back({hull[0], {}});
    for (std::size_t v = 1; v < hull.size(); ++v) {
        const GeoPoint &prev = hull[v - 1], &cur = hull[v];
        // i runs 0 to 10 inclusive, so each edge adds 11 nodes, its first repeating the previous
        // node. A 3-point hull gives 1 + 2·11 + 1 = 24 nodes. The edge from the last vertex back
        // to hull[0] gets only the single closing node below.
        for (int i = 0; i <= 10; ++i)
            boundary->nodes.push_back(
                {{prev.lat + (cur.lat - prev.lat) * i / 10, prev.lon + (cur.lon - prev.lon) * i / 10}, {}});
    }
    boundary->nodes.push_back(boundary->nodes.front());
    return boundary;
}

} // namespace

bool Srtm1Covers(int lat, int lon)
{
    for (const CoverageRow &row : kSrtm1Coverage)
        if (row.lat == lat && row.first <= lon && lon <= row.last)
            return true;
    return false;
}

bool ElevationAllowed(const CVelmDoc &doc)
{
    const MapInfo &info = doc.info();
    // Only an active map qualifies, and never one whose tile source already shows terrain.
    if (info.state != MapStateActive || isTerrainTileSource(info.tileSource))
        return false;
    if (info.tileSource == 12 || info.tileSource == 13) {
        // The reference position is truncated to a whole-degree cell, e.g. 37.8, −119.2 tests cell
        // (37, −119). A NaN fails the range test below, so the coverage check is skipped for it.
        const double lat = std::trunc(info.latitude), lon = std::trunc(info.longitude);
        if (std::fabs(lat) <= 90 && std::fabs(lon) <= 180 && Srtm1Covers(int(lat), int(lon)))
            return false;
    }
    // At least five enabled tie points are required before the size of their area is considered.
    if (doc.points().enabledCount() < 5)
        return false;
    if (tooLarge(elevationBounds(doc)))
        return false;
    // Matching is done by MapInfo::matchesFilter; a match on either word refuses the map.
    if (info.matchesFilter(QStringLiteral("usgs")) || info.matchesFilter(QStringLiteral("topo")))
        return false;
    return true;
}

std::string ElevationCachePath(const CVelmDoc &doc)
{
    const std::string &path = doc.documentPath();
    if (path.empty())
        return {};
    // QFileInfo::suffix is the text after the last dot of the file name, and only that suffix and
    // its dot are cut, so "D.tar.velm" gives "D.tar.ele".
    const QFileInfo file(QString::fromStdString(path));
    const std::string suffix = file.suffix().toStdString();
    // With no suffix, ".ele" is appended to the whole path: "D" gives "D.ele", and "D." gives
    // "D..ele".
    if (suffix.empty())
        return path + ".ele";
    return path.substr(0, path.size() - suffix.size() - 1) + ".ele";
}

void ReleaseContours(CVelmDoc &doc)
{
    // Only the contour list is emptied; the document's grid stays in place.
    doc.contourSet().contours.clear();
}

namespace {

// Builds `grid` for the area of the tie points from the SRTM tiles, masked to their hull
// for a non-linear map, and writes it to the cache file when the document has a path.
bool buildGrid(const CVelmDoc &doc, const std::vector<GeoPoint> &hull, ElevationGrid &grid, UserPrompt &prompt)
{
    // These are the same bounds the callers checked for size, so the lattice covers exactly the
    // area that passed.
    const GeoBounds bounds = elevationBounds(doc);
    if (!grid.Build(bounds.north, bounds.east, bounds.south, bounds.west)) {
        prompt.warn(grid.error);
        return false;
    }
    if (!doc.IsLinear())
        grid.MaskToHull(hull);
    const std::string cachePath = ElevationCachePath(doc);
    // An unsaved document gets a grid but no cache. A failed save is reported through prompt but
    // does not fail the build.
    if (!cachePath.empty())
        grid.SaveCache(cachePath, prompt);
    return true;
}

} // namespace

bool MakeElevationCache(const CVelmDoc &doc, UserPrompt &prompt)
{
    // The size check comes before any tile is looked up or downloaded.
    if (tooLarge(elevationBounds(doc))) {
        prompt.warn("Map is too large to show elevation data");
        return false;
    }
    // The grid lives only for this call, so nothing the document holds changes.
    ElevationGrid grid;
    return buildGrid(doc, ConvexHull(doc.points()), grid, prompt);
}

bool LoadElevation(CVelmDoc &doc, CPgTaskProgress *, UserPrompt &prompt)
{
    // Contours go first, so even an early false return leaves the document without contours.
    ReleaseContours(doc);
    const std::vector<GeoPoint> hull = ConvexHull(doc.points());
    if (tooLarge(elevationBounds(doc))) {
        prompt.warn("Map is too large to show elevation data");
        return false;
    }

    // The previous grid is replaced before anything is read. If building then fails, the document
    // keeps this new, possibly partly filled grid.
    doc.setElevationGrid(std::make_unique<ElevationGrid>());
    ElevationGrid &grid = *doc.elevationGrid();
    const std::string cachePath = ElevationCachePath(doc);
    // Short-circuit order means LoadCache runs only for an unmodified, saved document, and any
    // failure there falls back to building from tiles.
    if (doc.IsModified() || cachePath.empty() || !grid.LoadCache(cachePath, prompt)) {
        if (!buildGrid(doc, hull, grid, prompt))
            return false;
    }

    ContourSet &set = doc.contourSet();
    TraceContours(grid, doc.metresPerPixel(), set, prompt);
    set.area = mappedArea(doc);
    // The boundary is appended after tracing, so it is the last contour in the set.
    set.contours.push_back(boundaryContour(hull));
    doc.UpdateContourPictures();
    return true;
}

} // namespace velm
