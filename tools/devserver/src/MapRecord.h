#pragma once
// One map as the map server keeps it, and its "map" XML element.
//
// The attribute names are those of the client's map information record. The server
// owns some of them (id, revisions, creator, rating, price); the others are taken
// from the client's "map" elements by applyClientAttributes.

#include <cstdint>
#include <string>

class TiXmlElement;

namespace devserver {

class XmlWriter;

struct MapRecord {
    std::int64_t id = 0;
    std::string name;
    std::string descr;
    std::string keywords;
    std::string rating;
    std::string price;
    std::string url;
    std::string origUrl;
    std::string thumbUrl;
    std::string hashCode;
    std::string upgradeId; // "uid"
    std::string web;
    std::string phone;     // "mph"
    std::string twitter;   // "tw"
    std::string skiReport; // "ski"
    std::int64_t rev = 0;
    std::int64_t pointsRev = 0;
    std::int64_t elevationRev = 0; // "ele"
    std::int64_t size = 0;
    std::int64_t tilesSize = 0; // "tzip"
    std::int64_t width = 0;     // "sizex"
    std::int64_t height = 0;    // "sizey"
    std::int64_t orientation = 0; // "o"
    double lat = 0;
    double lon = 0;
    std::int64_t userId = 0;    // last updater
    std::int64_t creatorId = 0; // "mcid"
    std::int64_t category = 0;  // "mt"
    std::int64_t pointsLock = 1; // "lp": 0 unlocked, 1 on hold, 2 locked
    std::int64_t tileSource = 0; // "src"
    std::int64_t tileEdge = 0;   // "tile"
    std::int64_t grid = 0;
    char state = 'P'; // A, P, D or H
    std::int64_t changed = 0; // server stamp of the last change; not sent
};

inline constexpr std::int64_t kPointsLocked = 2;

// What an incoming "ele" attribute asks for.
enum class ElevationRequest { Keep, NewData, SetValue };

struct ClientAttributes {
    ElevationRequest elevation = ElevationRequest::Keep;
    std::int64_t elevationValue = 0;
    bool hasUserId = false;
    std::int64_t userId = 0;
};

// Copies the client-owned attributes present on `element` into `map`. Absent
// attributes keep the map's values; an "uid" starting with "-" (an instruction to
// the client to re-point an older map) is accepted and not stored. Returns empty text,
// or the reason the element is refused (an unreadable number, an unknown state
// letter, coordinates out of range); on refusal `map` may be partly changed.
std::string applyClientAttributes(const TiXmlElement &element, MapRecord &map, ClientAttributes &out);

// Writes `<map .../>` with every attribute the client reads.
void writeMapElement(XmlWriter &xml, const MapRecord &map);

// The map ID named by an element: "id", else "mapid"; empty text when neither.
std::string elementMapId(const TiXmlElement &element);

} // namespace devserver
