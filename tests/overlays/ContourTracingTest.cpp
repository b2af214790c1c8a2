// Contour tracing checked node by node against a plain, unoptimised transcription of
// the tracing rules (linear searches over a list of lines), and the choice of the
// contour interval from the terrain.

#include "overlays/elevation/ContourSet.h"
#include "overlays/elevation/ElevationGrid.h"
#include "platform/UserPrompt.h"
#include "support/RecordingPrompt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <random>

using namespace velm;
using velm::testing::RecordingPrompt;

namespace {

// ---- the reference: every rule written out as plainly as possible

struct RefLine {
    int level;
    std::vector<GeoPoint> nodes;
};

// Two points count as the same node when both latitude and longitude differ by at most 1e-7
// degrees, so a crossing computed separately in two neighbouring cells still joins.
bool eq(const GeoPoint &a, const GeoPoint &b)
{
    return std::fabs(a.lat - b.lat) <= 1e-7 && std::fabs(a.lon - b.lon) <= 1e-7;
}

// Builds lines from segments in the order they arrive, using linear searches. The order of `lines`
// and of nodes within each line is what the traced contours are compared against.
struct Reference {
    std::list<RefLine> lines;
    // Counts only segments that reach the search below; zero-length segments are dropped before
    // counting.
    int segments = 0;

    // Extends the first same-level line whose end touches the segment, testing back before front
    // and p1 before p2. If no line matches, it starts a new line at the end of the list. If one
    // does, it then tries one join of that line with another.
    void add(int level, GeoPoint p1, GeoPoint p2)
    {
        if (eq(p1, p2))
            return;
        ++segments;
        std::list<RefLine>::iterator q = lines.end();
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            if (it->level != level)
                continue;
            std::vector<GeoPoint> &n = it->nodes;
            if (eq(n.back(), p1)) {
                n.push_back(p2);
            } else if (eq(n.back(), p2)) {
                n.push_back(p1);
            } else if (eq(n.front(), p1)) {
                n.insert(n.begin(), p2);
            } else if (eq(n.front(), p2)) {
                n.insert(n.begin(), p1);
            } else {
                continue;
            }
            q = it;
            break;
        }
        // No line took the segment, so it becomes a new two-node line and no join is attempted.
        if (q == lines.end()) {
            lines.push_back({level, {p1, p2}});
            return;
        }
        // At most one join happens per added segment, because the loop returns after the first
        // join. A line touching two others is merged with the first one found in list order.
        for (auto c = lines.begin(); c != lines.end(); ++c) {
            if (c == q || c->level != level)
                continue;
            std::vector<GeoPoint> &cn = c->nodes;
            std::vector<GeoPoint> &qn = q->nodes;
            if (eq(cn.back(), qn.front())) {
                // Appends q after c, starting at qn.begin() + 1 so the shared node is not
                // duplicated.
                cn.insert(cn.end(), qn.begin() + 1, qn.end());
                lines.erase(q);
            } else if (eq(cn.back(), qn.back())) {
                // Both lines end at the shared node, so q is reversed to start there before it is
                // appended to c.
                std::reverse(qn.begin(), qn.end());
                cn.insert(cn.end(), qn.begin() + 1, qn.end());
                lines.erase(q);
            } else if (eq(cn.front(), qn.front())) {
                // Both lines start at the shared node, so c is reversed to end there. For example,
                // c = [B, A] and q = [B, C] give c = [A, B, C].
                std::reverse(cn.begin(), cn.end());
                cn.insert(cn.end(), qn.begin() + 1, qn.end());
                lines.erase(q);
            } else if (eq(cn.front(), qn.back())) {
                // Here the survivor is q and c is erased, so the merged line keeps q's place in
                // the list.
                qn.insert(qn.end(), cn.begin() + 1, cn.end());
                lines.erase(c);
            } else {
                continue;
            }
            return;
        }
    }
};

