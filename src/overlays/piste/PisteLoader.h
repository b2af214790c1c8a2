#pragma once
// Fetching the pistes and lifts around a map from the Overpass API service and
// loading them into the document. The service's reply is kept beside the document
// (D.velm gives D.velm.osm) and serves every later load of that map.

#include "model/GeoTypes.h"

#include <string>

namespace velm {

class CVelmDoc;

// The reply file of a document: its full path with ".osm" appended; empty for a
// document without a file.
std::string PisteFilePath(const CVelmDoc &doc);

// The area asked for: the bounds of the enabled tie points, each side that spans
// less than a quarter of a degree widened to a quarter of a degree about its middle.
GeoBounds PisteQueryBox(const GeoBounds &points);

// The Overpass query for every way tagged "aerialway" or "piste:type" in the box,
// with their nodes.
std::string PisteQueryBody(double south, double north, double west, double east);

// POSTs the query for the box to the service and stores its reply in `path`. The
// file appears only when the service answered with status 200, the whole body
// arrived and it is an OpenStreetMap document that ReadPisteData takes (within its
// limits of nodes); otherwise nothing is written (an existing file stays as it was)
// and the result is false with the reason in `error`.
bool FetchPisteFile(double south, double north, double west, double east, const std::string &path,
                    const std::string &userAgent, int timeoutMilliseconds, std::string *error = nullptr);

// Reads the document's pistes (fetching the reply file first when it does not exist
// yet) and gives every node its picture position. What the document held before is
// replaced, so loading again never holds a way twice. False, with the reason in
// `error`, when the map has no file or no enabled points, or fetching or reading fails.
bool LoadPiste(CVelmDoc &doc, std::string *error = nullptr);

} // namespace velm
