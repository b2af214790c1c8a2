// The map record and the tie points of a document sent to its map server, the
// replacement of older maps, and what happens when another client changed the map
// first.

#include "server/MapPublisher.h"

#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"
#include "server/MapCatalogCache.h"
#include "server/MapInfo.h"
#include "server/ServerActions.h"
#include "server/ServerCatalog.h"
#include "server/ServerSettings.h"

#include <tinyxml.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace velm {

namespace {

// The server's answer when the revision sent is not the latest one.
constexpr long kStaleRevision = 205;

const char *const kCannotCreateXml = "Failed to update map, cannot create XML";
const char *const kRootMissing = "Bad server response - root XML node missing";

std::string s(const QString &text) { return text.toStdString(); }

// Another client has changed the map since this one last exchanged it: the user may
// take the server's version (one undo step), which replaces the record and points.
// Undoing it brings back the document's content but keeps the server's revisions, so
// that the next publication goes over the version the user has seen.
void offerServerVersion(CVelmDoc &doc, UserPrompt &prompt, const PublishHooks &hooks)
{
    const auto answer =
        prompt.ask("Map was updated by other user, would you like to load most recent version from server?");
    if (answer != UserPrompt::Answer::Yes)
        return;
    if (hooks.beforeReload && !hooks.beforeReload(doc))
        return;
    const DocumentSnapshot before = doc.Snapshot("Update from server");
    if (!reloadFromServer(doc, prompt)) {
        // Nothing is replaced halfway: the document stays as it was.
        doc.RestoreSnapshot(before);
        return;
    }
    doc.undoStack().record(before);
    MapInfo &undone = doc.undoStack().lastUndo().info;
    const MapInfo &now = doc.info();
    undone.revision = now.revision;
    undone.pointsRevision = now.pointsRevision;
    undone.pointsStamp = now.pointsStamp;
    undone.elevationRevision = now.elevationRevision;
    if (hooks.refreshViews)
        hooks.refreshViews(doc);
}

// What became of a request that changes the map.
enum class Sent { Ok, Failed, Stale };

// Sends `request` and returns the reply's "map" element, or null after the message;
// `sent` tells a stale revision (not yet shown) from other failures.
const TiXmlElement *sendForMap(ServerRequest &request, const TiXmlDocument &body, TiXmlDocument &reply,
                               UserPrompt &prompt, Sent &sent)
{
    sent = Sent::Failed;
    if (!request.send(body, reply)) {
        if (request.errorCode() == kStaleRevision)
            sent = Sent::Stale;
        else
            prompt.warn(request.errorText());
        return nullptr;
    }
    const TiXmlElement *root = reply.RootElement();
    if (!root || std::string(root->Value()) != "map") {
        prompt.warn(kRootMissing);
        return nullptr;
    }
    sent = Sent::Ok;
    return root;
}

// A stale revision may be this program's own: an earlier publication of the same
// content whose answer never arrived. Then the document takes the server's revisions
// and the request goes once more; otherwise the user decides.
bool retryAfterOwnRevision(CVelmDoc &doc, UserPrompt &prompt, const PublishHooks &hooks)
{
    MapInfo server;
    if (lookUpMapInfo(doc, server, prompt) == MapLookup::Found && adoptOwnRevisions(doc, server, prompt))
        return true;
    offerServerVersion(doc, prompt, hooks);
    return false;
}

// Sends the request that `build` writes into its body (null after its message) and
// returns the reply's "map" element, or null after the message. A stale revision of
// this program's own is caught up with and the request built and sent once more.
const TiXmlElement *sendChange(CVelmDoc &doc, UserPrompt &prompt, const PublishHooks &hooks, TiXmlDocument &reply,
                               const std::function<std::optional<ServerRequest>(TiXmlDocument &)> &build)
{
    for (bool retried = false;; retried = true) {
        TiXmlDocument body;
        std::optional<ServerRequest> request = build(body);
        if (!request)
            return nullptr;
        reply.Clear();
        Sent outcome;
        const TiXmlElement *root = sendForMap(*request, body, reply, prompt, outcome);
        if (outcome != Sent::Stale)
            return root;
        if (retried) {
            offerServerVersion(doc, prompt, hooks);
            return nullptr;
        }
        if (!retryAfterOwnRevision(doc, prompt, hooks))
            return nullptr;
    }
}

// The older maps that this map replaces point to it from now on: the map named by
// `olderId`, and every map whose upgrade ID names a map re-pointed before it in a walk
// of the catalogue from its last record to its first.
bool repointOlderMaps(const QString &olderId, const QString &newId, const std::string &host, UserPrompt &prompt)
{
    std::vector<MapInfo> catalogue;
    if (!fetchCatalog(false, catalogue, prompt)) {
        prompt.warn("Failed to update old maps");
        return false;
    }
    std::set<QString> repointed;
    for (auto it = catalogue.rbegin(); it != catalogue.rend(); ++it) {
        MapInfo &record = *it;
        if (record.id != olderId && !repointed.count(record.upgradeId))
            continue;
        record.upgradeId = newId;
        repointed.insert(record.id);

        TiXmlDocument body, reply;
        ServerRequest request = serverActions::updateMap(host, record, std::nullopt, body);
        TiXmlElement *map = body.RootElement();
        if (!map) {
            prompt.warn(kCannotCreateXml);
            return false;
        }
        map->SetAttribute("userid", userIdForServer());
        if (!request.send(body, reply)) {
            prompt.warn(request.errorText());
            return false;
        }
    }
    return true;
}

} // namespace

