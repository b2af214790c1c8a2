/*
 * Ties a local map document to its record on the map server. It looks the record up by ID and then
 * by picture hash, reconciles revisions and contact fields, downloads tie points, and opens a
 * server map as a new local document together with its picture and thumbnail. lookUpMapInfo
 * underlies downloadMapInfo, synchronizeWithServer and reloadFromServer. synchronizeWithServer
 * settles on one SyncResult, guided by SyncOptions, and may keep a dated copy of the document
 * first. openFromServer chains reloadFromServer, the downloads and a save, and leaves the save to
 * VelmOpenFromServerTask::OnFinish when it runs with a progress. The login handler is shared state
 * behind a mutex.
 */
#include "server/ServerCatalog.h"

#include "model/VelmDoc.h"
#include "platform/AppPaths.h"
#include "platform/Deployment.h"
#include "platform/FileHash.h"
#include "platform/HttpExchange.h"
#include "platform/Identity.h"
#include "platform/UserPrompt.h"
#include "server/MapInfo.h"
#include "server/ServerActions.h"
#include "server/ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

#include <tinyxml.h>

#include <cmath>
#include <mutex>

namespace velm {

namespace {

// g_login is only read or replaced while this mutex is held.
std::mutex g_loginMutex;
LoginHandler g_login;

QString q(const std::string &s) { return QString::fromStdString(s); }
std::string s(const QString &q) { return q.toStdString(); }

// The first "map" child of a DOWNLOADMAPSINFO reply, or null. False (message shown)
// when the request failed.
bool requestMapsInfo(const std::string &host, const std::string &id, const std::string &hash,
                     TiXmlDocument &reply, const TiXmlElement *&map, UserPrompt &prompt, bool quiet)
{
    // Cleared first, so every false return leaves map null.
    map = nullptr;
    TiXmlDocument body;
    ServerRequest request = serverActions::downloadMapsInfo(host, id, hash, body);
    const TiXmlElement *root = nullptr;
    if (quiet) {
        // A failed exchange (no server, no network, no readable reply) goes unshown;
        // an "error" reply of the server and a reply of the wrong kind are shown.
        if (!request.send(body, reply)) {
            if (request.errorCode() != -1)
                prompt.warn(request.errorText());
            return false;
        }
        root = reply.RootElement();
        if (!root || std::string(root->Value()) != "maps") {
            prompt.warn("Bad server response - root XML node missing");
            return false;
        }
    } else {
        // sendFor is given the expected root name and the prompt. A null root from it counts as
        // failure below.
        root = request.sendFor("maps", body, reply, prompt);
    }
    if (!root)
        return false;
    // A "maps" reply without a "map" child still returns true with map null: the server answered
    // but has no such record, and callers tell this apart from a failed request.
    map = root->FirstChildElement("map");
    return true;
}

// The extension of a picture address (".jpg"), limited to letters and digits so the
// server cannot choose where the file goes; ".jpg" when it has none.
QString pictureExtension(const QString &url)
{
    const QString path = QUrl(url).path();
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty() || suffix.size() > 5)
        return QStringLiteral(".jpg");
    for (QChar c : suffix)
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return QStringLiteral(".jpg");
    return QLatin1Char('.') + suffix.toLower();
}

// An earlier download of a server map may be replaced by a new one when it has no
// change that the server lacks (the flag every edit sets), or when the user says so.
bool mayReplaceDownload(const std::string &path, UserPrompt &prompt)
{
    // The earlier document is loaded only to read its two flags. A file that cannot be loaded
    // falls through to the question, so it is replaced only when the user answers Yes.
    CVelmDoc existing;
    std::string error;
    if (existing.LoadCalibrationFile(path, error) && existing.needServerUpdate() == 0 &&
        existing.needPictureUpdate() == 0)
        return true;
    return prompt.ask("'" + path +
                      "' has changes that are not on the server.\nWould you like to replace it with the map "
                      "from the server?") == UserPrompt::Answer::Yes;
}

QString withScheme(const QString &url)
{
    return url.contains(QLatin1String("://")) ? url : QStringLiteral("http://") + url;
}

} // namespace

