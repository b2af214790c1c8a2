// The document's editing commands: undo and redo, point removal and enabling, CSV
// export and import, and carrying a map over to another picture.

#include "model/VelmDoc.h"

#include "platform/FileHash.h"
#include "platform/Identity.h"
#include "platform/NumberText.h"
#include "platform/SafeFile.h"
#include "platform/UserPrompt.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace velm {

namespace {

// Builds an undo label. With exactly one point it is the singular text plus that point's one-based
// number, so index 0 gives "Remove point 1". With any other count it is the plural text alone.
std::string countedLabel(const char *one, const char *many, const std::vector<const TiePoint *> &points)
{
    if (points.size() == 1)
        return std::string(one) + " " + std::to_string(long(points.front()->index + 1));
    return many;
}

// Qt resolves a relative path against the current directory, so two spellings of the same folder
// compare equal.
std::string folderOfPath(const std::string &path)
{
    return QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
}

} // namespace

// Least-squares affine fit over the first min(from, to) pairs. Both sets are centred on their
// means, and the centred source's 2x2 covariance is inverted. Each pair then adds its target
// offsets times the inverted covariance applied to its source offset. `result` is written only on
// success. Example: (0,0),(1,0),(0,1) onto (5,0),(6,0),(5,1) gives a = e = 1, b = d = 0, c = 5 and
// f = 0.
bool PictureTransform::fit(const std::vector<PicturePoint> &from, const std::vector<PicturePoint> &to,
                           PictureTransform &result)
{
    const size_t n = std::min(from.size(), to.size());
    // The six unknowns need at least three pairs.
    if (n < 3)
        return false;
    double mpx = 0, mpy = 0, mqx = 0, mqy = 0;
    for (size_t i = 0; i < n; ++i) {
        mpx += from[i].x;
        mpy += from[i].y;
        mqx += to[i].x;
        mqy += to[i].y;
    }
    mpx /= double(n);
    mpy /= double(n);
    mqx /= double(n);
    mqy /= double(n);
    double sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double px = from[i].x - mpx, py = from[i].y - mpy;
        sxx += px * px;
        syy += py * py;
        sxy += px * py;
    }
    // det is zero when all source points lie on one line. The negated comparison also turns away
    // NaN.
    const double det = sxx * syy - sxy * sxy;
    if (!(det != 0) || !std::isfinite(det))
        return false;
    PictureTransform t;
    t.a = t.b = t.d = t.e = 0;
    for (size_t i = 0; i < n; ++i) {
        const double px = from[i].x - mpx, py = from[i].y - mpy;
        const double qx = to[i].x - mqx, qy = to[i].y - mqy;
        // (gx, gy) is the inverted covariance applied to the centred source point; summing target
        // offsets times it yields the four linear coefficients.
        const double gx = (syy * px - sxy * py) / det;
        const double gy = (sxx * py - sxy * px) / det;
        t.a += qx * gx;
        t.b += qx * gy;
        t.d += qy * gx;
        t.e += qy * gy;
    }
    // The offsets are chosen so that the source mean maps exactly onto the target mean.
    t.c = mqx - t.a * mpx - t.b * mpy;
    t.f = mqy - t.d * mpx - t.e * mpy;
    result = t;
    return true;
}

// Copies the undoable part of the state: points, calibration, map info and the picture and
// thumbnail bookkeeping. The loaded picture object, its opacity and saturation, and the undo
// stacks are not copied.
DocumentSnapshot CVelmDoc::Snapshot(const std::string &label) const
{
    DocumentSnapshot s;
    s.label = label;
    s.points = m_s.points;
    s.calibration = m_s.calibration;
    s.info = m_s.info;
    s.pointsPacked = m_s.pointsPacked;
    s.picturePath = m_s.picturePath;
    s.thumbQuality = m_s.thumbQuality;
    s.thumbRect = m_s.thumbRect;
    s.needPictureUpdate = m_s.needPictureUpdate;
    s.needThumbUpdate = m_s.needThumbUpdate;
    return s;
}

