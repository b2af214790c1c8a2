#include "shell/GeoMeshCache.h"

#include "model/VelmDoc.h"

#include <cmath>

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
    for (int i = 0; i < kSize; ++i) {
        const double lat = area.south + (area.north - area.south) * i / kSize;
        for (int j = 0; j < kSize; ++j) {
            const double lon = area.west + (area.east - area.west) * j / kSize;
            m_positions[size_t(i) * kSize + size_t(j)] = doc.GeoToPictureInside({lat, lon});
        }
    }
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
