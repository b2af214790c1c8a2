#pragma once
// The shapes of the map server's actions: verb, parameters and request body.

#include "server/ServerRequest.h"

#include <QtGlobal>

#include <optional>
#include <string>

class TiXmlDocument;

namespace velm {

class MapInfo;
class TiePointSet;

namespace serverActions {

// POST, body "map" with the map's attributes (server form); reply "map" with "id", "rev".
ServerRequest addMap(const std::string &host, const MapInfo &info, TiXmlDocument &body);
// POST with "rev" (left out when older maps are re-pointed); reply "map" with "rev".
ServerRequest updateMap(const std::string &host, const MapInfo &info, std::optional<qint64> revision,
                        TiXmlDocument &body);
// POST with "pointsrev", body "document" with "id" and the points; reply "map" with "pointsrev".
ServerRequest overwritePoints(const std::string &host, const std::string &mapId, qint64 pointsRevision,
                              const TiePointSet &points, TiXmlDocument &body);
// POST, body "document" with one "map" carrying "id" (or else "hashcode"); reply "maps".
ServerRequest downloadMapsInfo(const std::string &host, const std::string &mapId, const std::string &hashCode,
                               TiXmlDocument &body);
// GET "id", "md" = 1, "userid"; reply root with the "point" children.
ServerRequest downloadMapData(const std::string &host, const std::string &mapId);
// GET "md" = 1, "rowcount" = 0 and "since" when known; reply "maps" with "stime".
ServerRequest getMaps(std::optional<qint64> since);
// GET "password" and "userid" (the e-mail); reply root with "userid".
ServerRequest recovery(const std::string &email, const std::string &password);

} // namespace serverActions
} // namespace velm
