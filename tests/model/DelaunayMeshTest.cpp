#include "model/DelaunayMesh.h"
#include "model/TiePointSet.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

using namespace velm;

namespace {

TiePointSet pointsAt(std::initializer_list<std::pair<double, double>> latLon)
{
    TiePointSet set;
    for (auto [lat, lon] : latLon) {
        TiePoint p;
        p.lat = lat;
        p.lon = lon;
        set.add(p);
    }
    return set;
}

std::set<std::pair<int, int>> edgeIndices(const DelaunayMesh &mesh)
{
    std::set<std::pair<int, int>> r;
    for (const EdgeKey &e : MeshEdges(mesh))
        r.insert({std::min(e.first->index, e.second->index), std::max(e.first->index, e.second->index)});
    return r;
}

} // namespace

TEST(DelaunayMesh, ThreePointsMakeOneTriangle)
{
    const TiePointSet set = pointsAt({{46.0, 7.0}, {46.1, 7.05}, {46.02, 7.2}});
    const DelaunayMesh mesh(set);
    ASSERT_EQ(mesh.triangles().size(), 1u);
    EXPECT_EQ(MeshEdges(mesh).size(), 3u);
}

TEST(DelaunayMesh, SquareDiagonalRunsFromTheLastInsertedCorner)
{
    // All four corners lie on one circle; the inclusive test puts the fourth inside
    // the circle of the first three, so its cavity is re-fanned from it.
    const TiePointSet abcd = pointsAt({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    const DelaunayMesh m1(abcd);
    EXPECT_EQ(m1.triangles().size(), 2u);
    auto edges = edgeIndices(m1);
    EXPECT_EQ(edges.size(), 5u);
    EXPECT_TRUE(edges.count({1, 3})); // diagonal from the last point, 3, to its opposite corner 1
    EXPECT_FALSE(edges.count({0, 2}));

    const TiePointSet abdc = pointsAt({{0, 0}, {0, 1}, {1, 0}, {1, 1}});
    const DelaunayMesh m2(abdc);
    edges = edgeIndices(m2);
    EXPECT_EQ(edges.size(), 5u);
    EXPECT_TRUE(edges.count({0, 3})); // now (1, 1) comes last and its opposite is (0, 0)
}

TEST(DelaunayMesh, EdgesComeInKeyOrder)
{
    const TiePointSet set = pointsAt({{46.0, 7.3}, {46.2, 7.0}, {46.1, 7.1}, {46.3, 7.25}, {45.9, 7.1}, {46.05, 7.2}});
    const auto edges = MeshEdges(DelaunayMesh(set));
    ASSERT_FALSE(edges.empty());
    for (const EdgeKey &e : edges)
        EXPECT_FALSE(meshPointLess(e.second, e.first));
    for (size_t i = 1; i < edges.size(); ++i)
        EXPECT_TRUE(EdgeKeyLess()(edges[i - 1], edges[i]));
}

TEST(DelaunayMesh, DisabledAndTooFewPoints)
{
    TiePointSet set = pointsAt({{46.0, 7.0}, {46.1, 7.05}, {46.02, 7.2}, {46.5, 7.5}});
    set.edit(3).use = 0;
    const DelaunayMesh mesh(set);
    EXPECT_EQ(mesh.triangles().size(), 1u);
    for (const EdgeKey &e : MeshEdges(mesh)) {
        EXPECT_NE(e.first->index, 3);
        EXPECT_NE(e.second->index, 3);
    }

    // Fewer than three enabled points: no triangle survives the frame's removal.
    EXPECT_TRUE(DelaunayMesh(pointsAt({{46.0, 7.0}, {46.1, 7.1}})).triangles().empty());
    EXPECT_TRUE(DelaunayMesh(pointsAt({})).triangles().empty());
}

// Points on a line and points at one position, with the exact result: the triangles
// in list order with their vertices as stored (the inserted point first, then the
// cavity edge it was joined to), the edges in key order and the hull.
TEST(DelaunayMesh, CollinearAndDuplicatePointsExactly)
{
    using Triangle = std::array<int, 3>;
    using Edge = std::pair<int, int>;
    using LatLon = std::pair<double, double>;
    struct Case {
        const char *label;
        std::vector<LatLon> points;
        std::vector<int> disabled;
        std::vector<Triangle> triangles;
        std::vector<Edge> edges;
        std::vector<LatLon> hull;
    };
    const std::vector<Case> cases = {
        // All on one line: no triangle at all, the hull is the two ends.
        {"three on a diagonal", {{0, 0}, {1, 1}, {2, 2}}, {}, {}, {}, {{0, 0}, {2, 2}}},
        {"three on a diagonal, reversed", {{2, 2}, {1, 1}, {0, 0}}, {}, {}, {}, {{0, 0}, {2, 2}}},
        {"four on a parallel", {{46, 7}, {46, 7.25}, {46, 7.5}, {46, 8}}, {}, {}, {}, {{46, 7}, {46, 8}}},
        // Three on a parallel and one above the middle one: the only Delaunay
        // triangles are the two right triangles at the middle point, and their
        // circles keep the frame corners outside, so the hull edges survive.
        {"three on a parallel, then one above",
         {{46, 7}, {46, 7.5}, {46, 8}, {46.5, 7.5}}, {},
         {{3, 0, 1}, {3, 1, 2}},
         {{0, 1}, {0, 3}, {1, 3}, {1, 2}, {3, 2}},
         {{46, 7}, {46, 8}, {46.5, 7.5}}},
        // The same triangles when the point above comes first: vertex and list order
        // follow the insertion order.
        {"one above, then three on a parallel",
         {{46.5, 7.5}, {46, 7}, {46, 7.5}, {46, 8}}, {},
         {{2, 1, 0}, {3, 2, 0}},
         {{1, 2}, {1, 0}, {2, 0}, {2, 3}, {0, 3}},
         {{46, 7}, {46, 8}, {46.5, 7.5}}},
        {"three on a meridian, then one east",
         {{46, 7}, {46.5, 7}, {47, 7}, {46.5, 7.5}}, {},
         {{3, 0, 1}, {3, 1, 2}},
         {{0, 1}, {0, 3}, {1, 2}, {1, 3}, {2, 3}},
         {{46, 7}, {46.5, 7.5}, {47, 7}}},
        // A quadrilateral whose Delaunay diagonal runs from 0 to 3 (2 lies outside the
        // circle through 0, 1 and 3).
        {"quadrilateral",
         {{46.0, 7.0}, {46.0, 7.4}, {46.3, 7.1}, {46.25, 7.35}}, {},
         {{3, 0, 2}, {3, 0, 1}},
         {{0, 2}, {0, 3}, {0, 1}, {2, 3}, {3, 1}},
         {{46, 7}, {46, 7.4}, {46.25, 7.35}, {46.3, 7.1}}},
        // A later point at the position of 2 lies on the circle of every triangle
        // around 2 and takes its place: the triangle is re-made from it at the end of
        // the list, and 2 is left out of the mesh.
        {"quadrilateral with a later duplicate",
         {{46.0, 7.0}, {46.0, 7.4}, {46.3, 7.1}, {46.25, 7.35}, {46.3, 7.1}}, {},
         {{3, 0, 1}, {4, 0, 3}},
         {{0, 4}, {0, 3}, {0, 1}, {4, 3}, {3, 1}},
         {{46, 7}, {46, 7.4}, {46.25, 7.35}, {46.3, 7.1}}},
        {"quadrilateral with a disabled duplicate",
         {{46.0, 7.0}, {46.0, 7.4}, {46.3, 7.1}, {46.25, 7.35}, {46.3, 7.1}}, {4},
         {{3, 0, 2}, {3, 0, 1}},
         {{0, 2}, {0, 3}, {0, 1}, {2, 3}, {3, 1}},
         {{46, 7}, {46, 7.4}, {46.25, 7.35}, {46.3, 7.1}}},
        {"duplicate of the first point",
         {{46.3, 7.1}, {46.0, 7.0}, {46.0, 7.4}, {46.3, 7.1}, {46.25, 7.35}}, {},
         {{4, 1, 3}, {4, 1, 2}},
         {{1, 3}, {1, 4}, {1, 2}, {3, 4}, {4, 2}},
         {{46, 7}, {46, 7.4}, {46.25, 7.35}, {46.3, 7.1}}},
        // A point inside a triangle is joined to the frame corners as well as to the
        // three points (the frame is close), so only the triangle on its south side
        // is left; its duplicate takes that place.
        {"triangle with its inner point twice",
         {{46.0, 7.0}, {46.0, 7.4}, {46.3, 7.2}, {46.1, 7.2}, {46.1, 7.2}}, {},
         {{4, 0, 1}},
         {{0, 4}, {0, 1}, {4, 1}},
         {{46, 7}, {46, 7.4}, {46.3, 7.2}}},
        // All at one position: nothing to triangulate; the hull keeps the chain's two
        // starting points.
        {"all at one position", {{46, 7}, {46, 7}, {46, 7}}, {}, {}, {}, {{46, 7}, {46, 7}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TiePointSet set;
        for (auto [lat, lon] : c.points) {
            TiePoint p;
            p.lat = lat;
            p.lon = lon;
            set.add(p);
        }
        for (int i : c.disabled)
            set.edit(size_t(i)).use = 0;
        const DelaunayMesh mesh(set);
        std::vector<Triangle> triangles;
        for (const MeshTriangle &t : mesh.triangles())
            triangles.push_back({t.a->index, t.b->index, t.c->index});
        EXPECT_EQ(triangles, c.triangles);
        std::vector<Edge> edges;
        for (const EdgeKey &e : MeshEdges(mesh))
            edges.push_back({e.first->index, e.second->index});
        EXPECT_EQ(edges, c.edges);
        std::vector<LatLon> hull;
        for (const GeoPoint &g : ConvexHull(set))
            hull.push_back({g.lat, g.lon});
        EXPECT_EQ(hull, c.hull);
    }
}

TEST(DelaunayMesh, CachedOnTheSetUntilItChanges)
{
    TiePointSet set = pointsAt({{46.0, 7.0}, {46.1, 7.05}, {46.02, 7.2}, {46.2, 7.3}});
    const DelaunayMesh *first = &set.mesh();
    EXPECT_EQ(&set.mesh(), first);
    EXPECT_EQ(first->triangles().size(), 2u);
    set.edit(3).use = 0;
    EXPECT_EQ(set.mesh().triangles().size(), 1u);
}

TEST(ConvexHull, CounterClockwiseFromTheWest)
{
    TiePointSet set = pointsAt({{0, 0}, {1, 2}, {2, 0}, {1, 1}, {0.5, 3}, {5, 5}});
    set.edit(5).use = 0;
    const auto hull = ConvexHull(set);
    // From the westernmost point counter-clockwise in the (longitude, latitude) plane:
    // east along the south first. (1, 2) lies on the edge from (0.5, 3) to (2, 0) and
    // (1, 1) inside; both are left out.
    std::vector<std::pair<double, double>> got;
    for (const GeoPoint &g : hull)
        got.push_back({g.lat, g.lon});
    EXPECT_EQ(got, (std::vector<std::pair<double, double>>{{0, 0}, {0.5, 3}, {2, 0}}));

    EXPECT_EQ(ConvexHull(pointsAt({{1, 1}, {2, 2}})).size(), 2u);
    const auto parallel = ConvexHull(pointsAt({{5, 1}, {5, 2}, {5, 3}}));
    ASSERT_EQ(parallel.size(), 2u);
    EXPECT_EQ(parallel[0].lon, 1);
    EXPECT_EQ(parallel[1].lon, 3);
    EXPECT_TRUE(ConvexHull(pointsAt({{1, 1}})).empty());
}
