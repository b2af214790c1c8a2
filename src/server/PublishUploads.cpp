// The files of a published map on the upload host: the tile archive, the picture, the
// thumbnail and the elevation data, each sent only when the host lacks it, the local
// file changed, or the caller insists.

#include "server/MapPublisher.h"

#include "model/VelmDoc.h"
#include "overlays/elevation/ElevationData.h"
#include "platform/DisplaySettings.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "server/MapInfo.h"
#include "server/VelmUpload.h"
#include "tiles/TilePyramid.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace velm {

namespace {

// A failure of the running task goes to its error text; without a task it is shown.
void taskError(CPgTaskProgress *progress, UserPrompt &prompt, const std::string &text)
{
    if (progress)
        progress->AddError(text);
    else
        prompt.warn(text);
}

// An upload that failed without a task has nobody to tell its reason to yet.
bool uploaded(bool ok, const CVelmHttpUpload &upload, CPgTaskProgress *progress, UserPrompt &prompt)
{
    if (!ok && !progress && !upload.errorText().empty())
        prompt.warn(upload.errorText());
    return ok;
}

// The path of a published file's address ("/maps9/map1000.jpg"), which is its name on
// the upload host; empty when the address is not an http or https address with a host
// and a path. Older records may carry an address without its scheme.
std::string remoteNameOf(const QString &address)
{
    const QString full = address.contains(QLatin1String("://")) ? address : QStringLiteral("http://") + address;
    const QUrl url(full, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    // Decoded: the upload escapes the name once on its way into the query, so a
    // letter outside ASCII is stored under the name its address decodes to.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')) || path.size() < 2)
        return {};
    // An address with a blank or a control character in it is no address a phone can
    // be given as it stands.
    for (const QChar c : path)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return {};
    return path.toStdString();
}

// Whether a file must go up: always when forced; when it changed, unless the host
// already holds exactly this file (a publication that stopped after sending it);
// otherwise only when the host lacks it.
bool mustSend(CVelmHttpUpload &upload, const std::string &remote, const std::string &local, bool changed,
              bool force)
{
    if (force)
        return true;
    if (changed)
        return !upload.Validate(remote, local);
    return !upload.Exists(remote);
}

int fileSize(const std::string &path)
{
    const qint64 size = QFileInfo(QString::fromStdString(path)).size();
    return int(std::min<qint64>(size, std::numeric_limits<int>::max()));
}

bool fileExists(const std::string &path) { return QFileInfo::exists(QString::fromStdString(path)); }

} // namespace

bool publishedAddressesUsable(const MapInfo &info, CPgTaskProgress *progress, UserPrompt &prompt, int imageMode,
                              int thumbMode)
{
    if (imageMode != PublishSkip && remoteNameOf(info.pictureUrl).empty()) {
        taskError(progress, prompt, "Bad map image URL");
        return false;
    }
    if (thumbMode != PublishSkip && remoteNameOf(info.thumbnailUrl).empty()) {
        taskError(progress, prompt, "Bad map thumb URL");
        return false;
    }
    return true;
}

bool uploadImages(CVelmDoc &doc, CPgTaskProgress *progress, UserPrompt &prompt, int imageMode, int thumbMode)
{
    MapInfo &info = doc.info();
    CVelmHttpUpload upload(progress);

    if (imageMode != PublishSkip) {
        const std::string picture = remoteNameOf(info.pictureUrl);
        if (picture.empty()) {
            taskError(progress, prompt, "Bad map image URL");
            return false;
        }
        const std::string tiles = picture + ".tiles";
        const bool force = imageMode == PublishForce;

        const std::string archive = defaultTileArchivePath(doc.picturePath());
        if (mustSend(upload, tiles, archive, doc.needPictureUpdate() != 0, force)) {
            // The archive of this picture; a pyramid that cannot be finished leaves no
            // archive under this name, so only a whole one is ever sent.
            if (!fileExists(archive) && !GenerateTiles(doc, std::string(), false, progress, prompt))
                return false;
            info.tilesSize = fileSize(archive);
            if (!uploaded(upload.Upload(tiles, archive, tiles), upload, progress, prompt))
                return false;
        } else if (info.tilesSize == 0 && fileExists(archive) && upload.Validate(tiles, archive)) {
            // Sent by a publication that stopped before the map's record learnt its size.
            info.tilesSize = fileSize(archive);
        }
        info.tileSize = kPyramidTileEdge;

        if (info.tileSource == 0) {
            if (mustSend(upload, picture, doc.picturePath(), doc.needPictureUpdate() != 0, force) &&
                !uploaded(upload.Upload(picture, doc.picturePath(), picture), upload, progress, prompt))
                return false;
            doc.setNeedPictureUpdate(0);
        }
    }

    if (thumbMode != PublishSkip) {
        const std::string thumb = remoteNameOf(info.thumbnailUrl);
        if (thumb.empty()) {
            taskError(progress, prompt, "Bad map thumb URL");
            return false;
        }
        if (mustSend(upload, thumb, doc.thumbnailPath(), doc.needThumbUpdate() != 0, thumbMode == PublishForce) &&
            !uploaded(upload.Upload(thumb, doc.thumbnailPath(), thumb), upload, progress, prompt))
            return false;
        doc.setNeedThumbUpdate(0);
    }
    return true;
}

bool uploadElevation(CVelmDoc &doc, CPgTaskProgress *progress, UserPrompt &prompt)
{
    MapInfo &info = doc.info();
    if (!ElevationAllowed(doc)) {
        info.elevationRevision = 0;
        return true;
    }
    // Elevation the user has asked for: published with the map before, or shown now.
    // Only then is data that cannot be made worth a message.
    const bool wanted = info.elevationRevision != 0 || displaySettings().showElevation != 0;
    if (info.elevationRevision == 0)
        info.elevationRevision = 1;
    // Published with an earlier revision already.
    if (info.elevationRevision != 1)
        return true;

    // The cache file is written by the elevation overlay when it builds the map's grid;
    // when there is none yet, it is made here, in the publishing task, on a grid of its
    // own: the document's contours may be on screen while this worker runs.
    // Why the data could not be made goes with the one message below, not in a box of
    // its own.
    struct Reason : UserPrompt {
        std::string text;
        void warn(const std::string &t) override { text = t; }
        void inform(const std::string &) override {}
        Answer ask(const std::string &) override { return Answer::None; }
    } reason;
    const std::string local = ElevationCachePath(doc);
    if (!local.empty() && !fileExists(local))
        MakeElevationCache(doc, reason);
    if (local.empty() || !fileExists(local)) {
        if (wanted)
            taskError(progress, prompt,
                      "Cannot load elevation data" + (reason.text.empty() ? std::string() : "\n" + reason.text));
        info.elevationRevision = 0;
        return true;
    }
    const std::string picture = remoteNameOf(info.pictureUrl);
    if (picture.empty()) {
        info.elevationRevision = 0;
        taskError(progress, prompt, "Bad map elevation URL");
        return false;
    }
    // The picture's name without its extension, + ".ele".
    const size_t slash = picture.rfind('/');
    const size_t dot = picture.rfind('.');
    const std::string remote = (dot != std::string::npos && dot > slash ? picture.substr(0, dot) : picture) + ".ele";
    CVelmHttpUpload upload(progress);
    if (!uploaded(upload.Upload(remote, local, remote), upload, progress, prompt)) {
        info.elevationRevision = 0;
        return false;
    }
    // Stays 1: the next map update sends "ele" = "1" and stores the new revision.
    return true;
}

} // namespace velm
