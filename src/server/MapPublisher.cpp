#include "server/MapPublisher.h"

#include "model/VelmDoc.h"
#include "model/ZipArchive.h"
#include "platform/AppPaths.h"
#include "platform/Deployment.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "server/CatalogExport.h"
#include "server/MapInfo.h"
#include "server/ServerCatalog.h"
#include "server/ServerSettings.h"
#include "server/VelmUpload.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <ctime>

namespace velm {

namespace {

std::string s(const QString &text) { return text.toStdString(); }
QString q(const std::string &text) { return QString::fromStdString(text); }

void showProgress(CPgTaskProgress *progress, const std::string &text)
{
    if (progress)
        progress->SetProgress(text, 0);
}

// The extension of a file name with its dot (".jpg"); empty when it has none.
QString extensionOf(const std::string &path)
{
    const QString suffix = QFileInfo(q(path)).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

// A server revision (milliseconds since 1970 UTC) as "%Y%m%d%H%M%S" in UTC.
std::string revisionTime(qint64 revision)
{
    const std::time_t seconds = std::time_t(revision / 1000);
    std::tm utc{};
    char text[32] = "";
    if (gmtime_r(&seconds, &utc))
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

// Name, description and keywords are required; the collected complaints, one a line.
std::string missingFields(const MapInfo &info)
{
    std::string missing;
    if (info.name.isEmpty())
        missing += "Map name must be specified\n";
    if (info.description.isEmpty())
        missing += "Map description must be specified\n";
    if (info.keywords.isEmpty())
        missing += "Map keywords must be specified\n";
    return missing;
}

// Whatever the public map lists show of a map changed since the server last had it.
bool listingChanged(const MapInfo &info, const MapInfo &server)
{
    return info.state != server.state || info.name != server.name || info.description != server.description ||
           info.keywords != server.keywords || info.category != server.category;
}

bool isDefaultMapServer(const std::string &host)
{
    return q(host).compare(q(deployment().mapServerHost), Qt::CaseInsensitive) == 0;
}

// The server's record of the map names the current user as its creator. The upload
// host knows only the program's shared credentials, so this is what keeps a copy of
// somebody else's map from replacing their files.
bool mayChangeServerMap(CVelmDoc &doc, UserPrompt &prompt)
{
    MapInfo record;
    switch (lookUpMapInfo(doc, record, prompt)) {
    case MapLookup::Found:
        if (createdByCurrentUser(record))
            return true;
        prompt.warn("You do not have access rights to this map");
        return false;
    case MapLookup::NotFound:
    case MapLookup::Failed:
        break;
    }
    return false;
}

} // namespace

std::string tileArchiveProblem(const CVelmDoc &doc)
{
    if (!doc.isTileBased())
        return {};
    // A run that stopped under an older version left a short or empty archive with
    // its size recorded.
    const std::string archive = doc.picturePath() + ".tiles";
    if (doc.info().tilesSize == 0)
        return "The map's tiles are not made yet: create the map in design mode before publishing it";
    const QFileInfo file(q(archive));
    ZipReader zip;
    if (!file.isFile() || file.size() != doc.info().tilesSize || zip.open(archive) != ZipResult::Ok ||
        zip.count() == 0)
        return "The map's tile archive " + archive + " is not complete: make the map again before publishing it";
    return {};
}

std::string versionCopyName(const MapInfo &info, const std::string &documentServer)
{
    return "maps/data/" + s(info.id) + "_" + documentServer + "_" + revisionTime(info.revision) + "_" +
           revisionTime(info.pointsRevision) + ".velm";
}

bool publish(CVelmDoc &doc, CPgTaskProgress *progress, UserPrompt &prompt, bool batchMode, int infoMode,
             int pointsMode, int imageMode, int thumbMode, const PublishHooks &hooks)
{
    const std::string &serverHost = serverSettings().serverHost;
    MapInfo &info = doc.info();

    // A map stays with the server it was published to.
    if (!doc.serverPath().empty() && doc.serverPath() != serverHost) {
        prompt.warn("Cannot update map on " + serverHost + " this map belongs to " + doc.serverPath());
        return false;
    }

    if (const std::string problem = tileArchiveProblem(doc); !problem.empty()) {
        prompt.warn(problem);
        return false;
    }

    std::string calibration;
    if (!doc.ValidateCalibration(calibration)) {
        prompt.warn(calibration);
        return false;
    }
    // Only a plain No stops: unattended work answers neither Yes nor No and goes on.
    if (!calibration.empty() &&
        prompt.ask(calibration + "\nWould you like to continue?") == UserPrompt::Answer::No)
        return false;

    if (const std::string missing = missingFields(info); !missing.empty()) {
        prompt.warn(missing);
        if (batchMode || !hooks.editProperties || !hooks.editProperties(doc))
            return false;
        doc.SetModifiedFlag(true);
        doc.setNeedServerUpdate(1);
    }

    // The addresses the files will be published under must be usable before the map
    // is created on the server: a map added with names that cannot be uploaded would
    // stay Pending for good.
    const auto fillAddresses = [&doc](MapInfo &record, const QString &id) {
        // Published files are named after the map: the server tag keeps the files of
        // different map servers apart.
        const ServerSettings &settings = serverSettings();
        const QString base = q(settings.defaultHttpPath + serverTag(settings)) + QStringLiteral("map") + id;
        if (record.pictureUrl.isEmpty())
            record.pictureUrl = base + extensionOf(doc.picturePath());
        if (record.thumbnailUrl.isEmpty())
            record.thumbnailUrl = base + QStringLiteral(".thumb") + extensionOf(doc.thumbnailPath());
    };
    MapInfo planned;
    planned.pictureUrl = info.pictureUrl;
    planned.thumbnailUrl = info.thumbnailUrl;
    fillAddresses(planned, info.id.isEmpty() ? QStringLiteral("0") : info.id);
    if (!publishedAddressesUsable(planned, progress, prompt, imageMode, thumbMode))
        return false;

    const bool adding = info.id.isEmpty();
    if (adding) {
        showProgress(progress, "Adding map");
        if (!sendMapInfo(doc, prompt, hooks))
            return false;
    } else if (!mayChangeServerMap(doc, prompt)) {
        // Nothing of another user's map is replaced, not even a file on the upload host.
        return false;
    }
    fillAddresses(info, info.id);

    if (!uploadImages(doc, progress, prompt, imageMode, thumbMode))
        return false;
    if (!uploadElevation(doc, progress, prompt))
        return false;

    // The server refuses points while it holds them locked: the record that unlocks
    // them goes first.
    if (infoMode != PublishSkip && info.pointsLock != PointsLockLocked &&
        doc.serverInfo().pointsLock == PointsLockLocked) {
        showProgress(progress, "Updating map info");
        if (!sendMapInfo(doc, prompt, hooks))
            return false;
    }
    if (pointsMode != PublishSkip) {
        if (info.pointsLock == PointsLockLocked) {
            prompt.inform("I did not try to update points, they are locked");
        } else {
            showProgress(progress, "Updating map points");
            if (!sendPoints(doc, prompt, hooks))
                return false;
        }
    }
    if (infoMode != PublishSkip) {
        showProgress(progress, "Updating map info");
        if (!sendMapInfo(doc, prompt, hooks))
            return false;
    }

    if (doc.serverPath().empty())
        doc.setServerPath(serverHost);
    const int needed = doc.needServerUpdate();
    doc.setNeedServerUpdate(0);
    if (!doc.OnSaveDocument(doc.documentPath(), prompt)) {
        doc.setNeedServerUpdate(needed);
        return false;
    }

    // The public lists show the name, description, keywords, category and state of
    // every active map. A list that cannot be made has been reported and is made
    // again by the next publication; the map itself is published.
    if (isDefaultMapServer(doc.serverPath()) && (adding || listingChanged(info, doc.serverInfo()))) {
        showProgress(progress, "Updating map lists");
        const QString folder = appDataFolder(QStringLiteral("Velm"));
        if (!folder.isEmpty())
            generateJson(s(QDir(folder).filePath(QStringLiteral("map_list.json"))), true, prompt);
    }

    prompt.inform("Map '" + s(info.name) + "' (ID:" + s(info.id) + ") " + (adding ? "added" : "updated"));

    MapInfo &server = doc.serverInfo();
    server.copyFrom(info);
    server.revision = info.revision;
    server.pointsRevision = info.pointsRevision;
    server.pointsStamp = info.pointsStamp;

    // A dated copy of the document on the upload host keeps every published version.
    const std::string copyName = versionCopyName(info, doc.serverPath());
    CVelmHttpUpload versionCopy;
    if (!versionCopy.Upload(copyName, doc.documentPath(), copyName))
        prompt.warn("Failed to update server version control system");
    return true;
}

} // namespace velm
