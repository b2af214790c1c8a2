/*
 * Builds the map server's requests as ServerRequest values that hold the host, the HTTP method,
 * the action name and the parameters. The POST actions also fill the TiXmlDocument the caller
 * passes in, which is cleared first, so a document reused between calls never carries an earlier
 * body. getMaps and recovery take their host from the server settings, and every other action uses
 * the host the caller gives. Nothing is sent here: the caller sends the returned request together
 * with the body it filled.
 */
#include "server/ServerActions.h"

#include "model/TiePointSet.h"
#include "platform/Identity.h"
#include "server/MapInfo.h"
#include "server/ServerSettings.h"

#include <tinyxml.h>

namespace velm::serverActions {

namespace {

// The body of ADDMAP and UPDATEMAP: one "map" element holding the attributes that
// MapInfo::writeXml writes for the record.
void mapBody(const MapInfo &info, TiXmlDocument &body)
{
    body.Clear();
    TiXmlElement map("map");
    info.writeXml(map, false);
    body.InsertEndChild(map);
}

} // namespace

ServerRequest addMap(const std::string &host, const MapInfo &info, TiXmlDocument &body)
{
    mapBody(info, body);
    return ServerRequest(host, "POST", "ADDMAP");
}

ServerRequest updateMap(const std::string &host, const MapInfo &info, std::optional<qint64> revision,
                        TiXmlDocument &body)
{
    mapBody(info, body);
    ServerRequest r(host, "POST", "UPDATEMAP");
    // A missing revision leaves out the "rev" parameter altogether rather than sending 0.
    if (revision)
        r.setParameter("rev", long(*revision));
    return r;
}

ServerRequest overwritePoints(const std::string &host, const std::string &mapId, qint64 pointsRevision,
                              const TiePointSet &points, TiXmlDocument &body)
{
    body.Clear();
    TiXmlElement document("document");
    document.SetAttribute("id", mapId.c_str());
    // The points are written with the server user ID of the current identity.
    points.writeXml(document, false, userIdForServer());
    body.InsertEndChild(document);
    ServerRequest r(host, "POST", "OVERWRITEPOINTS");
    r.setParameter("pointsrev", long(pointsRevision));
    return r;
}

ServerRequest downloadMapsInfo(const std::string &host, const std::string &mapId, const std::string &hashCode,
                               TiXmlDocument &body)
{
    body.Clear();
    TiXmlElement document("document");
    TiXmlElement map("map");
    if (!mapId.empty())
        map.SetAttribute("id", mapId.c_str());
    else
        map.SetAttribute("hashcode", hashCode.c_str());
    document.InsertEndChild(map);
    body.InsertEndChild(document);
    return ServerRequest(host, "POST", "DOWNLOADMAPSINFO");
}

ServerRequest downloadMapData(const std::string &host, const std::string &mapId)
{
    ServerRequest r(host, "GET", "DOWNLOADMAPDATA");
    // GET carries everything in parameters, so this action has no body argument.
    r.setParameter("id", mapId);
    r.setParameter("md", "1");
    r.setParameter("userid", long(userIdForServer()));
    return r;
}

ServerRequest getMaps(std::optional<qint64> since)
{
    ServerRequest r(serverSettings().serverHost, "GET", "GETMAPS");
    r.setParameter("md", "1");
    r.setParameter("rowcount", 0L);
    if (since)
        r.setParameter("since", long(*since));
    return r;
}

ServerRequest recovery(const std::string &email, const std::string &password)
{
    ServerRequest r(serverSettings().serverHost, "GET", "RECOVERY");
    r.setParameter("userid", email);
    r.setParameter("password", password);
    return r;
}

} // namespace velm::serverActions