bool CVelmDoc::RestoreSnapshot(const DocumentSnapshot &s)
{
    // Another picture is loaded first: when it cannot be, nothing changes.
    std::unique_ptr<VelmPicture> picture;
    // With the same path the current picture stays loaded and nothing is read from disk.
    if (s.picturePath != m_s.picturePath) {
        picture = std::make_unique<VelmPicture>();
        if (!picture->load(QString::fromStdString(s.picturePath)))
            return false;
    }
    m_s.points = s.points;
    m_s.calibration = s.calibration;
    m_s.info = s.info;
    m_s.pointsPacked = s.pointsPacked;
    m_s.thumbQuality = s.thumbQuality;
    m_s.thumbRect = s.thumbRect;
    m_s.needPictureUpdate = s.needPictureUpdate;
    m_s.needThumbUpdate = s.needThumbUpdate;
    // The picture's own size, orientation and file size replace the values just copied from the
    // snapshot.
    if (picture) {
        m_s.picturePath = s.picturePath;
        picture->opacity = m_s.pictureOpacity;
        picture->saturation = m_s.pictureSaturation;
        m_s.info.width = picture->width();
        m_s.info.height = picture->height();
        m_s.info.orientation = picture->orientation();
        m_s.info.pictureSize = int(std::min<qint64>(QFileInfo(QString::fromStdString(s.picturePath)).size(),
                                                    std::numeric_limits<int>::max()));
        m_s.info.tilesSize = 0;
        m_s.picture = std::move(picture);
        // The cached thumbnail was the other picture's.
        m_s.thumbnailJpeg.clear();
        // A thumbnail file is rewritten only when a thumbnail rectangle is set and its file is
        // missing.
        if (!m_s.thumbRect.isNull() && !QFileInfo::exists(QString::fromStdString(thumbnailPath())))
            writeThumbnail();
    }
    return true;
}

bool CVelmDoc::LoadPictureOnly(const std::string &path)
{
    // Restoring a state with another picture path loads that picture and takes its
    // size, and nothing else of a map.
    DocumentSnapshot state;
    state.picturePath = path;
    // All other fields come from a default-constructed snapshot, so points, calibration and info
    // are replaced as well.
    if (!RestoreSnapshot(state) || !picture() || picture()->isNull())
        return false;
    int W = picture()->width(), H = picture()->height();
    const int o = picture()->orientation();
    // EXIF orientations 6 and 8 are the quarter-turn rotations, so a 4000x3000 image stored with
    // orientation 6 is sized 3000x4000.
    if (o == 6 || o == 8)
        std::swap(W, H);
    setPictureSize(W, H);
    return true;
}

// Callers call this before they change anything, so the step holds the state the change leaves
// behind.
void CVelmDoc::RecordUndo(const std::string &label)
{
    m_s.undo.record(Snapshot(label));
}

// Takes the newest undo step and restores it. On success, the state it replaced goes onto the redo
// stack under the same label, so Redo returns to it.
bool CVelmDoc::OnEditUndo(UserPrompt &prompt)
{
    if (!m_s.undo.canUndo())
        return false;
    DocumentSnapshot entry = m_s.undo.takeUndo();
    // The snapshot must be taken before restoring, since RestoreSnapshot overwrites the state.
    DocumentSnapshot current = Snapshot(entry.label);
    if (!RestoreSnapshot(entry)) {
        // The step stays for a later try (once the picture is back).
        m_s.undo.pushUndo(std::move(entry));
        prompt.warn("Failed to load image");
        return false;
    }
    m_s.undo.pushRedo(std::move(current));
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateWholeState);
    return true;
}

// The mirror of OnEditUndo: on success the replaced state goes onto the undo stack.
bool CVelmDoc::OnEditRedo(UserPrompt &prompt)
{
    if (!m_s.undo.canRedo())
        return false;
    DocumentSnapshot entry = m_s.undo.takeRedo();
    DocumentSnapshot current = Snapshot(entry.label);
    if (!RestoreSnapshot(entry)) {
        m_s.undo.pushRedo(std::move(entry));
        prompt.warn("Failed to load image");
        return false;
    }
    m_s.undo.pushUndo(std::move(current));
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateWholeState);
    return true;
}

// For callers with no prompt of their own; failure is still reported through the return value.
bool CVelmDoc::OnEditUndo()
{
    SilentPrompt prompt;
    return OnEditUndo(prompt);
}

bool CVelmDoc::OnEditRedo()
{
    SilentPrompt prompt;
    return OnEditRedo(prompt);
}

