#pragma once
// Elevation data of a map: loading the grid and contours into the document, whether
// the map may carry elevation data on the server, and the cache file beside the
// document that holds the map's elevation grid.

#include <string>

namespace velm {

class CPgTaskProgress;
class CVelmDoc;
class UserPrompt;

// May this map carry elevation data on the server?
bool ElevationAllowed(const CVelmDoc &doc);

// The document path without its extension + ".ele" (D.velm gives D.ele); empty for a
// document that has no path yet.
std::string ElevationCachePath(const CVelmDoc &doc);

// Whether the one-arc-second survey covers the whole-degree cell (lat, lon).
bool Srtm1Covers(int lat, int lon);

// Gives the document a new elevation grid for the area of its tie points (from the
// cache file when the document is unchanged, else from the SRTM tiles, then cached)
// and traces its contours, adding the boundary of the tie points and the picture
// position of every node. False, with the message shown through `prompt`, when the
// area is too large or the tiles cannot be had. `progress` is not reported to; it is
// the task the load runs in, when there is one.
bool LoadElevation(CVelmDoc &doc, CPgTaskProgress *progress, UserPrompt &prompt);

// Writes the map's elevation cache file from the SRTM tiles without touching the
// document's grid or contours, which the picture view may be drawing meanwhile. False,
// with the message shown through `prompt`, when the area is too large or the tiles
// cannot be had.
bool MakeElevationCache(const CVelmDoc &doc, UserPrompt &prompt);

// Drops the contours; the grid stays for the heights under the mouse.
void ReleaseContours(CVelmDoc &doc);

} // namespace velm
