#pragma once
// Publishing a map document to its map server: checks, the map record, the tie
// points, the picture files and elevation data on the upload host, the public map
// lists and a dated copy of the document.

#include <functional>
#include <string>

namespace velm {

class CPgTaskProgress;
class CVelmDoc;
class MapInfo;
class UserPrompt;

// What to do with each part of a map: send it when needed, always, or never.
enum PublishMode : int {
    PublishAuto = 0,
    PublishForce = 1,
    PublishSkip = 2,
};

// What publishing asks of the program around it.
struct PublishHooks {
    // Opens the map properties so the user can fill in missing fields; false when
    // the user cancels. Empty: treated as a cancel.
    std::function<bool(CVelmDoc &)> editProperties;
    // Called before the server's version replaces the document after the user chose
    // it; false keeps the document as it is. Empty: the replacement goes ahead.
    std::function<bool(CVelmDoc &)> beforeReload;
    // Shows the whole document again in every view (after a reload from the
    // server); called on the publishing thread, so it must hand the work over to the
    // user-interface thread. Empty: nothing to refresh.
    std::function<void(CVelmDoc &)> refreshViews;
};

// Why a map made from online tiles cannot be published yet: its tiles were never
// made, or its archive is not the whole one the map recorded. Empty when it can (and
// for every map of its own picture). The publication checks it before anything
// else; callers that talk to the server first check it before that.
std::string tileArchiveProblem(const CVelmDoc &doc);

// The whole publication of `doc`; false when a step failed (the message has been
// shown through `prompt` or added to `progress`).
bool publish(CVelmDoc &doc, CPgTaskProgress *progress, UserPrompt &prompt, bool batchMode, int infoMode,
             int pointsMode, int imageMode, int thumbMode, const PublishHooks &hooks = {});

// "ADDMAP" for a map without an ID, else "UPDATEMAP" with its revision.
bool sendMapInfo(CVelmDoc &doc, UserPrompt &prompt, const PublishHooks &hooks = {});
// "OVERWRITEPOINTS".
bool sendPoints(CVelmDoc &doc, UserPrompt &prompt, const PublishHooks &hooks = {});
// The picture's and the thumbnail's addresses name files the upload host can take;
// otherwise "Bad map image URL" or "Bad map thumb URL" and false.
bool publishedAddressesUsable(const MapInfo &info, CPgTaskProgress *progress, UserPrompt &prompt, int imageMode,
                              int thumbMode);
bool uploadImages(CVelmDoc &doc, CPgTaskProgress *progress, UserPrompt &prompt, int imageMode, int thumbMode);
bool uploadElevation(CVelmDoc &doc, CPgTaskProgress *progress, UserPrompt &prompt);

// The upload host's name of the dated copy of a published document:
// "maps/data/ID_SERVER_MAPTIME_POINTSTIME.velm", the times of the map's two
// revisions in UTC as YYYYMMDDhhmmss.
std::string versionCopyName(const MapInfo &info, const std::string &documentServer);

} // namespace velm
