#include "model/GeoLookupGrid.h"

#include "model/DelaunayMesh.h"
#include "model/VelmDoc.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace velm {

namespace {

// Even-odd rule over the closed polygon `hull` (latitude, longitude), half-open in
// latitude so that a vertex is counted once.
bool insidePolygon(const std::vector<GeoPoint> &hull, double lat, double lon)
{
    int crossings = 0;
    const size_t n = hull.size();
    for (size_t i = 1; i <= n; ++i) {
        const GeoPoint &a = hull[i - 1];
        const GeoPoint &b = hull[i % n];
        if ((a.lat <= lat && lat < b.lat) || (b.lat <= lat && lat < a.lat)) {
            if (lon < a.lon + (b.lon - a.lon) * (lat - a.lat) / (b.lat - a.lat))
                ++crossings;
        }
    }
    return crossings % 2 == 1;
}

void putLe(std::string &out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

bool GeoLookupGrid::build(const CVelmDoc &doc, int k, GeoLookupGrid &grid, std::string &error,
                          const Progress &progress, unsigned threads)
{
    // 7200 cells per degree is the finest the server hands out; far beyond that the
    // lattice indices would leave 32 bits.
    if (k <= 0 || k > 360000) {
        error = "Invalid grid resolution " + std::to_string(k) + " cells per degree";
        return false;
    }
    const TiePointSet &points = doc.points();
    const bool linear = doc.IsLinear();

    // The area: the picture corners for a linear calibration, otherwise the points'
    // bounds widened by 2.5 % (south and west from the widened north and east).
    GeoBounds area;
    if (linear) {
        const double W = doc.width(), H = doc.height();
        for (PicturePoint corner : {PicturePoint{0, 0}, PicturePoint{W, H}, PicturePoint{W, 0}, PicturePoint{0, H}})
            area.extend(doc.PictureToGeo(corner));
    } else {
        const GeoBounds b = points.enabledBounds();
        area.north = std::min(180.0, b.north + 0.025 * (b.north - b.south));
        area.south = std::max(-180.0, b.south - 0.025 * (area.north - b.south));
        area.east = std::min(180.0, b.east + 0.025 * (b.east - b.west));
        area.west = std::max(-180.0, b.west - 0.025 * (area.east - b.west));
        area.empty = 0;
    }

    const double lonOrigin = std::floor((area.west + 180) * k);
    const double lonEnd = std::ceil((area.east + 180) * k);
    const double latOrigin = std::floor((area.south + 90) * k);
    const double latEnd = std::ceil((area.north + 90) * k);
    const double columns = lonEnd - lonOrigin + 1;
    const double rows = latEnd - latOrigin + 1;
    if (!std::isfinite(columns) || !std::isfinite(rows) || columns < 1 || rows < 1 ||
        columns * rows > double(kMaxCells)) {
        error = "The lookup grid would be too large (" + std::to_string(static_cast<long long>(columns)) + " x " +
                std::to_string(static_cast<long long>(rows)) + " cells)";
        return false;
    }

    GeoLookupGrid g;
    g.cellsPerDegree = k;
    g.lonOrigin = static_cast<int>(lonOrigin);
    g.lonEnd = static_cast<int>(lonEnd);
    g.latOrigin = static_cast<int>(latOrigin);
    g.latEnd = static_cast<int>(latEnd);
    const int nc = g.columns();
    const int nr = g.rows();
    g.cells.assign(static_cast<size_t>(nc) * static_cast<size_t>(nr) * 2, kNoValue);

    // Outside the (slightly enlarged) hull nothing is sampled; for a linear
    // calibration the whole rectangle is.
    std::vector<GeoPoint> hull;
    if (!linear) {
        hull = ConvexHull(points);
        const GeoPoint mean = points.EnabledCentroid();
        for (GeoPoint &v : hull) {
            v.lat += 0.1 * (v.lat - mean.lat);
            v.lon += 0.1 * (v.lon - mean.lon);
        }
    }
    const bool masked = !linear && !hull.empty();

    const auto model = doc.calibrationModel();
    const int W = doc.width();
    const int H = doc.height();

    // Each cell is sampled at its own lattice position, the position that lookups and
    // the phone app assume for it. (Sampling at the area's corner plus whole steps
    // would shift every value by the fraction of a cell between that corner and the
    // lattice.)
    auto fillRow = [&](int j) {
        const double lat = double(g.latOrigin + j) / k - 90;
        std::uint16_t *row = g.cells.data() + static_cast<size_t>(j) * nc * 2;
        for (int i = 0; i < nc; ++i) {
            const double lon = double(g.lonOrigin + i) / k - 180;
            if (masked && !insidePolygon(hull, lat, lon))
                continue;
            // The fits, as GeoToPictureInside runs them while no grid exists.
            const PicturePoint p = model->geoToPicture({lat, lon});
            const double tx = std::trunc(p.x);
            const double ty = std::trunc(p.y);
            if (tx >= 0 && tx <= W && ty >= 0 && ty <= H && tx < kNoValue && ty < kNoValue) {
                row[2 * i] = static_cast<std::uint16_t>(tx);
                row[2 * i + 1] = static_cast<std::uint16_t>(ty);
            }
        }
    };

    // Rows are handed out one at a time; every cell is independent of the others, so
    // the table is the same whichever thread fills which row.
    std::atomic<int> nextRow{0};
    std::atomic<int> rowsDone{0};
    std::atomic<bool> stop{false};
    auto worker = [&] {
        for (;;) {
            const int j = nextRow.fetch_add(1);
            if (j >= nr || stop.load(std::memory_order_relaxed))
                return;
            fillRow(j);
            rowsDone.fetch_add(1);
        }
    };
    if (threads == 0)
        threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 64u));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    // This thread works too, and reports progress between its rows.
    for (;;) {
        if (progress && !progress(double(rowsDone.load()) / nr)) {
            stop = true;
            break;
        }
        const int j = nextRow.fetch_add(1);
        if (j >= nr)
            break;
        fillRow(j);
        rowsDone.fetch_add(1);
    }
    for (auto &t : pool)
        t.join();
    if (stop.load()) {
        error = "Stopped";
        return false;
    }
    if (progress)
        progress(1.0);
    grid = std::move(g);
    return true;
}

