// Contour tracing: every d-th lattice cell is cut by the contour levels that pass
// through it, and each resulting segment is attached to the end of an open line of
// its level (or starts a new one), joining two lines when the segment closes the gap
// between them.
//
// Which line a segment goes to depends on the order of the lines, so the lines keep
// their creation order. Finding the first line with an end at a point is done through
// a hash of the open ends per level instead of a walk over all lines. The buckets are
// much larger than the matching tolerance and much smaller than a lattice cell: the
// ends within tolerance of a point lie in the buckets that the point's tolerance box
// touches, nearly always just one.

#include "overlays/elevation/ContourSet.h"

#include "overlays/elevation/ElevationGrid.h"
#include "platform/UserPrompt.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <unordered_map>

namespace velm {

namespace {

constexpr double kTolerance = 1e-7;
constexpr double kBucket = 1e-5;

struct IntervalRow {
    int interval;
    int indexInterval;
};
constexpr IntervalRow kIntervals[] = {{10, 50}, {20, 100}, {50, 100}, {100, 500}, {200, 1000}, {500, 1000},
                                      {1000, 1000}};

bool same(const GeoPoint &a, const GeoPoint &b)
{
    return std::fabs(a.lat - b.lat) <= kTolerance && std::fabs(a.lon - b.lon) <= kTolerance;
}

struct Line {
    int level;
    std::uint64_t order; // creation order: the order of the list
    std::deque<GeoPoint> nodes;
    bool removed = false;
};

struct BucketKey {
    int level;
    std::int64_t y, x;
    bool operator==(const BucketKey &o) const { return level == o.level && y == o.y && x == o.x; }
};

struct BucketHash {
    std::size_t operator()(const BucketKey &k) const
    {
        std::uint64_t h = std::uint64_t(k.y) * 0x9E3779B97F4A7C15ull;
        h ^= std::uint64_t(k.x) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= std::uint64_t(std::int64_t(k.level)) * 0xC2B2AE3D27D4EB4Full;
        return std::size_t(h ^ (h >> 29));
    }
};

// The lines of one tracing with an index of their ends.
class LineSet {
public:
    explicit LineSet(ContourSet &set)
        : m_set(set)
    {
    }

    void addSegment(int level, const GeoPoint &p1, const GeoPoint &p2)
    {
        if (same(p1, p2))
            return;
        ++m_set.segmentCount;

        Line *line = firstWithEnd(level, p1, p2, nullptr);
        if (!line) {
            auto created = std::make_unique<Line>();
            created->level = level;
            created->order = m_lines.size();
            created->nodes = {p1, p2};
            m_lines.push_back(std::move(created));
            indexEnds(*m_lines.back());
            return;
        }
        unindexEnds(*line);
        if (same(line->nodes.back(), p1))
            line->nodes.push_back(p2);
        else if (same(line->nodes.back(), p2))
            line->nodes.push_back(p1);
        else if (same(line->nodes.front(), p1))
            line->nodes.push_front(p2);
        else
            line->nodes.push_front(p1);
        indexEnds(*line);
        join(*line);
    }

    // Moves the lines still in use into the set, in list order.
    void finish()
    {
        for (auto &line : m_lines) {
            if (line->removed)
                continue;
            auto contour = std::make_unique<Contour>();
            contour->level = line->level;
            contour->nodes.reserve(line->nodes.size());
            for (const GeoPoint &g : line->nodes)
                contour->nodes.push_back({g, {}});
            m_set.contours.push_back(std::move(contour));
        }
        m_lines.clear();
        m_ends.clear();
    }

private:
    struct End {
        Line *line;
        bool front;
    };

    static std::int64_t bucketOf(double v) { return std::int64_t(std::floor(v / kBucket)); }

    BucketKey key(int level, const GeoPoint &p) const { return {level, bucketOf(p.lat), bucketOf(p.lon)}; }

    void indexEnds(Line &line)
    {
        m_ends[key(line.level, line.nodes.front())].push_back({&line, true});
        m_ends[key(line.level, line.nodes.back())].push_back({&line, false});
    }

