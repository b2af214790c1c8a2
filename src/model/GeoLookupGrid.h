#pragma once
// A table of picture positions sampled on a regular latitude/longitude lattice over
// the area of a map, interpolated bilinearly to answer geo-to-picture conversions
// without running the fits. Saved next to the document for the phone app.

#include "model/GeoTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velm {

class CVelmDoc;

class GeoLookupGrid {
public:
    static constexpr std::uint16_t kNoValue = 0xFFFF;
    // A table larger than this many cells is refused instead of exhausting memory.
    static constexpr std::int64_t kMaxCells = 100'000'000;

    int cellsPerDegree = 0;
    int lonOrigin = 0;
    int lonEnd = 0;
    int latOrigin = 0;
    int latEnd = 0;
    // Per cell x then y, row-major from the southern row, west to east in a row.
    std::vector<std::uint16_t> cells;

    int columns() const { return lonEnd - lonOrigin + 1; }
    int rows() const { return latEnd - latOrigin + 1; }
    std::uint16_t cellX(int c, int r) const { return cells[2 * index(c, r)]; }
    std::uint16_t cellY(int c, int r) const { return cells[2 * index(c, r) + 1]; }

    // Reports the share done (0 … 1); returning false stops the build.
    using Progress = std::function<bool(double)>;

    // Samples the document's calibration (its fits, never a grid it holds) at k cells
    // per degree, spread over `threads` threads (0: all cores). Returns false with a
    // reason when k is out of range, the table would be too large, or the build was
    // stopped.
    static bool build(const CVelmDoc &doc, int k, GeoLookupGrid &grid, std::string &error,
                      const Progress &progress = {}, unsigned threads = 0);

    // Interpolated picture position, or (65535, 65535) where the table has no value.
    PicturePoint lookup(const GeoPoint &g) const;

    // The sidecar file: a 48-byte little-endian header, then 4 bytes per cell.
    std::string fileBytes() const;
    // Writes the file safely; on failure `error` is "cannot open " + path.
    bool writeFile(const std::string &path, std::string &error) const;

private:
    size_t index(int c, int r) const
    {
        return static_cast<size_t>(c - lonOrigin) + static_cast<size_t>(r - latOrigin) * static_cast<size_t>(columns());
    }
};

} // namespace velm
