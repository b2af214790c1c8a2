#include "model/DelaunayMesh.h"
#include "model/TiePointSet.h"

#include <gtest/gtest.h>

#include <set>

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

TEST(DelaunayMesh, DisabledDuplicateAndCollinearPoints)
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

    // Three points on a line make no triangle of their own.
    const DelaunayMesh line(pointsAt({{46.0, 7.0}, {46.1, 7.1}, {46.2, 7.2}}));
    for (const MeshTriangle &t : line.triangles())
        EXPECT_TRUE(t.a->index >= 0 && t.b->index >= 0 && t.c->index >= 0);

    // A duplicate of an earlier point: every triangle uses real points only.
    const TiePointSet dup = pointsAt({{46.0, 7.0}, {46.1, 7.05}, {46.02, 7.2}, {46.1, 7.05}, {46.3, 7.1}});
    const DelaunayMesh dm(dup);
    EXPECT_FALSE(dm.triangles().empty());
    for (const MeshTriangle &t : dm.triangles())
        EXPECT_TRUE(t.a->index >= 0 && t.b->index >= 0 && t.c->index >= 0);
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