// Records the undo step, appends the point and announces it, then marks the document modified.
// Returns the stored point, or null when the views' handling left another point, or none, at its
// slot.
const TiePoint *CVelmDoc::AddPoint(const TiePoint &point, DocumentView *sender)
{
    RecordUndo("Add point");
    const TiePoint *added = &m_s.points.add(point);
    // add appends, so the new point sits at the last index.
    const size_t at = m_s.points.size() - 1;
    // The views fill in what the new point lacks (a picture position at the centre of
    // the visible picture, a geographic one at the web map's centre) while they hear
    // of it; only then is the calibration recomputed, so residuals, weights, scale and
    // centre describe the point as it ends up.
    UpdateAllViews(sender, UpdatePointCreated, added);
    SetModifiedFlag(true);
    // The recomputation changed residuals and weights that the views already showed.
    UpdateAllViews(sender, UpdateWeights);
    // Only the address is compared: the point it named may be freed by now.
    return at < m_s.points.size() && &m_s.points[at] == added ? added : nullptr;
}

// The index one past the last point matches no point, so every point is deselected. The new point
// is then the only selected one and carries the current user's id.
const TiePoint *CVelmDoc::AddSelectedPoint(TiePoint point, DocumentView *sender)
{
    m_s.points.selectOnly(m_s.points.size()); // none
    point.selected = 1;
    point.userid = currentIdentity().userId;
    return AddPoint(point, sender);
}

// Without a selection nothing is recorded, so no empty undo step appears.
void CVelmDoc::OnRemovePoints()
{
    const auto selected = m_s.points.selectedPoints();
    if (selected.empty())
        return;
    RecordUndo(countedLabel("Remove point", "Remove points", selected));
    m_s.points.remove(selected);
    UpdateAllViews(nullptr, UpdatePointsBulk);
    SetModifiedFlag(true);
}

void CVelmDoc::OnDisablePoints()
{
    const auto selected = m_s.points.selectedPoints();
    // Disabling goes ahead only when SelectionState reports 1, and enabling only when it reports
    // -1.
    if (selected.empty() || m_s.points.SelectionState() != 1)
        return;
    RecordUndo(countedLabel("Disable point", "Disable points", selected));
    for (const TiePoint *p : selected)
        m_s.points.edit(size_t(p->index)).use = 0;
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateEnabled);
}

void CVelmDoc::OnEnablePoints()
{
    const auto selected = m_s.points.selectedPoints();
    if (selected.empty() || m_s.points.SelectionState() != -1)
        return;
    RecordUndo(countedLabel("Enable point", "Enable points", selected));
    for (const TiePoint *p : selected)
        m_s.points.edit(size_t(p->index)).use = 1;
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateEnabled);
}

// Writes every point, disabled ones included, with a header and CRLF line endings. Use is written
// as yes or no. On failure the prompt names the path and false is returned.
bool CVelmDoc::ExportCsv(const std::string &path, UserPrompt &prompt) const
{
    std::string text = "X,Y,Latitude,Longitude,Weight,Use\r\n";
    for (size_t i = 0; i < m_s.points.size(); ++i) {
        const TiePoint &p = m_s.points[i];
        text += formatFixed(p.x) + ',' + formatFixed(p.y) + ',' + formatFixed(p.lat) + ',' + formatFixed(p.lon) + ',' +
                formatFixed(p.weight) + ',' + (p.use ? "yes" : "no") + "\r\n";
    }
    if (!writeFileAtomically(path, text)) {
        prompt.warn("Cannot open " + path);
        return false;
    }
    return true;
}

namespace {

// A run of separators counts as one, so empty fields vanish: "1,,2" yields two tokens.
bool isSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\r' || c == '\n';
}

// "The usual decimal conversion": a token that is not a number reads as 0.
double tokenValue(std::string_view token)
{
    return parseDoublePrefix(token).value_or(0.0);
}

// Spaces and line breaks are dropped and letters lowercased before comparing, so " Lat, Lon
// ,X,Y,Weight\r\n" matches. Tabs are kept and prevent a match.
bool isHeader(const std::string &line)
{
    std::string folded;
    for (char c : line)
        if (c != ' ' && c != '\r' && c != '\n')
            folded += char(std::tolower(static_cast<unsigned char>(c)));
    return folded == "lat,lon,x,y,weight";
}

} // namespace