PicturePoint GeoLookupGrid::lookup(const GeoPoint &g) const
{
    const PicturePoint none{65535, 65535};
    const double fy = (g.lat + 90) * cellsPerDegree;
    const double fx = (g.lon + 180) * cellsPerDegree;
    if (!std::isfinite(fx) || !std::isfinite(fy))
        return none;
    const double rt = std::trunc(fy);
    const double ct = std::trunc(fx);
    if (rt < latOrigin || rt > latEnd - 1 || ct < lonOrigin || ct > lonEnd - 1)
        return none;
    const int r = static_cast<int>(rt);
    const int c = static_cast<int>(ct);
    const double tx = fx - c;
    const double ty = fy - r;
    auto interpolate = [&](std::uint16_t v00, std::uint16_t v10, std::uint16_t v01, std::uint16_t v11) {
        if (v00 == kNoValue || v10 == kNoValue || v01 == kNoValue || v11 == kNoValue)
            return 65535.0;
        const double bottom = v00 + (double(v10) - v00) * tx;
        const double top = v01 + (double(v11) - v01) * tx;
        return (top - bottom) * ty + bottom;
    };
    const double x = interpolate(cellX(c, r), cellX(c + 1, r), cellX(c, r + 1), cellX(c + 1, r + 1));
    const double y = interpolate(cellY(c, r), cellY(c + 1, r), cellY(c, r + 1), cellY(c + 1, r + 1));
    if (static_cast<std::uint16_t>(static_cast<std::int64_t>(x)) == kNoValue ||
        static_cast<std::uint16_t>(static_cast<std::int64_t>(y)) == kNoValue)
        return none;
    return {x, y};
}

std::string GeoLookupGrid::fileBytes() const
{
    std::string out;
    out.reserve(48 + cells.size() * 2);
    putLe(out, 1, 2);
    putLe(out, static_cast<std::uint32_t>(cellsPerDegree), 4);
    putLe(out, static_cast<std::uint32_t>(lonOrigin), 4);
    putLe(out, static_cast<std::uint32_t>(latOrigin), 4);
    putLe(out, static_cast<std::uint32_t>(lonEnd - lonOrigin), 4);
    putLe(out, static_cast<std::uint32_t>(latEnd - latOrigin), 4);
    out.append(26, '\0');
    for (std::uint16_t v : cells)
        putLe(out, v, 2);
    return out;
}

bool GeoLookupGrid::writeFile(const std::string &path, std::string &error) const
{
    if (!writeFileAtomically(path, fileBytes())) {
        error = "cannot open " + path;
        return false;
    }
    return true;
}

} // namespace velm