bool sendMapInfo(CVelmDoc &doc, UserPrompt &prompt, const PublishHooks &hooks)
{
    if (!ensureLoggedInForServer())
        return false;
    MapInfo &info = doc.info();
    const bool adding = info.id.isEmpty();
    const std::string host = documentHost(doc);

    // "ele" goes up only for new elevation data (1) or to say that the map's data is
    // gone (0 while the server still has some); a published revision stays out.
    const bool elevationRemoved = info.elevationRevision == 0 && doc.serverInfo().elevationRevision != 0;
    TiXmlDocument reply;
    const TiXmlElement *root = sendChange(doc, prompt, hooks, reply, [&](TiXmlDocument &body) {
        MapInfo sent = info;
        sent.elevationRevision = info.elevationRevision == 1 || elevationRemoved ? 1 : 0;
        ServerRequest request = adding ? serverActions::addMap(host, sent, body)
                                       : serverActions::updateMap(host, sent, info.revision, body);
        TiXmlElement *map = body.RootElement();
        if (!map) {
            prompt.warn(kCannotCreateXml);
            return std::optional<ServerRequest>();
        }
        // Attributes that are set again keep their place in the element.
        if (elevationRemoved)
            map->SetAttribute("ele", "0");
        map->SetAttribute("userid", userIdForServer());
        if (adding)
            map->SetAttribute("state", "P");
        return std::optional<ServerRequest>(std::move(request));
    });
    if (!root)
        return false;
    MapInfo answer;
    answer.readXml(*root);
    if (adding) {
        if (answer.id.isEmpty()) {
            prompt.warn("Failed to assign map ID");
            return false;
        }
        info.id = answer.id;
    }
    info.revision = answer.revision;
    if (info.elevationRevision == 1)
        info.elevationRevision = info.revision;

    if (info.upgradeId.startsWith(QLatin1Char('-')) &&
        !repointOlderMaps(info.upgradeId.mid(1), info.id, host, prompt))
        return false;
    // An upgrade instruction is sent once.
    info.upgradeId.clear();
    return true;
}

bool sendPoints(CVelmDoc &doc, UserPrompt &prompt, const PublishHooks &hooks)
{
    if (!ensureLoggedInForServer())
        return false;
    MapInfo &info = doc.info();
    TiXmlDocument reply;
    const TiXmlElement *root = sendChange(doc, prompt, hooks, reply, [&](TiXmlDocument &body) {
        ServerRequest request =
            serverActions::overwritePoints(documentHost(doc), s(info.id), info.pointsRevision, doc.points(), body);
        if (!body.RootElement()) {
            prompt.warn(kCannotCreateXml);
            return std::optional<ServerRequest>();
        }
        return std::optional<ServerRequest>(std::move(request));
    });
    if (!root)
        return false;
    MapInfo answer;
    answer.readXml(*root);
    info.pointsRevision = answer.pointsRevision;
    info.pointsStamp = answer.pointsRevision;
    TiePointSet &points = doc.points();
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].local != 0)
            points.edit(i).local = 0;
    return true;
}

} // namespace velm