void referenceTrace(const ElevationGrid &g, int d, int interval, Reference &ref)
{
    // A sample index maps to degrees as index / k minus 90 for rows and minus 180 for columns.
    const double k = g.samplesPerDegree;
    // Cells span d samples and start at minRow/minCol. A trailing strip narrower than d is never
    // traced.
    for (int r0 = g.minRow; r0 <= g.maxRow - d; r0 += d) {
        for (int c0 = g.minCol; c0 <= g.maxCol - d; c0 += d) {
            const int c1 = c0 + d, r1 = r0 + d;
            const double SW = g.z(c0, r0), SE = g.z(c1, r0), NW = g.z(c0, r1), NE = g.z(c1, r1);
            // -32768 marks a sample with no value; a cell with any such corner yields nothing.
            if (SW == -32768 || SE == -32768 || NW == -32768 || NE == -32768)
                continue;
            if (SW == SE && SW == NW && SW == NE)
                continue;
            const double p0 = r0 / k - 90, p1 = r1 / k - 90, l0 = c0 / k - 180, l1 = c1 / k - 180;
            const double lo = std::min(std::min(SW, SE), std::min(NW, NE));
            const double hi = std::max(std::max(SW, SE), std::max(NW, NE));
            // Scans every level from -40000 to 40000 in steps of the interval, keeping only those
            // within the cell's corner range.
            for (int L = -40000; L <= 40000; L += interval) {
                if (L < lo || L > hi)
                    continue;
                // The test is half-open: an edge is cut exactly when one end is above L and the
                // other is not. For example, with ends 95 and 115, the edge is cut at L = 95 and L
                // = 100 but not at L = 115. Around a cell this gives 0, 2 or 4 cut edges.
                auto cut = [L](double a, double b) { return std::min(a, b) <= L && L < std::max(a, b); };
                const bool w = cut(SW, NW), e = cut(SE, NE), s = cut(SW, SE), n = cut(NW, NE);
                // The crossings are found by linear interpolation along each edge. Each one is
                // only passed to add when its edge is cut.
                const GeoPoint W{p0 + (L - SW) / (NW - SW) * (p1 - p0), l0};
                const GeoPoint E{p0 + (L - SE) / (NE - SE) * (p1 - p0), l1};
                const GeoPoint S{p0, l0 + (L - SW) / (SE - SW) * (l1 - l0)};
                const GeoPoint N{p1, l0 + (L - NW) / (NE - NW) * (l1 - l0)};
                // With four cut edges, the saddle is always split as E–S and W–N, whatever the
                // values in the middle.
                if (w && e && s && n) {
                    ref.add(L, E, S);
                    ref.add(L, W, N);
                } else if (w && e) {
                    ref.add(L, E, W);
                } else if (s && n) {
                    ref.add(L, N, S);
                } else if (s && e) {
                    ref.add(L, E, S);
                } else if (w && s) {
                    ref.add(L, W, S);
                } else if (n && e) {
                    ref.add(L, E, N);
                } else if (n && w) {
                    ref.add(L, W, N);
                }
            }
        }
    }
}