// After the header, the rest of the file is one stream of tokens. Every five tokens become
// latitude, longitude, x, y and weight, wherever the line breaks fall. A file without a header
// returns false without a warning.
bool CVelmDoc::ImportPoints(const std::string &path, UserPrompt &prompt)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        prompt.warn("Cannot open " + path);
        return false;
    }
    // Spreadsheets start their UTF-8 text with a byte-order mark; it is no part of
    // the first line.
    if (file.peek(3) == QByteArray("\xEF\xBB\xBF", 3))
        file.read(3);
    // Header first; nothing is imported without it.
    bool found = false;
    while (!file.atEnd()) {
        if (isHeader(file.readLine().toStdString())) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;

    const QByteArray rest = file.readAll();
    const std::string_view text(rest.constData(), size_t(rest.size()));
    double values[5] = {};
    int filled = 0;
    const int user = currentIdentity().userId;
    size_t i = 0;
    bool stopped = false;
    // Read whole before anything is added: a file that would take the map past its
    // points adds nothing.
    std::vector<TiePoint> read;
    while (i < text.size() && !stopped) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        if (i >= text.size())
            break;
        const size_t start = i;
        while (i < text.size() && !isSeparator(text[i]))
            ++i;
        const std::string_view token = text.substr(start, i - start);
        const double v = tokenValue(token);
        // Only the first two tokens of a group, latitude and longitude, are checked here, and both
        // against ±180. A latitude of 100 passes this check and is left to IsUsablePosition.
        if (filled < 2 && (v < -180 || v > 180)) {
            prompt.warn("Error parsing " + std::string(token));
            stopped = true;
            break;
        }
        values[filled++] = v;
        if (filled == 5) {
            TiePoint p;
            p.lat = values[0];
            p.lon = values[1];
            p.x = values[2];
            p.y = values[3];
            p.weight = values[4];
            p.use = 1;
            p.acc = 0;
            p.local = 1;
            p.userid = user;
            if (!IsUsablePosition(p.x, p.y, p.lat, p.lon)) {
                prompt.warn("Point " + std::to_string(read.size() + 1) + " of " + path +
                            " has a position that is not a number or out of range");
                stopped = true;
                break;
            }
            read.push_back(p);
            // The limit is checked after each point, so the import stops as soon as it would be
            // exceeded. In that case the document is left untouched.
            if (m_s.points.size() + read.size() > kMostTiePoints) {
                prompt.warn(TooManyPointsText(m_s.points.size() + read.size()) + ": nothing was imported from " +
                            path);
                return false;
            }
            filled = 0;
        }
    }
    // A leftover group of fewer than five tokens is dropped: seven tokens add one point and return
    // true. When reading stopped early, the points read before the bad token are still added, but
    // false is returned.
    if (read.empty())
        return !stopped;
    RecordUndo("Import points");
    for (const TiePoint &p : read)
        m_s.points.add(p);
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateWholeState);
    return !stopped;
}

// Loads the new picture first, so a load failure leaves the document unchanged. Each point's
// picture position is then mapped through t, and points that land outside the picture are removed.
// No undo step is recorded and no view is told; callers do both.
bool CVelmDoc::MoveOntoPicture(const std::string &picturePath, const PictureTransform &t, UserPrompt &prompt)
{
    auto picture = std::make_unique<VelmPicture>();
    std::string reason;
    if (!picture->load(QString::fromStdString(picturePath), &reason)) {
        prompt.warn(reason.empty() ? "Failed to load image" : "Failed to load image - " + reason);
        return false;
    }
    picture->opacity = m_s.pictureOpacity;
    picture->saturation = m_s.pictureSaturation;
    m_s.picturePath = picturePath;
    std::string digest, error;
    // When hashing fails, the previous hash code stays.
    if (FileHash(picturePath, digest, error))
        m_s.info.hashCode = QString::fromStdString(digest);
    m_s.info.width = picture->width();
    m_s.info.height = picture->height();
    m_s.info.orientation = picture->orientation();
    const QFileInfo fileInfo(QString::fromStdString(picturePath));
    // File size fields are updated only when the file exists.
    if (fileInfo.exists()) {
        m_s.info.pictureSize = int(std::min<qint64>(fileInfo.size(), std::numeric_limits<int>::max()));
        m_s.info.tilesSize = 0;
    }
    m_s.picture = std::move(picture);

    // Last to first, so that deleting keeps the remaining indices valid.
    const double W = m_s.info.width, H = m_s.info.height;
    for (size_t i = m_s.points.size(); i-- > 0;) {
        const PicturePoint moved = t.map(m_s.points[i].picture());
        // The bounds are inclusive, so a point mapped exactly onto (W, H) stays. W and H are the
        // stored width and height, unrotated.
        if (moved.x < 0 || moved.y < 0 || moved.x > W || moved.y > H) {
            m_s.points.removeAt(i);
            continue;
        }
        TiePoint &p = m_s.points.edit(i);
        p.x = moved.x;
        p.y = moved.y;
    }
    // The server addresses refer to the old picture, so they are cleared and both update flags are
    // set.
    m_s.info.pictureUrl.clear();
    m_s.info.thumbnailUrl.clear();
    m_s.info.origUrl.clear();
    RegenerateThumbnail();
    m_s.needPictureUpdate = 1;
    m_s.needThumbUpdate = 1;
    return true;
}

