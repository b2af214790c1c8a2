#pragma once
// Delaunay triangulation and convex hull of the enabled tie points, in raw degrees
// (latitude first, longitude second, no cosine scaling).
//
// Which diagonal a square gets, and what happens with coincident points, is visible
// to users on the web map; the construction below therefore follows one fixed
// procedure: an inclusive circle test with a slightly enlarged radius, points
// inserted in set order, and cavity edges re-triangulated in edge-key order.

#include "model/TiePoint.h"

#include <array>
#include <memory>
#include <set>
#include <vector>

namespace velm {

class TiePointSet;

struct MeshTriangle {
    const TiePoint *a = nullptr;
    const TiePoint *b = nullptr;
    const TiePoint *c = nullptr;
    double centreLat = 0;
    double centreLon = 0;
    double radius2 = 0; // squared circumradius times (1 + 2^-20)

    MeshTriangle(const TiePoint *a, const TiePoint *b, const TiePoint *c);
    // Inclusive: a point on the circle counts as inside.
    bool circleContains(const TiePoint &p) const;
};

// Points ordered by longitude, then latitude.
bool meshPointLess(const TiePoint *a, const TiePoint *b);

// An edge with its smaller point first.
struct EdgeKey {
    const TiePoint *first = nullptr;
    const TiePoint *second = nullptr;

    // The key of the edge (p, q): the smaller point first; equal positions keep their order.
    static EdgeKey of(const TiePoint *p, const TiePoint *q);
};

struct EdgeKeyLess {
    bool operator()(const EdgeKey &x, const EdgeKey &y) const
    {
        if (meshPointLess(x.first, y.first))
            return true;
        if (meshPointLess(y.first, x.first))
            return false;
        return meshPointLess(x.second, y.second);
    }
};

using EdgeKeySet = std::set<EdgeKey, EdgeKeyLess>;

class DelaunayMesh {
public:
    // Triangulates the enabled points of `points`. The triangles refer to the set's
    // points, so the mesh must not outlive any change of the set.
    explicit DelaunayMesh(const TiePointSet &points);
    DelaunayMesh(const DelaunayMesh &) = delete;
    DelaunayMesh &operator=(const DelaunayMesh &) = delete;

    const std::vector<MeshTriangle> &triangles() const { return m_triangles; }

private:
    std::array<TiePoint, 4> m_corners;
    std::vector<MeshTriangle> m_triangles;
};

// The edges of all triangles, without duplicates, in key order.
std::vector<EdgeKey> MeshEdges(const DelaunayMesh &mesh);

// Counter-clockwise in the (longitude, latitude) plane from the westernmost point;
// empty with fewer than two enabled points.
std::vector<GeoPoint> ConvexHull(const TiePointSet &points);

} // namespace velm