void setLoginHandler(LoginHandler handler)
{
    std::lock_guard lock(g_loginMutex);
    g_login = std::move(handler);
}

bool ensureLoggedInForServer()
{
    LoginHandler handler;
    {
        std::lock_guard lock(g_loginMutex);
        // The handler is copied out and called after the lock is released, so a handler that
        // itself calls setLoginHandler cannot deadlock on this mutex.
        handler = g_login;
    }
    // A logged-in identity never calls the handler. With no handler set and no login, the result
    // is false.
    if (currentIdentity().loggedIn())
        return true;
    return handler ? handler() : false;
}

QString safeFileBaseName(const QString &text)
{
    // Besides these characters, control characters below 0x20 and DEL are dropped.
    static const QString kRemoved = QStringLiteral("%$/\\*?'\"<>|:");
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (kRemoved.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
            continue;
        out += c;
    }
    // No hidden files and no ".." that could climb out of the folder.
    while (!out.isEmpty() && (out.front() == QLatin1Char('.') || out.front().isSpace()))
        out.remove(0, 1);
    while (!out.isEmpty() && (out.back() == QLatin1Char('.') || out.back().isSpace()))
        out.chop(1);
    if (out.isEmpty())
        out = QStringLiteral("_");
    return out;
}

std::string documentHost(const CVelmDoc &doc)
{
    // A document not yet bound to a host uses the configured server host.
    return doc.serverPath().empty() ? serverSettings().serverHost : doc.serverPath();
}

bool CVelmFileDownloadProgress::OnProgress(std::int64_t received, std::int64_t total)
{
    if (!m_progress)
        return true;
    // Example: 512 of 2048 bytes shows 25. An unknown total (zero or less) shows 0. Every call
    // returns true.
    if (total > 0)
        m_progress->SetProgress(m_text, int(received * 100 / total));
    else
        m_progress->SetProgress(m_text, 0);
    return true;
}

MapLookup lookUpMapInfo(CVelmDoc &doc, MapInfo &target, UserPrompt &prompt, bool quietWhenUnreachable)
{
    MapInfo &info = doc.info();
    const std::string host = documentHost(doc);
    TiXmlDocument reply;
    const TiXmlElement *map = nullptr;
    // With an ID, this first request asks by ID only, because downloadMapsInfo sends the hashcode
    // only when the ID is empty.
    if (!requestMapsInfo(host, s(info.id), s(info.hashCode), reply, map, prompt, quietWhenUnreachable))
        return MapLookup::Failed;
    TiXmlDocument second;
    if (!map && !info.id.isEmpty()) {
        // Not found by ID: the same picture may be published under another one.
        if (!requestMapsInfo(host, std::string(), s(info.hashCode), second, map, prompt, quietWhenUnreachable))
            return MapLookup::Failed;
    }
    if (map) {
        MapInfo found;
        found.readXml(*map);
        // The record is parsed into its own MapInfo first, so a mismatch leaves target untouched.
        // A record found by hash under another ID is reported, not adopted.
        if (!info.id.isEmpty() && info.id != found.id) {
            prompt.warn("Server database corrupted, map ID mismatch (local ID:" + s(info.id) +
                        ", server ID:" + s(found.id) + ")");
            return MapLookup::Failed;
        }
        target.readXml(*map);
        // A document without an ID takes the ID of the record that was found by its picture.
        if (info.id.isEmpty())
            info.id = target.id;
        return MapLookup::Found;
    }
    if (info.id.isEmpty())
        return MapLookup::NotFound;
    // The server answered, and has neither this ID nor this picture: the map is gone.
    prompt.warn("Map '" + s(info.name) + "' (ID:" + s(info.id) + ") deleted by administrator");
    // Both IDs are cleared, so neither the document nor the caller's record keeps an ID the server
    // no longer knows.
    info.id.clear();
    target.id.clear();
    return MapLookup::NotFound;
}

