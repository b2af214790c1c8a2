#pragma once
// The text protocol between the program and its embedded web map page: the lists and
// script calls the program sends in, and the messages the page posts back. Nothing
// here depends on a browser, so every rule can be checked without one.

#include "model/GeoTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace velm {

class TiePointSet;

// A message from the page: a name and its arguments, joined by "_".
struct PageMessage {
    std::string name;
    std::vector<std::string> args;
};

// Splits at every "_" and drops empty pieces; the first piece is the name.
PageMessage ParsePageMessage(const std::string &text);

// A number written by the page in JavaScript's own notation ("." decimals, maybe an
// exponent), read whatever the user's locale. Anything else is not a number.
std::optional<double> PageNumber(const std::string &text);

// The point index a marker reports: its plain number, or an icon address made of the
// marker base address, a colour word ("red", "green", "blue", "gray") and the
// index. Nothing when the text is neither.
std::optional<long> MarkerIndexFromId(const std::string &id, const std::string &iconBase);

// The visible area the page reports, with the east edge moved east of the west edge
// by whole turns, both edges brought back to at most 180 degrees east, and the
// latitudes kept within -85 ... 85.
GeoBounds NormaliseVisibleArea(double south, double west, double north, double east);

// Which points get a marker (the display setting of the same values).
enum class MarkerFilter : int { SelectedOnly = 1, ModifiedOnly = 2, AllPoints = 3 };

// The marker list: one "marker" per shown point with "id", "lat", "lng" and
// "icon-url" (base + colour word + index + ".png"), printed with four-space
// indentation. `box` receives the bounding box of the selected points when at least
// one is selected, otherwise of all points; it stays empty without points.
std::string BuildMarkerList(const TiePointSet &points, int filter, const std::string &iconBase, GeoBounds &box);

// The mesh line list: one "line" per triangulation edge when `triangulation` is set,
// otherwise an empty root.
std::string BuildLineList(const TiePointSet &points, bool triangulation);

// Script calls into the page. A printed list becomes one line (line feeds turn into
// blanks) between single quotes; backslashes are doubled so the list reaches the page
// exactly as printed (the XML printer already writes quotes as entities).
std::string MarkersCall(const std::string &markerList);
std::string LinesCall(const std::string &lineList);
// "zoomToBounds" or "ensureVisible" with south, west, north, east.
std::string FitCall(const char *function, const GeoBounds &box);
std::string SetTargetCall(double lat, double lon);

} // namespace velm