bool CVelmDoc::CheckReplacementFolder(const std::string &picturePath, UserPrompt &prompt) const
{
    // Both folders are absolute; the warning names the current one.
    const std::string folder = folderOfPath(m_s.picturePath);
    if (folderOfPath(picturePath) == folder)
        return true;
    prompt.warn("Please specify new picture in the same folder as current one (" + folder + ")");
    return false;
}

bool CVelmDoc::ReplacePicture(const std::string &picturePath, const PictureTransform &transform, UserPrompt &prompt)
{
    if (!CheckReplacementFolder(picturePath, prompt))
        return false;
    // The snapshot is taken before the move but recorded only after it succeeds, so a failed load
    // leaves no undo step.
    DocumentSnapshot before = Snapshot("Replace picture");
    if (!MoveOntoPicture(picturePath, transform, prompt))
        return false;
    m_s.undo.record(std::move(before));
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateWholeState);
    return true;
}

bool CVelmDoc::CreateNewVersion(const std::string &picturePath, const PictureTransform &transform, UserPrompt &prompt,
                                std::string &newDocumentPath, bool &openNew) const
{
    openNew = false;
    const QFileInfo pictureInfo(QString::fromStdString(picturePath));
    // The new file sits beside the picture and is named after its base name: /maps/park.jpg gives
    // /maps/park.velm, and a.b.jpg gives a.b.velm.
    newDocumentPath = (pictureInfo.path() + '/' + pictureInfo.completeBaseName() + ".velm").toStdString();
    if (QFileInfo::exists(QString::fromStdString(newDocumentPath)) &&
        prompt.ask("File " + newDocumentPath + " exists.\nOverwrite?") != UserPrompt::Answer::Yes)
        return false;

    // The copy receives the map, its display settings and the server path, but not the undo
    // stacks. This document is never changed.
    CVelmDoc copy;
    copy.m_s.points = m_s.points;
    copy.m_s.calibration = m_s.calibration;
    copy.m_s.info = m_s.info;
    copy.m_s.pointsPacked = m_s.pointsPacked;
    copy.m_s.pictureOpacity = m_s.pictureOpacity;
    copy.m_s.pictureSaturation = m_s.pictureSaturation;
    copy.m_s.serverPath = m_s.serverPath;
    copy.m_s.thumbQuality = m_s.thumbQuality;
    copy.m_s.documentPath = newDocumentPath;
    if (!copy.MoveOntoPicture(picturePath, transform, prompt))
        return false;
    MapInfo &info = copy.m_s.info;
    // The copy gets no id of its own. It keeps the old id, prefixed with "-", as upgradeId, and
    // its revisions and position restart at 0.
    const QString oldId = info.id;
    info.id.clear();
    if (!oldId.isEmpty())
        info.upgradeId = "-" + oldId;
    info.revision = info.pointsRevision = info.pointsStamp = info.elevationRevision = 0;
    info.latitude = info.longitude = 0;
    if (!copy.OnSaveDocument(newDocumentPath, prompt))
        return false;
    // openNew is true only after a successful save and a Yes answer.
    openNew = prompt.ask("File " + newDocumentPath + " created.\nOpen new map file?") == UserPrompt::Answer::Yes;
    return true;
}

} // namespace velm