// Places the grid at 8°E, 46°N plus 17 columns and 5 rows, so node coordinates are not whole
// degrees. Heights are narrowed to int16.
ElevationGrid gridOf(int width, int height, const std::function<int(int c, int r)> &height_at)
{
    ElevationGrid g;
    g.samplesPerDegree = 1200;
    g.minCol = 1200 * (8 + 180) + 17;
    g.minRow = 1200 * (46 + 90) + 5;
    g.maxCol = g.minCol + width - 1;
    g.maxRow = g.minRow + height - 1;
    g.samples.resize(std::size_t(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            g.z(g.minCol + c, g.minRow + r) = std::int16_t(height_at(c, r));
    return g;
}

void expectSameAsReference(const ElevationGrid &grid, int step, int interval)
{
    ContourSet set;
    RecordingPrompt prompt;
    TraceOptions options;
    options.step = step;
    options.interval = interval;
    // Passes step and interval explicitly, so the interval chosen from the terrain does not take
    // part here.
    ASSERT_TRUE(TraceContours(grid, 0, set, prompt, options));
    Reference ref;
    referenceTrace(grid, step, interval, ref);
    EXPECT_EQ(set.segmentCount, ref.segments);
    ASSERT_EQ(set.contours.size(), ref.lines.size());
    auto line = ref.lines.begin();
    for (std::size_t i = 0; i < set.contours.size(); ++i, ++line) {
        const Contour &c = *set.contours[i];
        ASSERT_EQ(c.level, line->level) << "contour " << i;
        ASSERT_EQ(c.nodes.size(), line->nodes.size()) << "contour " << i;
        for (std::size_t j = 0; j < c.nodes.size(); ++j) {
            // Coordinates are compared exactly, not with eq. The traced set must reproduce the
            // reference arithmetic and its line and node order.
            ASSERT_EQ(c.nodes[j].geo.lat, line->nodes[j].lat) << "contour " << i << " node " << j;
            ASSERT_EQ(c.nodes[j].geo.lon, line->nodes[j].lon) << "contour " << i << " node " << j;
        }
    }
}

} // namespace

TEST(ContourTracing, MatchesThePlainTranscriptionNodeByNode)
{
    // A fixed seed keeps the noisy case repeatable. The lambda captures rng by reference, so its
    // draws depend on the order in which gridOf visits samples.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-6, 6);
    struct Case {
        const char *name;
        int width, height, step, interval;
        std::function<int(int, int)> z;
    };
    const std::vector<Case> cases = {
        {"two hills and a saddle", 60, 50, 1, 20,
         [](int c, int r) {
             const double a = std::exp(-((c - 18.0) * (c - 18) + (r - 20.0) * (r - 20)) / 120.0);
             const double b = std::exp(-((c - 40.0) * (c - 40) + (r - 28.0) * (r - 28)) / 90.0);
             return int(300 + 260 * a + 200 * b);
         }},
        {"noisy slope with holes", 45, 40, 1, 10,
         [&](int c, int r) { return (c * 7 + r * 3) % 37 == 0 ? -32768 : 100 + 4 * c - 3 * r + noise(rng); }},
        {"below sea level", 30, 30, 1, 10, [](int c, int r) { return -40 + 3 * c - 2 * r + (c * r) % 7; }},
        {"checkerboard saddles", 24, 24, 1, 10, [](int c, int r) { return (c + r) % 2 ? 115 : 95; }},
        {"corner values on levels", 30, 25, 1, 20, [](int c, int r) { return 20 * ((c / 3 + r / 4) % 5); }},
        {"coarse step", 80, 70, 3, 20,
         [](int c, int r) { return int(500 + 300 * std::sin(c / 9.0) * std::cos(r / 7.0)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectSameAsReference(gridOf(c.width, c.height, c.z), c.step, c.interval);
    }
}

TEST(ContourTracing, CellsWithoutValueOrFlatGiveNoSegments)
{
    // One no-value corner in the middle of a steady slope: the four cells around it
    // trace nothing, the others do.
    const ElevationGrid holed = gridOf(3, 3, [](int c, int r) { return c == 1 && r == 1 ? -32768 : 10 * c + 25; });
    ContourSet set;
    RecordingPrompt prompt;
    TraceOptions fixed{1, 10};
    // Every cell of the 3×3 grid touches the centre sample, so no cell is traced at all.
    ASSERT_TRUE(TraceContours(holed, 0, set, prompt, fixed));
    EXPECT_EQ(set.segmentCount, 0);
    EXPECT_TRUE(set.contours.empty());

    const ElevationGrid flat = gridOf(20, 20, [](int, int) { return 740; });
    ContourSet flatSet;
    // Uses default options, so the interval comes from the terrain. A flat grid falls into the
    // first row of the table, and no prompt is shown.
    ASSERT_TRUE(TraceContours(flat, 0, flatSet, prompt));
    EXPECT_TRUE(flatSet.contours.empty());
    EXPECT_EQ(flatSet.interval, 10);
    EXPECT_EQ(flatSet.indexInterval, 50);
    EXPECT_TRUE(prompt.texts.empty());
}

TEST(ContourTracing, IntervalFollowsTheTerrainMeasure)
{
    struct Case {
        std::int64_t v;
        int interval, index;
    };
    // Row 1 needs V/10 below 4000, the others V/interval below 15000.
    const Case cases[] = {
        {0, 10, 50},           {39999, 10, 50},        {40000, 20, 100},        {299999, 20, 100},
        {300000, 50, 100},     {749999, 50, 100},      {750000, 100, 500},      {2999999, 200, 1000},
        {7499999, 500, 1000},  {14999999, 1000, 1000},
    };
    for (const Case &c : cases) {
        ContourSet set;
        // Boundaries are exclusive. For example, 40000 / 10 = 4000 is not below 4000, so 40000
        // moves to 20, and 750000 / 50 = 15000 moves to 100.
        ASSERT_TRUE(ChooseContourInterval(c.v, set)) << c.v;
        EXPECT_EQ(set.interval, c.interval) << c.v;
        EXPECT_EQ(set.indexInterval, c.index) << c.v;
    }
    // Nothing fits: the earlier choice stays; with no choice at all the tracing stops.
    ContourSet kept;
    kept.interval = 50;
    kept.indexInterval = 100;
    // 15000000 / 1000 = 15000 is not below 15000, so no row fits.
    EXPECT_TRUE(ChooseContourInterval(15000000, kept));
    EXPECT_EQ(kept.interval, 50);
    ContourSet none;
    none.interval = 0;
    EXPECT_FALSE(ChooseContourInterval(15000000, none));
    const ElevationGrid steep = gridOf(14, 14, [](int c, int r) { return (c + r) % 2 ? 30000 : -30000; });
    RecordingPrompt prompt;
    none.interval = 0;
    // With no earlier interval the call fails, and the user sees exactly one prompt text.
    EXPECT_FALSE(TraceContours(steep, 0, none, prompt));
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"Too many contour lines"});
}

TEST(ContourTracing, TerrainMeasureSumsHorizontalAndVerticalSteps)
{
    // z = 3c + 5r: each counted cell adds 3d + 5d; cells touching a hole are skipped.
    const ElevationGrid g = gridOf(5, 4, [](int c, int r) { return c == 4 && r == 3 ? -32768 : 3 * c + 5 * r; });
    // With step 1 there are 4 × 3 = 12 cells; the one touching (4,3) is skipped, leaving 11 × 8 =
    // 88.
    EXPECT_EQ(TerrainMeasure(g, 1), 8 * (4 * 3 - 1));
    EXPECT_EQ(TerrainMeasure(g, 2), 16 * 2); // c in {0, 2}, r in {0}; (2,0) has (4,2) fine
    EXPECT_EQ(ContourStep(0), 1);
    EXPECT_EQ(ContourStep(7.4), 1);
    EXPECT_EQ(ContourStep(22.6), 3);
}

TEST(ContourTracing, StopsAfterTooManySegmentsKeepingWhatWasTraced)
{
    // A steep plane: every cell is crossed by several levels.
    const ElevationGrid g = gridOf(300, 300, [](int c, int r) { return 20 * c + 7 * r; });
    ContourSet set;
    RecordingPrompt prompt;
    TraceOptions fixed{1, 10};
    EXPECT_FALSE(TraceContours(g, 0, set, prompt, fixed));
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"Too many contour lines"});
    EXPECT_GT(set.segmentCount, kMaxContourSegments);
    // Each cell's corners span 27, so at most 3 levels of 10 fall inside it, and a row of 299
    // cells adds at most 897 segments. The bound allows at most one row past the limit.
    EXPECT_LE(set.segmentCount, kMaxContourSegments + 300 * 3);
    // The contours traced before the stop are kept in the set even though the call returns false.
    EXPECT_FALSE(set.contours.empty());
}
