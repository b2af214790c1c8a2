#pragma once
// A map document and its map on the server: looking the map up, downloading its
// tie points, bringing the document up to date, reloading it, and opening a server
// map as a new local document in the "Quenlar Maps" data folder.

#include "platform/PgTask.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace velm {

class CVelmDoc;
class MapInfo;
class TiePointSet;
class UserPrompt;

// Makes sure a user is logged in before points are downloaded; the desktop asks with
// its login dialog. Without a handler, the stored identity decides.
using LoginHandler = std::function<bool()>;
void setLoginHandler(LoginHandler handler);
bool ensureLoggedInForServer();

// `text` made safe as a file name: without % $ / \ * ? ' " < > | :, without control
// characters, without leading dots and blanks, never empty (a lone "_" then).
QString safeFileBaseName(const QString &text);

// The host of requests about this document: the server it belongs to, else the
// server of the settings.
std::string documentHost(const CVelmDoc &doc);

// The largest thumbnail of a server map that is downloaded: thumbnails are small
// pictures of a few kilobytes, shown in the catalogue list.
inline constexpr std::int64_t kLargestThumbnailBytes = std::int64_t(4) << 20;

// Shows a download's progress as the task's status text and position.
class CVelmFileDownloadProgress {
public:
    CVelmFileDownloadProgress(CPgTaskProgress *progress, std::string text)
        : m_progress(progress), m_text(std::move(text))
    {
    }
    // Never asks the download to stop.
    bool OnProgress(std::int64_t received, std::int64_t total);
    std::function<bool(std::int64_t, std::int64_t)> callback()
    {
        return [this](std::int64_t received, std::int64_t total) { return OnProgress(received, total); };
    }

private:
    CPgTaskProgress *m_progress;
    std::string m_text;
};

// What looking a document's map up on its server found.
enum class MapLookup {
    Found,    // the server's record is in the target
    NotFound, // the server answered that it has no such map: never published, or deleted
    Failed,   // no answer to trust: no server, an error reply, a reply of the wrong kind
};

// "DOWNLOADMAPSINFO" for the document (by ID, else by picture hash) into `target`.
// Only a definite answer that a published map is gone makes the document forget its
// ID. With `quietWhenUnreachable` a request that fails on the way (no server, no
// network) is not shown; the failure itself is reported the same way.
MapLookup lookUpMapInfo(CVelmDoc &doc, MapInfo &target, UserPrompt &prompt, bool quietWhenUnreachable = false);
// The same, true only when the map was found.
bool downloadMapInfo(CVelmDoc &doc, MapInfo &target, UserPrompt &prompt, bool quietWhenUnreachable = false);
// "DOWNLOADMAPDATA": the map's tie points appended to `points`.
bool downloadPoints(CVelmDoc &doc, TiePointSet &points, UserPrompt &prompt);

// What synchronising a document with its server map came to.
enum class SyncResult {
    UpToDate,        // the document matches its server map (brought up to date where needed)
    NeedsPublishing, // the server has no such map, or a publication of it is unfinished
    Unreachable,     // the server could not be asked or answered with an error: nothing changed
    ServerNewer,     // stopped: the server is newer and the document has unpublished changes
};

// What to do when the server has a newer version of a map whose document has changes
// of its own that were never published.
enum class ServerNewerChoice {
    Undoable,        // take the server's version as one undo step (a window can undo it)
    Stop,            // change nothing and say so (without a window nothing can be undone)
    TakeServer,      // keep the document file as a copy beside it, then take the server's version
    OverwriteServer, // keep the document and take the server's revisions, so that it is published over them
};

struct SyncOptions {
    // Opening a map in the desktop asks quietly: a map opened without a network still
    // opens without a message.
    bool quietWhenUnreachable = false;
    ServerNewerChoice whenServerNewer = ServerNewerChoice::Undoable;
};

// Brings the document up to date with its server map. A newer server version whose
// content is the document's own (a publication whose answer was lost) only lends its
// revisions. `keptCopy` receives the copy made for TakeServer.
SyncResult synchronizeWithServer(CVelmDoc &doc, UserPrompt &prompt, const SyncOptions &options = {},
                                 std::string *keptCopy = nullptr);

// A publication whose answer was lost leaves the server a revision ahead with the
// document's own content. Where the content is the same (the edited fields of the
// record; the points, downloaded to compare), the document takes the server's
// revisions. True when the document is then as new as `server`.
bool adoptOwnRevisions(CVelmDoc &doc, const MapInfo &server, UserPrompt &prompt);

// Synchronising a document opened without a window (a command, a batch): a map the
// server lacks, or whose publication is unfinished, is marked as needing a server
// update, and a server version taken with TakeServer is saved at once, after the
// document's own version was kept as `keptCopy`. `saved` is false when that save failed.
struct UnattendedSync {
    SyncResult result = SyncResult::UpToDate;
    std::string keptCopy;
    bool saved = true;
};
UnattendedSync synchronizeUnattended(CVelmDoc &doc, UserPrompt &prompt, ServerNewerChoice whenServerNewer);

// Where TakeServer keeps a document's own version: beside it, named after it and the
// time, with an extension no map listing picks up ("NAME.local-YYYYMMDD-HHMMSS.velm.bak").
std::string localCopyPath(const std::string &documentPath, const QDateTime &when);
// Copies the document file (and its packed point data) to localCopyPath; the copy's
// path, or empty after a message.
std::string keepLocalCopy(const CVelmDoc &doc, UserPrompt &prompt);

// The current user may change the map: its server record names them as its creator
// (nobody logged in counts as user 2).
bool createdByCurrentUser(const MapInfo &record);

// Replaces the document's server record and points with the server's. `closeDocument`
// is set when the user may not have the map at all.
bool reloadFromServer(CVelmDoc &doc, UserPrompt &prompt, bool *closeDocument = nullptr);
// Fills `doc` with the server map `mapId` downloaded into the "Quenlar Maps" folder.
// Without a progress object the document is saved at once.
bool openFromServer(CVelmDoc &doc, const std::string &mapId, CPgTaskProgress *progress, UserPrompt &prompt);

// Opening a "map::ID" name: the download runs on the worker thread; after success
// OnFinish saves the document and refreshes its views (code 11).
class VelmOpenFromServerTask : public CPgTask {
public:
    VelmOpenFromServerTask(CVelmDoc &doc, std::string mapId, UserPrompt &prompt);
    int Run(CPgTaskProgress &progress) override;
    void OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &text) override;

    bool succeeded() const { return m_ok; }
    // Told the saved document's path after success (the desktop's recent files).
    std::function<void(const std::string &)> onOpened;

private:
    CVelmDoc &m_doc;
    std::string m_mapId;
    UserPrompt &m_prompt;
    bool m_ok = false;
};

// The map ID of a "map::ID" name, or empty when the name is not one.
std::string serverMapIdOf(const std::string &name);

} // namespace velm