    void unindexEnds(Line &line)
    {
        for (bool front : {true, false}) {
            const auto bucket = m_ends.find(key(line.level, front ? line.nodes.front() : line.nodes.back()));
            if (bucket == m_ends.end())
                continue;
            auto &ends = bucket->second;
            const auto it = std::find_if(ends.begin(), ends.end(),
                                         [&](const End &e) { return e.line == &line && e.front == front; });
            if (it != ends.end())
                ends.erase(it);
            if (ends.empty())
                m_ends.erase(bucket);
        }
    }

    // The earliest line of `level` (other than `except`) with an end at `a` or `b`.
    Line *firstWithEnd(int level, const GeoPoint &a, const GeoPoint &b, const Line *except) const
    {
        Line *best = nullptr;
        for (const GeoPoint *p : {&a, &b}) {
            const std::int64_t y0 = bucketOf(p->lat - kTolerance), y1 = bucketOf(p->lat + kTolerance);
            const std::int64_t x0 = bucketOf(p->lon - kTolerance), x1 = bucketOf(p->lon + kTolerance);
            for (std::int64_t y = y0; y <= y1; ++y)
                for (std::int64_t x = x0; x <= x1; ++x) {
                    const auto bucket = m_ends.find({level, y, x});
                    if (bucket == m_ends.end())
                        continue;
                    for (const End &end : bucket->second) {
                        if (end.line == except || (best && best->order <= end.line->order))
                            continue;
                        if (same(end.front ? end.line->nodes.front() : end.line->nodes.back(), *p))
                            best = end.line;
                    }
                }
        }
        return best;
    }

    void remove(Line &line)
    {
        unindexEnds(line);
        line.removed = true;
        line.nodes.clear();
    }

    // Joins the extended line q once with the first other line that shares an end.
    void join(Line &q)
    {
        Line *c = firstWithEnd(q.level, q.nodes.front(), q.nodes.back(), &q);
        if (!c)
            return;
        unindexEnds(*c);
        if (same(c->nodes.back(), q.nodes.front())) {
            c->nodes.insert(c->nodes.end(), q.nodes.begin() + 1, q.nodes.end());
        } else if (same(c->nodes.back(), q.nodes.back())) {
            c->nodes.insert(c->nodes.end(), q.nodes.rbegin() + 1, q.nodes.rend());
        } else if (same(c->nodes.front(), q.nodes.front())) {
            std::reverse(c->nodes.begin(), c->nodes.end());
            c->nodes.insert(c->nodes.end(), q.nodes.begin() + 1, q.nodes.end());
        } else {
            // The first node of c is the last of q: q takes c's nodes and c goes.
            indexEnds(*c);
            unindexEnds(q);
            q.nodes.insert(q.nodes.end(), c->nodes.begin() + 1, c->nodes.end());
            indexEnds(q);
            remove(*c);
            return;
        }
        indexEnds(*c);
        remove(q);
    }

