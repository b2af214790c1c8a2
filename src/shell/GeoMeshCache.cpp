#include "shell/GeoMeshCache.h"

#include "model/VelmDoc.h"
#include "platform/Shares.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace velm {

bool GeoMeshCache::recompute(const CVelmDoc &doc, const GeoBounds &area)
{
    const bool usable = !area.empty && std::isfinite(area.north) && std::isfinite(area.south) &&
                        std::isfinite(area.east) && std::isfinite(area.west) && area.north != area.south;
    if (!usable)
        return false;
    m_area = area;
    ++m_serial;
    m_positions.resize(size_t(kSize) * kSize);
    const auto latitude = [&](int i) { return area.south + (area.north - area.south) * i / kSize; };
    const auto longitude = [&](int j) { return area.west + (area.east - area.west) * j / kSize; };
    if (doc.geoLookupGrid()) {
        // Table look-ups are cheap.
        for (int i = 0; i < kSize; ++i)
            for (int j = 0; j < kSize; ++j)
                m_positions[size_t(i) * kSize + size_t(j)] = doc.GeoToPictureInside({latitude(i), longitude(j)});
        return true;
    }
    // Each position is a fit over all points, and a dragged point asks for the whole
    // lattice on every mouse move: the rows are shared out among the cores. The
    // calibration model is immutable and may be read by several threads at once.
    const std::shared_ptr<const CalibrationModel> model = doc.calibrationModel();
    const auto rows = [&](int first, int step) {
        for (int i = first; i < kSize; i += step)
            for (int j = 0; j < kSize; ++j)
                m_positions[size_t(i) * kSize + size_t(j)] = model->geoToPicture({latitude(i), longitude(j)});
    };
    const int threads = int(sharesFor(size_t(kSize), 8));
    runShares(size_t(threads), [&](size_t share) { rows(int(share), threads); });
    return true;
}

GeoBounds GeoMeshCache::pictureArea(const CVelmDoc &doc)
{
    GeoBounds area;
    if (doc.points().size() < 2 || doc.width() <= 0 || doc.height() <= 0)
        return area;
    const double w = doc.width(), h = doc.height();
    const PicturePoint probes[] = {{0, 0},     {w / 2, 0}, {w, 0},     {w, h / 2},
                                   {w, h},     {w / 2, h}, {0, h},     {0, h / 2}};
    for (const PicturePoint &p : probes) {
        const GeoPoint g = doc.PictureToGeo(p);
        if (std::isfinite(g.lat) && std::isfinite(g.lon))
            area.extend(g);
    }
    return area;
}

} // namespace velm