bool downloadMapInfo(CVelmDoc &doc, MapInfo &target, UserPrompt &prompt, bool quietWhenUnreachable)
{
    return lookUpMapInfo(doc, target, prompt, quietWhenUnreachable) == MapLookup::Found;
}

bool downloadPoints(CVelmDoc &doc, TiePointSet &points, UserPrompt &prompt)
{
    if (!ensureLoggedInForServer())
        return false;
    ServerRequest request = serverActions::downloadMapData(documentHost(doc), s(doc.info().id));
    // DOWNLOADMAPDATA is a GET, so an empty document stands in as its body.
    TiXmlDocument empty, reply;
    if (!request.send(empty, reply)) {
        prompt.warn(request.errorText());
        return false;
    }
    const TiXmlElement *root = reply.RootElement();
    // A reply without a root element fails without a message.
    if (!root)
        return false;
    // The points are read for the current user, and the reader's error text goes into the warning.
    if (std::string error; !points.readXml(*root, currentIdentity().userId, error)) {
        prompt.warn("The server's points of this map cannot be used - " + error);
        return false;
    }
    return true;
}

bool createdByCurrentUser(const MapInfo &record)
{
    bool ok = false;
    // The creator ID is compared as a number after trimming, so " 42 " matches user 42. A
    // non-numeric creator never matches.
    const int creator = record.creatorId.trimmed().toInt(&ok);
    return ok && creator == userIdForServer();
}

