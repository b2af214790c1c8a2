/*
 * Keeps a per-server copy of the catalogue, both in memory and in a file. fetchCatalog drives it:
 * it loads the cache for the current host, or clears it on refresh, and sends getMaps with the
 * stored server time when there is one. It then merges the reply's records by ID, saves the file
 * when something changed, and returns the records that are not Pending. The single instance holds
 * the host name, the server time and the records, and load does nothing when the same host is
 * already loaded.
 */
#include "server/MapCatalogCache.h"

#include "platform/AppPaths.h"
#include "platform/UserPrompt.h"
#include "platform/XmlLimits.h"
#include "server/ServerActions.h"
#include "server/ServerCatalog.h"
#include "server/ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <tinyxml.h>

#include <cstring>
#include <optional>

namespace velm {

namespace {

qint64 parseStamp(const char *text)
{
    if (!text)
        return 0;
    bool ok = false;
    // Surrounding blanks are allowed, so " 42 " gives 42. Text that is missing, not a number or
    // out of range gives 0, which fetchCatalog treats as no stored time.
    const qint64 value = QByteArray(text).trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// Whether the two records would be stored alike.
bool sameStoredFields(const MapInfo &a, const MapInfo &b)
{
    // Both records are serialised through writeXml into separate elements and the printed texts
    // are compared, so every field that writeXml stores takes part in the comparison.
    TiXmlElement ea("map"), eb("map");
    a.writeXml(ea, true);
    b.writeXml(eb, true);
    TiXmlPrinter pa, pb;
    ea.Accept(&pa);
    eb.Accept(&pb);
    return std::strcmp(pa.CStr(), pb.CStr()) == 0;
}

} // namespace

MapInfo copyWithRevisions(const MapInfo &source)
{
    MapInfo copy;
    copy.copyFrom(source);
    // The three revision fields are set explicitly after copyFrom, the same way merge updates a
    // cached record.
    copy.revision = source.revision;
    copy.pointsRevision = source.pointsRevision;
    copy.pointsStamp = source.pointsStamp;
    return copy;
}

MapCatalogCache &MapCatalogCache::instance()
{
    // A function-local static, created on first use and shared by every caller.
    static MapCatalogCache cache;
    return cache;
}

void MapCatalogCache::clear()
{
    m_cacheServer.clear();
    m_serverTime = 0;
    m_records.clear();
}

QString MapCatalogCache::filePathFor(const QString &server)
{
    const QString folder = appDataFolder(QStringLiteral("Velm"));
    if (folder.isEmpty())
        return {};
    // Each server gets its own "<base name>.maps.xml" in the Velm data folder, with the base name
    // made by safeFileBaseName.
    return QDir(folder).filePath(safeFileBaseName(server) + QStringLiteral(".maps.xml"));
}

void MapCatalogCache::load(const std::string &server)
{
    const QString wanted = QString::fromStdString(server);
    // An empty host name never counts as loaded, so it is read again on every call.
    if (!m_cacheServer.isEmpty() && m_cacheServer == wanted)
        return;
    clear();
    // The host is recorded before the file is read, so a missing or broken file still counts as
    // loaded and is not read again on the next call for the same host.
    m_cacheServer = wanted;

    QFile file(filePathFor(wanted));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    TiXmlDocument doc;
    ParseXmlText(doc, bytes.constData());
    const TiXmlElement *root = doc.RootElement();
    // A parse error, a missing root or a root not named "maps" leaves the cache empty but bound to
    // this host.
    if (doc.Error() || !root || std::string(root->Value()) != "maps")
        return;
    m_serverTime = parseStamp(root->Attribute("stime"));
    int version = 0;
    if (root->QueryIntAttribute("version", &version) != TIXML_SUCCESS || version != kFileVersion) {
        // An older layout: forget everything so the next request asks for all maps.
        clear();
        return;
    }
    for (const TiXmlElement *e = root->FirstChildElement("map"); e; e = e->NextSiblingElement("map")) {
        MapInfo record;
        record.readXml(*e);
        // A later record with the same ID replaces the earlier one.
        m_records[record.id] = record;
    }
}

bool MapCatalogCache::merge(const TiXmlElement &maps, const std::string &serverHost, std::string *error)
{
    // merge can run without a load, for example after a refresh cleared the cache; the host then
    // comes from the caller, so that save knows which file to write.
    if (m_cacheServer.isEmpty())
        m_cacheServer = QString::fromStdString(serverHost);
    // Every reply sets the server time, with negative values clamped to 0. When no record changed
    // nothing is saved, so the file keeps the older time.
    m_serverTime = std::max<qint64>(0, parseStamp(maps.Attribute("stime")));

    bool changed = false;
    for (const TiXmlElement *e = maps.FirstChildElement("map"); e; e = e->NextSiblingElement("map")) {
        MapInfo record;
        record.readXml(*e);
        auto found = m_records.find(record.id);
        // An ID not seen before is always stored and counts as a change.
        if (found == m_records.end()) {
            m_records.emplace(record.id, record);
            changed = true;
            continue;
        }
        MapInfo &cached = found->second;
        // Equal revisions usually mean an unchanged map, but the server changes some
        // fields without a new revision (approving a Pending map makes it Active): a
        // record is only skipped when nothing in it differs.
        if (cached.revision == record.revision && cached.pointsRevision == record.pointsRevision &&
            cached.pointsStamp == record.pointsStamp && sameStoredFields(cached, record))
            continue;
        cached.copyFrom(record);
        cached.revision = record.revision;
        cached.pointsRevision = record.pointsRevision;
        cached.pointsStamp = record.pointsStamp;
        changed = true;
    }
    if (changed)
        save(error);
    return changed;
}

bool MapCatalogCache::save(std::string *error) const
{
    const QString path = filePathFor(m_cacheServer);
    if (path.isEmpty()) {
        if (error)
            *error = "Cannot locate personal folder";
        return false;
    }
    TiXmlDocument doc;
    TiXmlElement root("maps");
    // The 64-bit time is written as decimal text because TinyXML's numeric SetAttribute takes an
    // int.
    root.SetAttribute("stime", QByteArray::number(m_serverTime).constData());
    root.SetAttribute("version", kFileVersion);
    for (const auto &[id, record] : m_records) {
        TiXmlElement map("map");
        record.writeXml(map, true);
        root.InsertEndChild(map);
    }
    doc.InsertEndChild(root);
    TiXmlPrinter printer;
    doc.Accept(&printer);

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves the previous cache file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(printer.CStr(), qint64(printer.Size())) < 0 ||
        !file.commit()) {
        if (error)
            *error = "Cannot save '" + path.toStdString() + "' - " + file.errorString().toStdString();
        return false;
    }
    return true;
}

std::vector<MapInfo> MapCatalogCache::listed() const
{
    std::vector<MapInfo> result;
    result.reserve(m_records.size());
    for (const auto &[id, record] : m_records)
        if (record.state != MapStatePending)
            result.push_back(copyWithRevisions(record));
    return result;
}

bool fetchCatalog(bool refresh, std::vector<MapInfo> &maps, UserPrompt &prompt)
{
    MapCatalogCache &cache = MapCatalogCache::instance();
    const std::string &host = serverSettings().serverHost;
    if (refresh)
        cache.clear();
    else
        cache.load(host);

    // A zero server time, as after a refresh, a missing file or an older file version, sends the
    // request without a time.
    ServerRequest request = serverActions::getMaps(cache.serverTime() != 0 ? std::optional<qint64>(cache.serverTime())
                                                                            : std::nullopt);
    TiXmlDocument empty, reply;
    const TiXmlElement *root = request.sendFor("maps", empty, reply, prompt);
    if (!root)
        return false;
    std::string error;
    // A save error only produces a warning; the merged records are still returned and the call
    // succeeds.
    cache.merge(*root, host, &error);
    if (!error.empty())
        prompt.warn(error);
    maps = cache.listed();
    return true;
}

} // namespace velm
