#pragma once
// The rules of the map server, independent of HTTP: new maps and their IDs, revision
// checks, points, the catalogue since a stamp, look-ups by ID or picture hash, and
// login. Every operation takes the DataStore lock for its whole read-check-write
// sequence and returns an outcome instead of throwing.

#include "MapRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TiXmlElement;

namespace devserver {

struct DataStore;
class ServerClock;

struct Outcome {
    int code = 0; // 0: success; otherwise an ErrorCode
    std::string message;
    bool ok() const { return code == 0; }
};

struct MapOutcome : Outcome {
    MapRecord map;
};

struct MapListOutcome : Outcome {
    std::vector<MapRecord> maps;
};

struct CatalogueOutcome : Outcome {
    std::int64_t stamp = 0; // "stime": pass it as "since" to get later changes only
    std::vector<MapRecord> maps;
};

struct PointsOutcome : Outcome {
    MapRecord map;
    std::string pointsXml;
};

struct LoginOutcome : Outcome {
    std::int64_t userId = 0;
};

class MapService {
public:
    MapService(DataStore &store, ServerClock &clock);

    // A new map from a "map" element: a new ID, a revision from the server clock, the
    // sender as creator, state Pending whatever the element says.
    MapOutcome addMap(const TiXmlElement &mapElement);
    // Only the map's creator may change it (else NotOwner). With `revision`: the
    // map's stored revision must equal it (else StaleRevision); the element's
    // client-owned attributes replace the stored ones, except that a Pending map stays
    // Pending until it is activated. Without: only the element's "uid" is taken
    // (re-pointing an older map to the map replacing it). Either way the map gets a
    // new revision.
    MapOutcome updateMap(const TiXmlElement &mapElement, std::optional<std::int64_t> revision);
    // Replaces the points of the map named by the "document" element; its stored
    // points revision must equal `pointsRevision`. The request names no sender: the
    // client writes its logged-in user's ID on every point it changed, so a point
    // carrying a registered user other than the creator is a change by someone else
    // and is refused (NotOwner).
    MapOutcome overwritePoints(const TiXmlElement &documentElement, std::int64_t pointsRevision);
    // Makes a Pending map Active (approval). With `byUser`, only the map's creator may
    // do so. A map in another state is left as it is and reported.
    MapOutcome activateMap(std::int64_t mapId, std::optional<std::int64_t> byUser);
    // The map named by the first "map" child of `documentElement`, by "id" or else by
    // "hashcode"; an empty "hashcode" (a map whose picture is not known) finds
    // nothing. Deleted maps are not found.
    MapListOutcome mapInfo(const TiXmlElement &documentElement);
    // Maps changed after `since` (all maps without it), at most `rowCount` when it is
    // positive; the stamp continues where the reply ends.
    CatalogueOutcome catalogue(std::optional<std::int64_t> since, std::int64_t rowCount);
    // The stored points of a map, for a known user.
    PointsOutcome mapData(std::int64_t mapId, std::int64_t userId);
    // The user ID for an e-mail address and password, or WrongCredentials.
    LoginOutcome login(const std::string &email, const std::string &password);

private:
    DataStore &store_;
    ServerClock &clock_;
};

} // namespace devserver
