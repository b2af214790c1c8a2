#pragma once
// The Overpass API service, as far as the client asks it for pistes and lifts:
//
//   POST /api/interpreter   body: an osm-script (raw, or form-encoded as "data=...")
//
// The script must have the shape the client sends: a union of way queries, each with
// one bbox-query (s, n, w, e: numbers, s < n and w < e within the globe) and one
// has-kv k="aerialway" or k="piste:type", then a union of <item/> and
// <recurse type="way-node"/>, then <print/>. Anything else is refused with 400 and an
// HTML page naming the error, as Overpass does. The reply is OpenStreetMap XML made up
// around the middle of the box: a small ski area of named lifts and pistes of every
// difficulty, a piste without difficulty, an unnamed lift and an unnamed piste,
// stations shared between lifts and pistes, node ids beyond 32 bits, nodes between
// 40 and 120 m apart. The same box always gives the same reply.
//
// For the client's tests, POST /test/overpass-fault?reply=KIND makes every later
// interpreter reply faulty until it is set back to "none" (with &count=N only the
// next N replies):
//   http-error     status 504 with Overpass's "too busy" page
//   cut-off        status 200, announces the whole length and closes after half of it
//   runtime-error  status 200, an osm document whose remark says the query timed out
//   bouncing-way   status 200, a small osm document whose one named piste runs three
//                  times between two nodes 10,000 km apart

#include "FaultSwitch.h"

#include <string>

namespace httplib {
class Server;
}

namespace devserver {

struct GeoBox {
    double south = 0, north = 0, west = 0, east = 0;
    bool lifts = false;  // a query asked for has-kv k="aerialway"
    bool pistes = false; // a query asked for has-kv k="piste:type"
};

// Reads the client's osm-script; false with the reason when its shape is not the one
// above.
bool parsePisteScript(const std::string &body, GeoBox &box, std::string &why);

// The OpenStreetMap XML reply for the box.
std::string skiAreaReply(const GeoBox &box);

struct OverpassService {
    FaultSwitch faults;
};

void registerOverpassRoutes(httplib::Server &server, OverpassService &service);

} // namespace devserver
