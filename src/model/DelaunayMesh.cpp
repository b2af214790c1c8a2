/*
 * Builds a Delaunay triangulation of the enabled tie points in the longitude–latitude plane by
 * Bowyer–Watson insertion. Two triangles first cover a frame around the enabled bounds. Each
 * enabled point then removes every triangle whose circumcircle contains it and is joined to the
 * boundary edges of the hole, and triangles touching the frame corners are dropped at the end.
 * Triangles hold pointers to the set's points and to the mesh's own corners. MeshEdges lists each
 * edge once, and ConvexHull builds the hull of the enabled points with a monotone chain.
 */
#include "model/DelaunayMesh.h"

#include "model/TiePointSet.h"

#include <algorithm>

namespace velm {

namespace {

constexpr double kEqualLatitude = 1.0 / (1 << 23);   // 2^-23
constexpr double kRadiusFactor = 1.0000009536743164; // 1 + 2^-20

// Latitudes closer than kEqualLatitude count as equal, so a bisector whose slope would divide by a
// near-zero latitude difference is handled as a meridian instead.
bool sameLatitude(const TiePoint *p, const TiePoint *q)
{
    const double d = p->lat - q->lat;
    return d > -kEqualLatitude && d < kEqualLatitude;
}

} // namespace

// The centre is where the perpendicular bisectors of ab and bc meet, each written as latitude
// against longitude with slope m. When one edge lies on a parallel, its bisector is the meridian
// through its midpoint, which fixes centreLon. radius2 stays squared and is widened by
// kRadiusFactor, so a point on the circle still counts as inside after rounding.
MeshTriangle::MeshTriangle(const TiePoint *pa, const TiePoint *pb, const TiePoint *pc)
    : a(pa), b(pb), c(pc)
{
    double radiusLon = a->lon;
    const bool abEqual = sameLatitude(b, a);
    const bool bcEqual = sameLatitude(c, b);
    if (abEqual && bcEqual) {
        // Three points on one parallel.
        centreLat = a->lat;
        // No circle passes through three points on a parallel. When b is east of a, the centre
        // goes midway between a and the eastern of b and c, with the radius measured from a.
        // Otherwise it goes midway between b and the western of a and c, with the radius measured
        // from that western point.
        if (b->lon > a->lon) {
            centreLon = (a->lon + std::max(b->lon, c->lon)) / 2;
        } else {
            const double west = std::min(a->lon, c->lon);
            centreLon = (b->lon + west) / 2;
            radiusLon = west;
        }
    } else if (abEqual) {
        const double m2 = -(c->lon - b->lon) / (c->lat - b->lat);
        centreLon = (a->lon + b->lon) / 2;
        centreLat = m2 * (centreLon - (b->lon + c->lon) / 2) + (b->lat + c->lat) / 2;
    } else if (bcEqual) {
        const double m1 = -(b->lon - a->lon) / (b->lat - a->lat);
        centreLon = (b->lon + c->lon) / 2;
        centreLat = m1 * (centreLon - (a->lon + b->lon) / 2) + (a->lat + b->lat) / 2;
    } else {
        const double m1 = -(b->lon - a->lon) / (b->lat - a->lat);
        const double m2 = -(c->lon - b->lon) / (c->lat - b->lat);
        const double mx1 = (a->lon + b->lon) / 2;
        const double my1 = (a->lat + b->lat) / 2;
        const double mx2 = (b->lon + c->lon) / 2;
        const double my2 = (b->lat + c->lat) / 2;
        centreLon = (m1 * mx1 - m2 * mx2 + my2 - my1) / (m1 - m2);
        centreLat = m1 * (centreLon - mx1) + my1;
    }
    const double dLat = a->lat - centreLat;
    const double dLon = radiusLon - centreLon;
    radius2 = (dLat * dLat + dLon * dLon) * kRadiusFactor;
}

// Compares squared distances, so no square root is taken.
bool MeshTriangle::circleContains(const TiePoint &p) const
{
    const double dLat = p.lat - centreLat;
    const double dLon = p.lon - centreLon;
    return radius2 >= dLat * dLat + dLon * dLon;
}

// Orders by longitude, then latitude; EdgeKey::of uses it so that (p, q) and (q, p) give the same
// key.
bool meshPointLess(const TiePoint *a, const TiePoint *b)
{
    if (a->lon != b->lon)
        return a->lon < b->lon;
    return a->lat < b->lat;
}

EdgeKey EdgeKey::of(const TiePoint *p, const TiePoint *q)
{
    if (meshPointLess(q, p))
        return {q, p};
    return {p, q};
}

DelaunayMesh::DelaunayMesh(const TiePointSet &points)
{
    const GeoBounds b = points.enabledBounds();
    // The frame: the bounds widened by a tenth; south and west are measured from the
    // already widened north and east.
    const double north = std::min(180.0, b.north + 0.1 * (b.north - b.south));
    // Latitudes 10 to 20 give north 21 and south 10 - 0.1 * (21 - 10) = 8.9; every frame value is
    // kept within ±180.
    const double south = std::max(-180.0, b.south - 0.1 * (north - b.south));
    const double east = std::min(180.0, b.east + 0.1 * (b.east - b.west));
    const double west = std::max(-180.0, b.west - 0.1 * (east - b.west));
    const GeoPoint corners[4] = {{south, west}, {north, west}, {north, east}, {south, east}};
    for (int i = 0; i < 4; ++i) {
        m_corners[i].lat = corners[i].lat;
        m_corners[i].lon = corners[i].lon;
        m_corners[i].index = -1;
    }
    // The frame rectangle, split along the diagonal from corner 0 to corner 2.
    m_triangles.emplace_back(&m_corners[0], &m_corners[1], &m_corners[2]);
    m_triangles.emplace_back(&m_corners[0], &m_corners[2], &m_corners[3]);

    for (size_t i = 0; i < points.size(); ++i) {
        const TiePoint &p = points[i];
        if (!p.use)
            continue;
        EdgeKeySet boundary;
        // An edge shared by two removed triangles is toggled twice and cancels out, so only the
        // outline of the hole stays in boundary.
        auto toggle = [&boundary](const TiePoint *u, const TiePoint *v) {
            const EdgeKey key = EdgeKey::of(u, v);
            auto it = boundary.find(key);
            if (it == boundary.end())
                boundary.insert(key);
            else
                boundary.erase(it);
        };
        std::vector<MeshTriangle> kept;
        kept.reserve(m_triangles.size() + 2);
        for (const MeshTriangle &t : m_triangles) {
            if (t.circleContains(p)) {
                toggle(t.a, t.b);
                toggle(t.b, t.c);
                toggle(t.a, t.c);
            } else {
                kept.push_back(t);
            }
        }
        m_triangles = std::move(kept);
        // Each new triangle joins p to one outline edge and keeps the address of the set's
        // element.
        for (const EdgeKey &e : boundary)
            m_triangles.emplace_back(&p, e.first, e.second);
    }

    // The corners carry index -1, so this removes every triangle that touches the frame; with no
    // enabled point the mesh ends up empty.
    std::erase_if(m_triangles, [](const MeshTriangle &t) {
        return t.a->index < 0 || t.b->index < 0 || t.c->index < 0;
    });
}

std::vector<EdgeKey> MeshEdges(const DelaunayMesh &mesh)
{
    // An edge shared by two triangles is inserted twice, and the set keeps it once.
    EdgeKeySet edges;
    for (const MeshTriangle &t : mesh.triangles()) {
        edges.insert(EdgeKey::of(t.a, t.b));
        edges.insert(EdgeKey::of(t.b, t.c));
        edges.insert(EdgeKey::of(t.c, t.a));
    }
    return {edges.begin(), edges.end()};
}

std::vector<GeoPoint> ConvexHull(const TiePointSet &points)
{
    std::vector<GeoPoint> pts;
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].use)
            pts.push_back(points[i].geo());
    if (pts.size() < 2)
        return {};
    // Stable sorting keeps set order among points of equal longitude.
    std::stable_sort(pts.begin(), pts.end(), [](const GeoPoint &a, const GeoPoint &b) { return a.lon < b.lon; });

    // Keeps the middle of the last three points only where the chain turns left.
    auto prune = [](std::vector<GeoPoint> &chain) {
        while (chain.size() > 2) {
            const GeoPoint &A = chain[chain.size() - 3];
            const GeoPoint &B = chain[chain.size() - 2];
            const GeoPoint &C = chain[chain.size() - 1];
            // A positive value is a counterclockwise turn from AB to AC in (lon, lat); collinear
            // middles (turn 0) are removed as well.
            const double turn = (C.lat - A.lat) * (B.lon - A.lon) - (B.lat - A.lat) * (C.lon - A.lon);
            if (turn > 0)
                break;
            chain.erase(chain.end() - 2);
        }
    };

    // The lower chain runs west to east from pts[0], and the upper chain runs east to west from
    // pts[n - 1].
    std::vector<GeoPoint> lower{pts[0], pts[1]};
    for (size_t i = 2; i < pts.size(); ++i) {
        lower.push_back(pts[i]);
        prune(lower);
    }
    const size_t n = pts.size();
    std::vector<GeoPoint> upper{pts[n - 1], pts[n - 2]};
    // Visits indices n - 3 down to 0; with two points it does nothing.
    for (size_t i = n - 2; i-- > 0;) {
        upper.push_back(pts[i]);
        prune(upper);
    }
    std::vector<GeoPoint> hull = lower;
    // The upper chain begins and ends with the points that end and begin the lower one, so only
    // its interior is added; two points give a hull of just those two.
    if (upper.size() > 2)
        hull.insert(hull.end(), upper.begin() + 1, upper.end() - 1);
    return hull;
}

} // namespace velm