    ContourSet &m_set;
    std::vector<std::unique_ptr<Line>> m_lines;
    std::unordered_map<BucketKey, std::vector<End>, BucketHash> m_ends;
};

// Floor division for the lowest level at or above a height.
int firstLevelAtOrAbove(int value, int interval)
{
    int q = value / interval;
    if (q * interval < value)
        ++q;
    return q * interval;
}

} // namespace

int ContourStep(double metresPerPixel)
{
    const double d = std::trunc(metresPerPixel / 7.5);
    if (!(d >= 1))
        return 1;
    return d > 1e6 ? 1000000 : int(d);
}

std::int64_t TerrainMeasure(const ElevationGrid &grid, int d)
{
    std::int64_t v = 0;
    // Rows outside, columns inside: the samples are stored row by row.
    for (std::int64_t r = grid.minRow; r <= std::int64_t(grid.maxRow) - d; r += d)
        for (std::int64_t c = grid.minCol; c <= std::int64_t(grid.maxCol) - d; c += d) {
            const int z00 = grid.z(int(c), int(r)), z10 = grid.z(int(c + d), int(r)),
                      z01 = grid.z(int(c), int(r + d)), z11 = grid.z(int(c + d), int(r + d));
            if (z00 == kNoElevation || z10 == kNoElevation || z01 == kNoElevation || z11 == kNoElevation)
                continue;
            v += std::abs(z00 - z10) + std::abs(z00 - z01);
        }
    return v;
}

bool ChooseContourInterval(std::int64_t v, ContourSet &set)
{
    bool first = true;
    for (const IntervalRow &row : kIntervals) {
        const std::int64_t q = v / row.interval;
        if (q < 15000 && (!first || q < 4000)) {
            set.interval = row.interval;
            set.indexInterval = row.indexInterval;
            return true;
        }
        first = false;
    }
    return set.interval != 0;
}

bool TraceContours(const ElevationGrid &grid, double metresPerPixel, ContourSet &set, UserPrompt &prompt,
                   const TraceOptions &options)
{
    const int d = options.step > 0 ? options.step : ContourStep(metresPerPixel);
    if (options.interval > 0) {
        set.interval = options.interval;
        set.indexInterval = options.interval * 5;
    } else if (!ChooseContourInterval(TerrainMeasure(grid, d), set)) {
        prompt.warn("Too many contour lines");
        return false;
    }
    const int interval = set.interval;
    const double k = grid.samplesPerDegree;

    set.segmentCount = 0;
    LineSet lines(set);
    bool ok = true;
    for (std::int64_t r0 = grid.minRow; ok && r0 <= std::int64_t(grid.maxRow) - d; r0 += d) {
        const std::int64_t r1 = r0 + d;
        const double phi0 = double(r0) / k - 90, phi1 = double(r1) / k - 90;
        for (std::int64_t c0 = grid.minCol; c0 <= std::int64_t(grid.maxCol) - d; c0 += d) {
            const std::int64_t c1 = c0 + d;
            const int sw = grid.z(int(c0), int(r0)), se = grid.z(int(c1), int(r0));
            const int nw = grid.z(int(c0), int(r1)), ne = grid.z(int(c1), int(r1));
            if (sw == kNoElevation || se == kNoElevation || nw == kNoElevation || ne == kNoElevation ||
                (sw == se && sw == nw && sw == ne))
                continue;
            const double lambda0 = double(c0) / k - 180, lambda1 = double(c1) / k - 180;
            const int lo = std::min({sw, se, nw, ne}), hi = std::max({sw, se, nw, ne});
            const auto crossed = [](int a, int b, int level) { return std::min(a, b) <= level && level < std::max(a, b); };
            for (int level = firstLevelAtOrAbove(lo, interval); level <= hi; level += interval) {
                const bool w = crossed(sw, nw, level), e = crossed(se, ne, level);
                const bool s = crossed(sw, se, level), n = crossed(nw, ne, level);
                const double L = level;
                const GeoPoint west{phi0 + (L - sw) / (nw - sw) * (phi1 - phi0), lambda0};
                const GeoPoint east{phi0 + (L - se) / (ne - se) * (phi1 - phi0), lambda1};
                const GeoPoint south{phi0, lambda0 + (L - sw) / (se - sw) * (lambda1 - lambda0)};
                const GeoPoint north{phi1, lambda0 + (L - nw) / (ne - nw) * (lambda1 - lambda0)};
                if (w && e) {
                    if (s && n) {
                        lines.addSegment(level, east, south);
                        lines.addSegment(level, west, north);
                    } else {
                        lines.addSegment(level, east, west);
                    }
                } else if (s && n) {
                    lines.addSegment(level, north, south);
                } else if (s && e) {
                    lines.addSegment(level, east, south);
                } else if (w && s) {
                    lines.addSegment(level, west, south);
                } else if (n && e) {
                    lines.addSegment(level, east, north);
                } else if (n && w) {
                    lines.addSegment(level, west, north);
                }
            }
            if (set.segmentCount > kMaxContourSegments) {
                prompt.warn("Too many contour lines");
                ok = false;
                break;
            }
        }
    }
    lines.finish();
    return ok;
}

} // namespace velm
