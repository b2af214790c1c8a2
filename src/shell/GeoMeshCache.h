#pragma once
// The geographic grid over the picture: 80 × 80 picture positions of a regular
// latitude/longitude lattice, computed once per change of the area or of the
// calibration so that painting only draws lines through them.

#include "model/GeoTypes.h"

#include <vector>

namespace velm {

class CVelmDoc;

class GeoMeshCache {
public:
    static constexpr int kSize = 80;

    // Entry (i, j) becomes the document's geo-to-picture conversion of latitude
    // south + (north − south) × i / 80 and longitude west + (east − west) × j / 80.
    // Nothing is computed for an area without height (or not finite); returns
    // whether the cache now holds the lattice of `area`.
    bool recompute(const CVelmDoc &doc, const GeoBounds &area);
    void clear()
    {
        m_positions.clear();
        ++m_serial;
    }
    bool isEmpty() const { return m_positions.empty(); }
    const PicturePoint &at(int i, int j) const { return m_positions[size_t(i) * kSize + size_t(j)]; }
    const GeoBounds &area() const { return m_area; }
    // Changes with every recomputation, so that pictures drawn from the lattice
    // know when they are out of date.
    unsigned serial() const { return m_serial; }

    // The geographic area the picture covers by the current calibration (its
    // corners and edge midpoints); empty while there are fewer than two points.
    static GeoBounds pictureArea(const CVelmDoc &doc);

private:
    std::vector<PicturePoint> m_positions;
    GeoBounds m_area;
    unsigned m_serial = 0;
};

} // namespace velm
