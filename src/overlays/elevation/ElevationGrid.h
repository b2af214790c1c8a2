#pragma once
// Heights over a lattice of k cells per degree (column c at longitude c / k − 180, row
// r at latitude r / k − 90), assembled from SRTM tiles or read from the cache file that
// is kept beside a map document.

#include "model/GeoTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm {

class SrtmTile;
class UserPrompt;

inline constexpr std::int16_t kNoElevation = -32768;

struct ElevationGrid {
    int samplesPerDegree = 1200;
    int minCol = 0;
    int maxCol = -1;
    int minRow = 0;
    int maxRow = -1;
    // Row-major from the southmost row; kNoElevation marks a sample without value.
    std::vector<std::int16_t> samples;
    std::string error;

    int width() const { return maxCol - minCol + 1; }
    int height() const { return maxRow - minRow + 1; }
    bool contains(int c, int r) const { return c >= minCol && c <= maxCol && r >= minRow && r <= maxRow; }
    std::int16_t z(int c, int r) const { return samples[std::size_t(r - minRow) * std::size_t(width()) + std::size_t(c - minCol)]; }
    std::int16_t &z(int c, int r) { return samples[std::size_t(r - minRow) * std::size_t(width()) + std::size_t(c - minCol)]; }

    // Covers the box with the lattice and fills it from the SRTM tiles, downloading
    // the ones not yet in the tile folder. False with `error` set when a tile cannot
    // be had (the samples filled so far stay).
    bool Build(double north, double east, double south, double west);
    // Copies the tile's samples that fall on the grid.
    void AddTile(const SrtmTile &tile);
    // Makes the grid exactly the tile's lattice (1201 × 1201 at 1200 per degree) and
    // fills it from the tile.
    void CoverTile(const SrtmTile &tile);
    // Clears every sample outside the polygon (even-odd rule); an empty polygon clears
    // all of them.
    void MaskToHull(const std::vector<GeoPoint> &hull);
    // Writes the grid as a zip archive at `path` holding one deflated entry named
    // like the archive itself. Failures are shown through `prompt`.
    bool SaveCache(const std::string &path, UserPrompt &prompt) const;
    // Reads a cache file, zipped or the bare record. False without a message when the
    // file cannot be opened; other failures are shown through `prompt`.
    bool LoadCache(const std::string &path, UserPrompt &prompt);
};

// The bilinear height at a position, or -32768 when one of the four surrounding
// samples lies outside the grid or has no value.
double ElevationAt(const ElevationGrid &grid, double lat, double lon);

} // namespace velm
