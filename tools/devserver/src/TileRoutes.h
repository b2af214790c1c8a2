#pragma once
// Test-pattern map tiles for every tile provider path the client knows, so that the
// web maps and the geo-version download work against this server. Each 256 x 256 PNG
// shows its zoom, column and row, a latitude/longitude graticule and the name of the
// source. Routes (GET; Z zoom 0..30, X column, Y row, both below 2^Z; Q a quadkey):
//
//   /Z/X/Y.png                                    OpenStreetMap
//   /landshaded/Z/X/Y.png  /nocontours/Z/X/Y.png  OpenPisteMap layers
//   /toposm-contours/Z/X/Y.png  /toposm-features/Z/X/Y.png
//   /toposm-color-relief/Z/X/Y.jpg                TopOSM layers (served as PNG)
//   /cycle/Z/X/Y.png                              OpenCycleMap
//   /cgi-bin/tilecache.cgi/1.0.0/osm/Z/X/Y.png    Petrose
//   /tiles/1.0.0/osm/Z/X/Y.png                    MapQuest
//   /tiles/rQ  /tiles/hQ  (query ignored)         Bing road and aerial
//   /tiles/tcr.cgi/Z/X/Y                          USGS National Map
//   /tiles/tilecache.cgi/1.0.0/drg|naip/Z/X/Y     USGS topographic and aerial
//   /ArcGIS/rest/services/World_Topo_Map|USA_Topo_Maps/MapServer/tile/Z/Y/X
//   /maptiler/maptile/newest/satellite.day/Z/X/Y/256/png8   Ovi
//
// The overlay layers (landshaded, nocontours, toposm-contours, toposm-features) have a
// transparent background. A tile outside its zoom's grid is 404; other paths fall
// through to later routes. Layers named in `faults` fail as their rule says.

#include "TileFaults.h"

#include <cstdint>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace devserver {

// The PNG of one test-pattern tile.
std::string renderTestTile(const std::string &source, int zoom, std::int64_t x, std::int64_t y,
                           bool overlay = false);

class ShutdownSignal;

// A stalled tile waits for `shutdown` (when given), so stopping the server is not held up.
void registerTileRoutes(httplib::Server &server, const std::vector<TileFaultRule> &faults = {},
                        ShutdownSignal *shutdown = nullptr);

} // namespace devserver
