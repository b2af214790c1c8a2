#pragma once
// Elevation data of a map: whether the map may carry it on the server, and the cache
// file beside the document that holds the map's elevation grid.

#include <string>

namespace velm {

class CVelmDoc;

// May this map carry elevation data on the server?
bool ElevationAllowed(const CVelmDoc &doc);

// The document path without its extension + ".ele" (D.velm gives D.ele); empty for a
// document that has no path yet.
std::string ElevationCachePath(const CVelmDoc &doc);

} // namespace velm
