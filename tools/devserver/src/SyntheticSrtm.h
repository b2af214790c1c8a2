#pragma once
// Synthetic SRTM 3 arc-second tiles for the elevation service: smooth hills and a
// ridge over a gentle slope, with a small patch of samples without value (-32768),
// as 1201 × 1201 big-endian 16-bit heights. The terrain is a function of latitude
// and longitude, so neighbouring tiles agree on the edges they share.

#include <cstdint>
#include <string>
#include <vector>

namespace devserver {

// Parses "N46E008"-style tile names; false for anything else.
bool parseSrtmName(const std::string &name, int &lat, int &lon);

// The height (metres) at a position; -32768 inside the no-value patch of a tile.
int syntheticHeight(double lat, double lon);

// The .hgt file contents of the tile whose south-west corner is (lat, lon).
std::string syntheticHgt(int lat, int lon);

// A zip archive holding one deflated entry `name` with `data`.
std::string zipOneEntry(const std::string &name, const std::string &data);

} // namespace devserver
