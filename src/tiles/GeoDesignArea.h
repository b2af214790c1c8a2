#pragma once
// The rules behind designing a geo version's area: the area a new geo version
// starts from, the area the geo-design view edits (resized, moved, reset to the
// visible map), the tile source it starts with, the status line with the size and
// download estimates, and the zoom range the confirmation accepts. Plain values in
// and out; the views only show what these give.

#include "model/GeoTypes.h"

#include <cstdint>
#include <string>

namespace velm {

class CVelmTileProvider;
class TiePointSet;

// The area a new geo version of a map with a picture or tile source starts with: the
// map's area enlarged by a tenth of its height and width on each side (the second
// edge of each pair is moved by a tenth of the span that already includes the first
// move), kept within -180 ... 180.
GeoBounds EnlargedGeoArea(const GeoBounds &area);
// The same the other way: shrunk by a tenth on each side. A new geo version of an
// empty map starts from the web map's visible area shrunk so; the geo-design view's
// reset shrinks the visible area so.
GeoBounds ShrunkGeoArea(const GeoBounds &area);

// What "Create geo version..." starts from: the area and the proposed file name.
struct GeoVersionStart {
    GeoBounds area;
    std::string proposedName;
};
// A map of its own (with a picture or a tile source) starts from its enabled points'
// area enlarged, named after the map's file without its extension plus
// ".geomap.velm" (before the map has a file, after its picture); an empty map from
// the web map's visible area shrunk, named "geomap.velm".
GeoVersionStart NewGeoVersionStart(bool hasPicture, std::int32_t tileSource, const GeoBounds &pointsArea,
                                   const GeoBounds &visibleArea, const std::string &documentPath,
                                   const std::string &picturePath);

// The area shown when a geo version has no usable one yet (its corners coincide).
GeoBounds DefaultGeoDesignArea();
// Whether an area can be designed on: not empty and neither its width nor its
// height 0.
bool IsUsableGeoArea(const GeoBounds &area);

// The area the view starts from: the bounds of the enabled tie points (the corner
// points), pulled in to at most 180 degrees wide.
GeoBounds GeoDesignAreaFromPoints(const TiePointSet &points);
// The position in the tile provider table of the first provider with this numeric
// id, or 5 (Bing/Normal) when no provider has it.
int GeoDesignMapTypeIndex(std::int32_t tileSource);

// Tiles exist for longitudes -180 ... 180 only: an area wholly west of -180 moves to
// the same place east of the date line; one across it is cut at -180 (or, keeping
// its size, pushed east of it), and nothing reaches beyond 180.
void KeepWithinWorld(GeoBounds &area, bool keepSize);

// An area wider than 180 degrees loses (width - 180) / 2 + 1 degrees on each side.
void PullInToHalfTurn(GeoBounds &area);

// An edge handle was dragged: the reported edges put in order (an east edge west
// of the west edge stops at it, a south edge north of the north edge stops at it),
// normalised, clamped and pulled in to at most 180 degrees wide.
GeoBounds ResizedGeoArea(double south, double west, double north, double east);
// The centre handle was dragged: the same size around the new centre, normalised
// and clamped.
GeoBounds MovedGeoArea(const GeoBounds &area, double latitude, double longitude);
// "Reset area": the visible map normalised, clamped, pulled in, then shrunk by a
// tenth on each side.
GeoBounds ResetGeoArea(double south, double west, double north, double east);

// The status line of the geo-design view: "Current zoom %ld, %s, %0.1fx%0.1f km,
// %lld tiles (~%0.2fMB) for max zoom %ld", counting the tiles from the zoom chosen
// for the area (at most the provider's highest) down to zoom 0.
std::string GeoDesignStatus(const GeoBounds &area, int currentZoom, const CVelmTileProvider &provider);

// The estimate of the confirmation dialog for the highest zoom entered:
// "%0.1f x %0.1f km \r\n%lld tiles (~%0.2fMB)".
std::string GeoConfirmEstimate(const GeoBounds &area, int highestZoom);
// Why a highest zoom cannot be accepted, or empty when it can.
std::string GeoZoomRefusal(const GeoBounds &area, int highestZoom);

} // namespace velm
