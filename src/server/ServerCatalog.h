#pragma once
// A map document and its map on the server: looking the map up, downloading its
// tie points, bringing the document up to date, reloading it, and opening a server
// map as a new local document in the "Quenlar Maps" data folder.

#include "platform/PgTask.h"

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

// "DOWNLOADMAPSINFO" for the document (by ID, else by picture hash) into `target`.
// With `quietWhenUnreachable` a request that fails on the way (no server, no network)
// is not shown; the failure itself is reported the same way.
bool downloadMapInfo(CVelmDoc &doc, MapInfo &target, UserPrompt &prompt, bool quietWhenUnreachable = false);
// "DOWNLOADMAPDATA": the map's tie points appended to `points`.
bool downloadPoints(CVelmDoc &doc, TiePointSet &points, UserPrompt &prompt);
// Brings the document up to date with its server map. True when the document needs
// a server update (it was not found on the server). Opening a map in the desktop asks
// quietly: a map opened without a network still opens without a message.
bool synchronizeWithServer(CVelmDoc &doc, UserPrompt &prompt, bool quietWhenUnreachable = false);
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
