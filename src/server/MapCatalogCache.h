#pragma once
// The local copy of a map server's catalogue. Kept in memory for the run and in
// "Velm/<server>.maps.xml" in the per-user data folder, so that each catalogue
// request only asks the server for maps changed since the last reply ("since").

#include "server/LocalMapIndex.h"
#include "server/MapInfo.h"

#include <QString>
#include <QtGlobal>

#include <map>
#include <string>
#include <vector>

class TiXmlElement;

namespace velm {

class UserPrompt;

class MapCatalogCache {
public:
    // Format number of the cache file; a file of any other number is ignored.
    static constexpr int kFileVersion = 5;

    using Records = std::map<QString, MapInfo, LocalMapIndex::CodeUnitLess>;

    // The cache of this program run.
    static MapCatalogCache &instance();

    // No records, no server, no time stamp.
    void clear();
    // Makes the cache hold `server`'s catalogue: reused when it does already,
    // otherwise read from its file (a missing or unusable file leaves it empty).
    void load(const std::string &server);
    // Merges a "maps" reply of `serverHost`. Returns whether a record was inserted or
    // changed; only then is the file written (a failed write is reported in `error`).
    bool merge(const TiXmlElement &maps, const std::string &serverHost, std::string *error = nullptr);
    bool save(std::string *error = nullptr) const;

    // "<folder>/<server>.maps.xml"; the server name is made safe for a file name.
    // Empty when the data folder cannot be found.
    static QString filePathFor(const QString &server);

    // Copies of every record that is not Pending, in ID order.
    std::vector<MapInfo> listed() const;

    const QString &cacheServer() const { return m_cacheServer; }
    qint64 serverTime() const { return m_serverTime; }
    const Records &records() const { return m_records; }

private:
    QString m_cacheServer;
    qint64 m_serverTime = 0;
    Records m_records;
};

// A copy of `source` that also carries its three revisions.
MapInfo copyWithRevisions(const MapInfo &source);

// Asks the map server for the catalogue (only the changes since the cached time stamp,
// or everything with `refresh`), merges the reply into the cache and returns the
// listed maps. Failures are shown through `prompt` and leave the cache as it was.
bool fetchCatalog(bool refresh, std::vector<MapInfo> &maps, UserPrompt &prompt);

} // namespace velm