std::string localCopyPath(const std::string &documentPath, const QDateTime &when)
{
    // A case-insensitive ".velm" ending is dropped. For example, "Lake.velm" becomes
    // "Lake.local-<yyyyMMdd-HHmmss>.velm.bak".
    QString base = q(documentPath);
    if (base.endsWith(QLatin1String(".velm"), Qt::CaseInsensitive))
        base.chop(5);
    return s(base + QStringLiteral(".local-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
             QStringLiteral(".velm.bak"));
}

std::string keepLocalCopy(const CVelmDoc &doc, UserPrompt &prompt)
{
    const QString first = q(localCopyPath(doc.documentPath(), QDateTime::currentDateTime()));
    QString copy = first;
    // Two copies within one second get numbered names.
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = QString(first).replace(QLatin1String(".velm.bak"), QStringLiteral("-%1.velm.bak").arg(n));
    if (!QFile::copy(q(doc.documentPath()), copy)) {
        prompt.warn("Cannot keep a copy of '" + doc.documentPath() + "' as '" + s(copy) + "'");
        return {};
    }
    // Points packed beside the document go with it, under the name the copy would give
    // them once renamed back to ".velm".
    const QString packed = q(doc.packedDataPath());
    // When the packed path equals the document path, the points live inside the document and there
    // is nothing more to copy.
    if (packed != q(doc.documentPath()) && QFileInfo::exists(packed)) {
        QString packedCopy = copy;
        packedCopy.replace(QLatin1String(".velm.bak"), QLatin1String(".emap.bak"));
        if (!QFile::copy(packed, packedCopy)) {
            // The document's copy is removed so that a failure leaves no half-made pair behind. An
            // empty result means no copy was kept.
            QFile::remove(copy);
            prompt.warn("Cannot keep a copy of '" + s(packed) + "' as '" + s(packedCopy) + "'");
            return {};
        }
    }
    return s(copy);
}

namespace {

// The fields a user edits and publishing sends are the same in both records.
bool sameEditedFields(const MapInfo &a, const MapInfo &b)
{
    // Revisions, rating, state, upgrade ID and elevation revision are not compared, so records
    // that differ only in those count as the same.
    return a.name == b.name && a.description == b.description && a.keywords == b.keywords &&
           a.category == b.category && a.webPage == b.webPage && a.phone == b.phone &&
           a.twitter == b.twitter && a.skiReport == b.skiReport && a.pointsLock == b.pointsLock &&
           a.gridCellsPerDegree == b.gridCellsPerDegree && a.pictureUrl == b.pictureUrl &&
           a.thumbnailUrl == b.thumbnailUrl && a.hashCode == b.hashCode;
}

bool samePoints(const TiePointSet &a, const TiePointSet &b)
{
    if (a.size() != b.size())
        return false;
    // Points are compared position by position: x and y within 1e-6, latitude and longitude within
    // 1e-9, plus the enabled flag. The same points in another order count as different.
    const auto near = [](double x, double y, double tolerance) { return std::fabs(x - y) <= tolerance; };
    for (size_t i = 0; i < a.size(); ++i) {
        const TiePoint &p = a[i], &r = b[i];
        if (!near(p.x, r.x, 1e-6) || !near(p.y, r.y, 1e-6) || !near(p.lat, r.lat, 1e-9) ||
            !near(p.lon, r.lon, 1e-9) || p.enabled() != r.enabled())
            return false;
    }
    return true;
}

bool serverIsNewer(const MapInfo &info, const MapInfo &server)
{
    // True when any one of the three counters is behind the server's.
    return info.revision < server.revision || info.pointsRevision < server.pointsRevision ||
           info.pointsStamp < server.pointsStamp;
}

} // namespace

bool adoptOwnRevisions(CVelmDoc &doc, const MapInfo &server, UserPrompt &prompt)
{
    MapInfo &info = doc.info();
    // A newer server revision is taken only when every edited and published field already matches,
    // so nothing local would be overwritten by it.
    if (info.revision < server.revision && sameEditedFields(info, server))
        info.revision = server.revision;
    if (info.pointsRevision < server.pointsRevision || info.pointsStamp < server.pointsStamp) {
        TiePointSet theirs;
        // The point counters advance only when the server's points download and match the
        // document's. A failed download leaves them behind, and downloadPoints shows its own
        // warning.
        if (downloadPoints(doc, theirs, prompt) && samePoints(doc.points(), theirs)) {
            info.pointsRevision = server.pointsRevision;
            info.pointsStamp = server.pointsStamp;
        }
    }
    // True when, after adopting, nothing on the server is newer than the document.
    return !serverIsNewer(info, server);
}

namespace {

std::string revisionsText(const MapInfo &m)
{
    return "revision " + std::to_string(m.revision) + ", points revision " + std::to_string(m.pointsRevision);
}

} // namespace

SyncResult synchronizeWithServer(CVelmDoc &doc, UserPrompt &prompt, const SyncOptions &options,
                                 std::string *keptCopy)
{
    MapInfo &info = doc.info();
    MapInfo &server = doc.serverInfo();
    // Captured before the lookup, because a match by picture hash fills info.id.
    const bool hadId = !info.id.isEmpty();

    switch (lookUpMapInfo(doc, server, prompt, options.quietWhenUnreachable)) {
    case MapLookup::Failed:
        // No answer is no proof that the map is gone: the document keeps its ID.
        return SyncResult::Unreachable;
    case MapLookup::NotFound:
        // With no record left, all counters return to zero, so publishing starts the map as a new
        // one.
        info.id.clear();
        info.revision = 0;
        info.pointsRevision = 0;
        info.pointsStamp = 0;
        return SyncResult::NeedsPublishing;
    case MapLookup::Found:
        break;
    }
    // The first successful lookup binds the document to the configured host.
    if (doc.serverPath().empty())
        doc.setServerPath(serverSettings().serverHost);

    if (!hadId) {
        if (server.state == MapStatePending && createdByCurrentUser(server) && doc.points().size() != 0) {
            // This user's own map, still waiting for approval and found by this picture:
            // a first publication of this document that did not finish. The document
            // keeps its content, takes the map's revisions and finishes it.
            info.revision = server.revision;
            info.pointsRevision = server.pointsRevision;
            info.pointsStamp = server.pointsStamp;
            return SyncResult::NeedsPublishing;
        }
        // Found by its picture: the server's record is the better one.
        if (server.state != MapStatePending) {
            // A record that is no longer pending replaces the document's fields, and its counters,
            // elevation revision and upgrade ID are set alongside. A pending record of another
            // user, or one with no local points, gives only its ID.
            info.copyFrom(server);
            info.revision = server.revision;
            info.pointsRevision = server.pointsRevision;
            info.pointsStamp = server.pointsStamp;
            info.elevationRevision = server.elevationRevision;
            info.upgradeId = server.upgradeId;
        } else {
            info.id = server.id;
        }
        info.invalidateKeywords();
        // Points are downloaded only when the document has none. A failure marks the sync as
        // failed but still reports UpToDate.
        if (doc.points().size() == 0 && !downloadPoints(doc, doc.points(), prompt))
            doc.setSyncFailed(true);
        doc.Recalculate();
        return SyncResult::UpToDate;
    }

    // A zero counter was never known, so the server's value is taken. For example, a local
    // revision of 0 against 7 on the server becomes 7, and serverIsNewer then no longer sees it as
    // newer.
    if (info.pointsStamp == 0)
        info.pointsStamp = server.pointsStamp;
    if (info.pointsRevision == 0)
        info.pointsRevision = server.pointsRevision;
    if (info.revision == 0)
        info.revision = server.revision;
    if (info.webPage.isEmpty())
        info.webPage = server.webPage;
    if (info.twitter.isEmpty())
        info.twitter = server.twitter;
    if (info.skiReport.isEmpty())
        info.skiReport = server.skiReport;
    // A phone number that is empty or does not start with '+' is replaced: "555 1234" takes the
    // server's number.
    if (info.phone.isEmpty() || !info.phone.startsWith(QLatin1Char('+')))
        info.phone = server.phone;
    // These three fields always come from the server, whatever the document holds.
    info.elevationRevision = server.elevationRevision;
    info.upgradeId = server.upgradeId;
    info.rating = server.rating;

    // Only local changes that have not been sent turn a newer server into a conflict. Without
    // them, the update below runs directly.
    if (serverIsNewer(info, server) && doc.needServerUpdate() != 0) {
        if (!adoptOwnRevisions(doc, server, prompt)) {
            switch (options.whenServerNewer) {
            // Undoable goes on to the update, and the undo record made below keeps the document's
            // previous state.
            case ServerNewerChoice::Undoable:
                break;
            case ServerNewerChoice::Stop:
                prompt.warn("Map '" + s(info.name) + "' (ID:" + s(info.id) + ") is newer on the server (" +
                            revisionsText(server) + ") than this document (" + revisionsText(info) +
                            "), which has changes that are not on the server; nothing was changed");
                return SyncResult::ServerNewer;
            case ServerNewerChoice::TakeServer: {
                // The copy is made before anything changes. If it cannot be made, the document
                // stays as it was and ServerNewer is returned.
                const std::string copy = keepLocalCopy(doc, prompt);
                if (copy.empty())
                    return SyncResult::ServerNewer;
                if (keptCopy)
                    *keptCopy = copy;
                break;
            }
            case ServerNewerChoice::OverwriteServer:
                // Published over the server's version: its revisions are the ones the
                // server accepts an update of.
                info.revision = server.revision;
                info.pointsRevision = server.pointsRevision;
                info.pointsStamp = server.pointsStamp;
                return SyncResult::NeedsPublishing;
            }
        }
    }

    // When nothing differs, no undo record is made.
    if (info.webPage == server.webPage && info.phone == server.phone && info.twitter == server.twitter &&
        info.skiReport == server.skiReport && !serverIsNewer(info, server))
        return SyncResult::UpToDate;

    doc.RecordUndo("Update from server");
    // The points are cleared and downloaded anew only when a point counter is behind. A failed
    // download marks the sync as failed and shows the warning.
    if (info.pointsRevision < server.pointsRevision || info.pointsStamp < server.pointsStamp) {
        doc.points().clear();
        if (downloadPoints(doc, doc.points(), prompt)) {
            doc.Recalculate();
        } else {
            doc.setSyncFailed(true);
            prompt.warn("Server has newer map version, failed to update local copy");
        }
    }
    if (info.revision < server.revision) {
        info.copyFrom(server);
        info.invalidateKeywords();
    }
    // After a failed sync the counters are not advanced, so the next sync still finds the server
    // newer and tries again.
    if (doc.syncFailed())
        return SyncResult::UpToDate;
    info.revision = server.revision;
    info.pointsRevision = server.pointsRevision;
    info.pointsStamp = server.pointsStamp;
    if (options.whenServerNewer == ServerNewerChoice::Undoable) {
        prompt.inform("Server has newer map version, local copy updated (you can 'undo' this update if you like)");
    } else {
        // Without a window there is no undo; what the document had is in its copy.
        prompt.inform("Server has newer map version, local copy updated");
        // The change flag is cleared only when a copy was kept, because the document's earlier
        // state then lives in that copy.
        if (keptCopy && !keptCopy->empty())
            doc.setNeedServerUpdate(0);
    }
    return SyncResult::UpToDate;
}

UnattendedSync synchronizeUnattended(CVelmDoc &doc, UserPrompt &prompt, ServerNewerChoice whenServerNewer)
{
    SyncOptions options;
    options.whenServerNewer = whenServerNewer;
    UnattendedSync sync;
    sync.result = synchronizeWithServer(doc, prompt, options, &sync.keptCopy);
    // Marking the document as needing a server update lets a later publication send it.
    if (sync.result == SyncResult::NeedsPublishing)
        doc.setNeedServerUpdate(1);
    // The document is saved only when a copy of its earlier state was kept and the sync did not
    // fail.
    if (!sync.keptCopy.empty() && !doc.syncFailed())
        sync.saved = doc.OnSaveDocument(doc.documentPath(), prompt);
    return sync;
}

bool reloadFromServer(CVelmDoc &doc, UserPrompt &prompt, bool *closeDocument)
{
    if (closeDocument)
        *closeDocument = false;
    MapInfo &info = doc.info();
    // The lookup writes the server's record straight into the document's own info, and the server
    // record below is mirrored from it.
    if (!downloadMapInfo(doc, info, prompt))
        return false;
    if (!createdByCurrentUser(info)) {
        prompt.warn("You do not have access rights to this map");
        // A map of another user asks the caller to close the document.
        if (closeDocument)
            *closeDocument = true;
        return false;
    }
    MapInfo &server = doc.serverInfo();
    server.copyFrom(info);
    server.revision = info.revision;
    server.pointsRevision = info.pointsRevision;
    server.pointsStamp = info.pointsStamp;
    server.elevationRevision = info.elevationRevision;

    doc.points().clear();
    if (!downloadPoints(doc, doc.points(), prompt))
        return false;
    doc.points().dropMesh();
    doc.Recalculate();
    return true;
}

bool openFromServer(CVelmDoc &doc, const std::string &mapId, CPgTaskProgress *progress, UserPrompt &prompt)
{
    MapInfo &info = doc.info();
    // The ID is set first, so the lookup asks for this map by ID.
    info.id = q(mapId);
    if (progress)
        progress->SetProgress("Loading map info", 0);
    if (!reloadFromServer(doc, prompt))
        return false;

    const QString folder = appDataFolder(QStringLiteral("Quenlar Maps"));
    if (folder.isEmpty()) {
        prompt.warn("Cannot locate personal folder");
        return false;
    }
    // For example, name "Lake" with ID "12" gives "Lake ID-12.velm" and "Lake ID-12.jpg" in the
    // personal folder.
    const QString base = safeFileBaseName(info.name + QStringLiteral(" ID-") + info.id);
    const QDir dir(folder);
    const std::string documentPath = s(dir.filePath(base + QStringLiteral(".velm")));
    const std::string picturePath = s(dir.filePath(base + pictureExtension(info.pictureUrl)));

    // A document of this map kept here earlier may hold the user's own work since: it
    // is replaced only when everything in it is on the server, or the user agrees.
    if (QFileInfo::exists(q(documentPath)) && !mayReplaceDownload(documentPath, prompt))
        return false;

    CVelmFileDownloadProgress pictureProgress(progress, "Downloading map picture...");
    const int timeout = serverSettings().timeoutSeconds;
    DownloadResult picture = downloadToFile(s(withScheme(info.pictureUrl)), picturePath, timeout,
                                            pictureProgress.callback(), deployment().largestFileDownloadBytes);
    if (!picture.ok) {
        prompt.warn("Failed to download map picture");
        return false;
    }
    // The document takes its path only after its picture is on disk.
    doc.setDocumentPath(documentPath);

    std::string digest, error;
    // If the file cannot be hashed, the hash is kept as it is. On a mismatch the warning is shown
    // and the local digest wins.
    if (FileHash(picturePath, digest, error)) {
        if (info.hashCode.isEmpty()) {
            info.hashCode = q(digest);
        } else if (info.hashCode != q(digest)) {
            prompt.warn("Server image hash is incorrect, please update server ('File - Update server' from menu)");
            info.hashCode = q(digest);
        }
    }

    if (!doc.AdoptPicture(picturePath, prompt)) {
        // A file that is no picture of a map is not kept as one.
        QFile::remove(q(picturePath));
        return false;
    }
    doc.setDownloadedCopy(true);

    bool thumbnailDone = false;
    if (!info.thumbnailUrl.isEmpty()) {
        CVelmFileDownloadProgress thumbProgress(progress, "Downloading map thumbnail...");
        const std::string thumbnail = doc.thumbnailPath();
        DownloadResult thumb = downloadToFile(s(withScheme(info.thumbnailUrl)), thumbnail, timeout,
                                              thumbProgress.callback(), kLargestThumbnailBytes);
        // A thumbnail that is no picture is drawn anew from the map's picture instead.
        thumbnailDone = thumb.ok && QImageReader(q(thumbnail)).canRead();
        if (thumb.ok && !thumbnailDone)
            QFile::remove(q(thumbnail));
        if (!thumbnailDone)
            prompt.warn("Failed to download map thumbnail");
    }
    // A fresh thumbnail is drawn when the map has no thumbnail address or its download failed.
    if (!thumbnailDone)
        doc.RegenerateThumbnail();

    doc.setServerPath(serverSettings().serverHost);
    // With a progress, the save is left to VelmOpenFromServerTask::OnFinish.
    if (!progress)
        return doc.OnSaveDocument(documentPath, prompt);
    return true;
}

VelmOpenFromServerTask::VelmOpenFromServerTask(CVelmDoc &doc, std::string mapId, UserPrompt &prompt)
    : CPgTask("Loading map ...", false), m_doc(doc), m_mapId(std::move(mapId)), m_prompt(prompt)
{
}

int VelmOpenFromServerTask::Run(CPgTaskProgress &progress)
{
    // The result is kept for OnFinish, which acts only on success.
    m_ok = openFromServer(m_doc, m_mapId, &progress, m_prompt);
    return m_ok ? 1 : 0;
}

void VelmOpenFromServerTask::OnFinish(CPgTaskProgress &, bool, const std::string &)
{
    if (!m_ok)
        return;
    const std::string path = m_doc.documentPath();
    // A failed save marks the task as failed, and neither onOpened nor the view update runs.
    if (!m_doc.OnSaveDocument(path, m_prompt)) {
        m_ok = false;
        return;
    }
    if (onOpened)
        onOpened(path);
    m_doc.UpdateAllViews(nullptr, UpdateOpenedFromServer);
}

std::string serverMapIdOf(const std::string &name)
{
    // Example: "Lake map::42" gives "42". A name without "map::" gives an empty string.
    const size_t at = name.find("map::");
    return at == std::string::npos ? std::string() : name.substr(at + 5);
}

} // namespace velm
