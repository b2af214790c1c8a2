/*
 * Implements the map document: opening it from a .velm XML file, a picture or the clipboard,
 * saving it with its picture files and packed points, keeping its thumbnail, and converting
 * between picture and geographic positions through a cached calibration model. All content lives
 * in the state m_s. Opening fills a separate document and moves its state in only on success; a
 * save snapshots the fields it may change and puts them back on failure. Edits go through
 * SetModifiedFlag, which recalculates errors and weights and drops the mesh, lookup grid and
 * contour and piste positions that depend on the calibration. Views registered with AddView hear
 * every change through UpdateAllViews.
 */
#include "model/VelmDoc.h"

#include "model/CalibrationQuality.h"
#include "model/DelaunayMesh.h"
#include "model/GeoLookupGrid.h"
#include "model/PackedPointData.h"
#include "overlays/tracks/TrackFiles.h"
#include "overlays/places/DocumentPlaces.h"
#include "overlays/elevation/ContourSet.h"
#include "overlays/elevation/ElevationData.h"
#include "overlays/elevation/ElevationGrid.h"
#include "platform/Deployment.h"
#include "platform/DisplaySettings.h"
#include "platform/FileHash.h"
#include "platform/FileSetSwap.h"
#include "platform/Identity.h"
#include "platform/NumberText.h"
#include "platform/SafeFile.h"
#include "platform/UserPrompt.h"
#include "platform/XmlLimits.h"
#include "server/LocalMapIndex.h"
#include "server/ServerSettings.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace velm {

namespace {

// Turns a UTF-8 std::string into a QString; every path handed to Qt in this file goes through it.
QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// True only for an existing regular file; a folder of that name gives false.
bool fileExists(const std::string &path)
{
    return QFileInfo(q(path)).isFile();
}

// Drops the last suffix and its dot, as QFileInfo sees them: "a/map.tar.velm" gives "a/map.tar". A
// path without a suffix comes back unchanged. The suffix length is counted in UTF-8 bytes, so the
// cut matches the byte string even for non-ASCII suffixes.
std::string withoutExtension(const std::string &path)
{
    const QFileInfo info(q(path));
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return path;
    return path.substr(0, path.size() - size_t(suffix.toUtf8().size()) - 1);
}

std::string fileNameOf(const std::string &path)
{
    return QFileInfo(q(path)).fileName().toStdString();
}

// Keeps everything up to and including the last '/', so "maps/a.jpg" gives "maps/". A path without
// a slash gives an empty string, so appending a name to it yields a bare file name.
std::string folderOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The value of the later of two spellings that is present.
const char *lastPresent(const TiXmlElement &e, const char *first, const char *second)
{
    // The second spelling is looked up first: with both "P1" and "p1" present, "p1" wins. The
    // result is null when neither attribute exists.
    const char *v = e.Attribute(second);
    return v ? v : e.Attribute(first);
}

// Leaves `field` as it was when the attribute is missing or has no integer prefix, so callers
// preset the defaults they want.
void readInt(const TiXmlElement &e, const char *name, int &field)
{
    if (const char *v = e.Attribute(name))
        if (auto parsed = parseIntPrefix(v))
            field = *parsed;
}

// Like readInt: a null text, or one without a number at its start, leaves `field` as it was.
void readDouble(const char *text, double &field)
{
    if (text)
        if (auto parsed = parseDoublePrefix(text))
            field = *parsed;
}

// Prints the element with TinyXML's default printer; the same text is written to the document file
// and hashed for the signature.
std::string printElement(const TiXmlElement &e)
{
    TiXmlPrinter printer;
    e.Accept(&printer);
    return printer.CStr();
}

} // namespace

// Codes 2 to 8 pick a label, each from names[orientation - 2]: 6 gives names[4], so " rotate 90".
// Code 1 and every value outside 2..8 give an empty string.
std::string orientationSuffix(int orientation)
{
    static const char *const names[] = {"flip horizontal", "rotate 180", "flip vertical", "transpose",
                                        "rotate 90",       "transverse", "rotate 270"};
    if (orientation < 2 || orientation > 8)
        return {};
    return std::string(" ") + names[orientation - 2];
}

// The places and contour sets always exist, so the methods below use m_places and m_contours
// without null checks.
CVelmDoc::CVelmDoc()
    : m_places(std::make_unique<DocumentPlaces>())
    , m_contours(std::make_unique<ContourSet>())
{
}

CVelmDoc::~CVelmDoc() = default;

void CVelmDoc::setElevationGrid(std::unique_ptr<ElevationGrid> grid)
{
    m_elevationGrid = std::move(grid);
}

// Recomputes every contour node's picture position from its geo position, then records which
// calibration model and lookup grid produced them, so RefreshContourPictures can tell later
// whether anything they depend on has changed.
void CVelmDoc::UpdateContourPictures()
{
    for (const auto &contour : m_contours->contours)
        for (ContourNode &node : contour->nodes)
            node.picture = GeoToPictureInside(node.geo);
    m_contourModel = calibrationModel();
    m_contourGrid = m_s.grid.get();
}

void CVelmDoc::RefreshContourPictures()
{
    // Every change marks the document modified, also those that leave the
    // calibration as it was; the positions follow only the calibration.
    if (m_contours->contours.empty() || (m_contourModel == calibrationModel() && m_contourGrid == m_s.grid.get()))
        return;
    UpdateContourPictures();
}

// Beside the picture, or beside the document while there is no picture path: "maps/Alps.jpg" gives
// "maps/Alps.thumb.jpg".
std::string CVelmDoc::thumbnailPath() const
{
    const std::string &base = m_s.picturePath.empty() ? m_s.documentPath : m_s.picturePath;
    return withoutExtension(base) + ".thumb.jpg";
}

// Every ".velm" in the whole path is replaced, folder names too: "x.velm/Alps.velm" gives
// "x.emap/Alps.emap". The search resumes after the replaced text, so the inserted ".emap" is never
// searched again. A path without ".velm" comes back equal to the document path, which the save
// checks before deleting a packed file.
std::string CVelmDoc::packedDataPath() const
{
    std::string path = m_s.documentPath;
    for (size_t at = path.find(".velm"); at != std::string::npos; at = path.find(".velm", at + 5))
        path.replace(at, 5, ".emap");
    return path;
}

// The paths of the attached track files, in the order they were attached.
std::vector<std::string> CVelmDoc::trackFiles() const
{
    std::vector<std::string> paths;
    for (const auto &f : m_s.tracks)
        paths.push_back(f->path);
    return paths;
}

void CVelmDoc::AppendTrackFile(std::shared_ptr<TrackFile> file)
{
    m_s.tracks.push_back(std::move(file));
    UpdateAllViews(nullptr, UpdateTracks);
}

// Track settings are saved under the map's server id, and only when there are tracks to save.
void CVelmDoc::OnCloseDocument(UserPrompt &prompt)
{
    if (!m_s.tracks.empty())
        SaveTracksSettings(m_s.tracks, m_s.info.id.toStdString(), prompt);
}

// Resets the whole state to its defaults but carries over the calibration settings, the server
// path and the attached tracks; the moved-from members are discarded with the old state.
void CVelmDoc::DeleteContents()
{
    State fresh;
    fresh.calibration = m_s.calibration;
    fresh.serverPath = std::move(m_s.serverPath);
    fresh.tracks = std::move(m_s.tracks);
    m_s = std::move(fresh);
}

// Size and orientation for the window title, such as " [jpg 4000x3000 rotate 90]". Empty while
// either dimension is zero or less.
std::string CVelmDoc::TitleSuffix() const
{
    if (width() <= 0 || height() <= 0)
        return {};
    const std::string ext = QFileInfo(q(m_s.picturePath)).suffix().toStdString();
    return " [" + ext + " " + std::to_string(long(width())) + "x" + std::to_string(long(height())) +
           orientationSuffix(m_s.info.orientation) + "]";
}

// ---------------------------------------------------------------- open

namespace {

// A file path as it is kept: absolute, so that it still names the same file when the
// working folder changes. Names that are not files stay as they are.
std::string keptPath(const std::string &path)
{
    // The clipboard pseudo-name and any name containing "map::" are not file paths and are kept
    // verbatim; an empty path stays empty.
    if (path.empty() || path == "clipboard::" || path.find("map::") != std::string::npos)
        return path;
    return QFileInfo(q(path)).absoluteFilePath().toStdString();
}

} // namespace

// Opens into a separate document, so a failure at any step leaves this document exactly as it was.
// Only on success is the new state moved in and all views told of the whole state.
bool CVelmDoc::OnOpenDocument(const std::string &typed, UserPrompt &prompt, const OpenOptions &options)
{
    const std::string path = keptPath(typed);
    CVelmDoc fresh;
    // Emptying keeps these; a new map started from a picture inherits them.
    fresh.m_s.calibration = m_s.calibration;
    fresh.m_s.serverPath = m_s.serverPath;
    fresh.m_s.tracks = m_s.tracks;
    // openInto empties the separate document, which keeps the three members copied above.
    if (!fresh.openInto(path, prompt, options))
        return false;
    m_s = std::move(fresh.m_s);
    // The cached model was keyed on the previous point set; resetting it makes calibrationModel
    // build one from the new points.
    m_model.reset();
    UpdateAllViews(nullptr, UpdateWholeState);
    return true;
}

// Guards against moving a document into itself. Both cached models are dropped, because each was
// built from points its document no longer holds.
void CVelmDoc::TakeContentsFrom(CVelmDoc &other)
{
    if (&other == this)
        return;
    m_s = std::move(other.m_s);
    other.m_model.reset();
    m_model.reset();
    UpdateAllViews(nullptr, UpdateWholeState);
}

// The steps run in a fixed order: paths, document file, access check, picture, picture hash, then
// status messages. Each failing step returns false with its warning as the last one given.
bool CVelmDoc::openInto(const std::string &path, UserPrompt &prompt, const OpenOptions &options)
{
    // Recorded before the clipboard branch, so both kinds of open keep it.
    m_s.openedFromServer = options.openingFromServer;

    if (path == "clipboard::")
        return openFromClipboard(prompt);

    // A missing file fails before DeleteContents, leaving the state untouched.
    if (!fileExists(path)) {
        prompt.warn("Cannot open '" + path + "'");
        return false;
    }

    DeleteContents();
    // A ".velm" path in any letter case is the document and its picture is taken as the JPEG of
    // the same base name; any other file is the picture and the document gets its base name with
    // ".velm": "Maps/Alps.png" gives "Maps/Alps.velm". readDocumentFile may later point the
    // picture elsewhere in the same folder.
    const bool isDocument = QFileInfo(q(path)).suffix().compare("velm", Qt::CaseInsensitive) == 0;
    if (isDocument) {
        m_s.documentPath = path;
        m_s.picturePath = withoutExtension(path) + ".jpg";
    } else {
        m_s.picturePath = path;
        m_s.documentPath = withoutExtension(path) + ".velm";
    }

    const Identity &me = currentIdentity();
    // Without a document file the map is new. Its owner and creator are the logged-in user's id,
    // or "2" when nobody is logged in, the same id the access check below counts as unrestricted.
    const bool newMap = !fileExists(m_s.documentPath);
    if (newMap) {
        const QString owner = me.loggedIn() ? QString::number(me.userId) : QStringLiteral("2");
        m_s.info.userId = owner;
        m_s.info.creatorId = owner;
    } else {
        if (!readDocumentFile(m_s.documentPath, prompt))
            return false;
        // Files replaced together (a geo version made again) by a process that was
        // killed: finished when the document was saved with them, dropped otherwise.
        std::string error;
        if (!settleFileSetSwap(fileSetSwapJournalOf(m_s.documentPath), m_s.info.hashCode.toStdString(),
                               fileSetSwapPrefixOf(m_s.documentPath), error))
            prompt.warn(error);
    }

    // A map with neither a server id nor a local id gets the document's base name as local id,
    // "Alps" for "Maps/Alps.velm".
    if (m_s.info.id.isEmpty() && m_s.info.localId.isEmpty())
        m_s.info.localId = QFileInfo(q(m_s.documentPath)).completeBaseName();

    // A map published to another server than the one of the settings is opened, but
    // the user should know that updates go elsewhere.
    const std::string &settingsServer = serverSettings().serverHost;
    // An empty server path counts as the settings' server, and letter case is ignored, so only a
    // really different host gives the warning; the open goes on either way.
    const std::string &mapServer = m_s.serverPath.empty() ? settingsServer : m_s.serverPath;
    if (q(mapServer).compare(q(settingsServer), Qt::CaseInsensitive) != 0)
        prompt.warn("This map belongs to map server different than your current settings");

    // Only the owner of a point placed by a registered user may open the map: the
    // first such point decides that the map is not public.
    const TiePointSet &points = m_s.points;
    bool restricted = false;
    // The loop stops at the first point whose userid is neither 0 nor 2.
    for (size_t i = 0; i < points.size() && !restricted; ++i)
        restricted = points[i].userid != 0 && points[i].userid != 2;
    if (restricted) {
        // Ownership needs a point with acc 0 placed by the logged-in user; when nobody is logged
        // in the check always fails.
        bool owner = false;
        if (me.loggedIn())
            for (size_t i = 0; i < points.size() && !owner; ++i)
                owner = points[i].acc == 0 && points[i].userid == me.userId;
        if (!owner) {
            prompt.warn("You do not have access rights to this map");
            return false;
        }
    }

    // A tile-based map (tileSource not 0) whose tiles size is 0 has no picture to load. Otherwise
    // the picture is decoded, or, when decoding is off, only assumed to be there.
    const bool withoutTiles = m_s.info.tileSource != 0 && m_s.info.tilesSize == 0;
    if (!withoutTiles) {
        if (options.decodePicture) {
            if (!loadPicture(newMap, prompt))
                return false;
        } else {
            m_s.pictureAssumed = true;
        }
    }

    // The hashed file is the picture itself, or for a tile-based map the ".tiles" file beside it.
    // The hash runs only when decoding or when a stored hash needs checking; a hash that cannot be
    // computed skips the check. The first hash computed is stored, a different one later stops the
    // open.
    if (m_s.info.tileSource == 0 || m_s.info.tilesSize != 0) {
        const std::string hashed =
            m_s.info.tileSource == 0 ? m_s.picturePath : m_s.picturePath + ".tiles";
        std::string digest, error;
        if ((options.decodePicture || !m_s.info.hashCode.isEmpty()) && FileHash(hashed, digest, error)) {
            if (m_s.info.hashCode.isEmpty()) {
                m_s.info.hashCode = q(digest);
            } else if (m_s.info.hashCode != q(digest)) {
                prompt.warn("Picture image has changed (hash is different). THIS IS NOT NORMAL.");
                return false;
            }
        }
    }

    // A "server-ver" of 1 or less, including the 0 left when the attribute is missing, marks the
    // map for a server update.
    if (m_s.serverVersionRead <= 1)
        m_s.needServerUpdate = 1;

    if (m_s.info.pointsLock == 2)
        prompt.inform("Map points are locked, you would not be able to update map on server");
    if (m_s.info.state == 2)
        prompt.inform("Map is in 'deleted' state");
    else if (m_s.info.state == 1)
        prompt.inform("Map is in 'pending' state");

    // Only a decoded picture can make a thumbnail, so a missing thumbnail file is rebuilt just
    // then.
    if (options.decodePicture && !fileExists(thumbnailPath()))
        RegenerateThumbnail();

    // Runs on every successful open, so a document still holding old server addresses is updated
    // as soon as it is opened.
    MaintainServerAddresses();
    return true;
}

// Replaces every occurrence of each listed old host, in any letter case, with the current host in
// the picture and thumbnail addresses. Empty entries in the list are skipped.
void CVelmDoc::MaintainServerAddresses()
{
    const Deployment &d = deployment();
    const QString current = q(d.mapServerHost);
    for (const std::string &old : d.mapServerOldHosts) {
        if (old.empty())
            continue;
        m_s.info.pictureUrl.replace(q(old), current, Qt::CaseInsensitive);
        m_s.info.thumbnailUrl.replace(q(old), current, Qt::CaseInsensitive);
    }
    // A picture address elsewhere than on the map server is kept as the original
    // address; the next server update publishes the picture again. (A map that was
    // never published has no address, and nothing to keep.)
    const QString domain = q(d.mapServerDomain);
    if (!m_s.info.pictureUrl.isEmpty() && !domain.isEmpty() &&
        !m_s.info.pictureUrl.contains(domain, Qt::CaseInsensitive)) {
        m_s.info.origUrl = m_s.info.pictureUrl;
        m_s.info.pictureUrl.clear();
        m_s.needServerUpdate = 1;
    }
}

bool CVelmDoc::openFromClipboard(UserPrompt &prompt)
{
    // A picture without a file: saving the map writes it next to the document.
    const QImage image = qGuiApp ? QGuiApplication::clipboard()->image() : QImage();
    // No image on the clipboard, or no GUI application to read it from, fails before the state is
    // cleared.
    if (image.isNull()) {
        prompt.warn("Cannot open 'clipboard::'");
        return false;
    }
    DeleteContents();
    auto picture = std::make_unique<VelmPicture>();
    // The picture is kept as 32-bit RGB, whatever format the clipboard offered.
    picture->setImage(image.convertToFormat(QImage::Format_RGB32));
    m_s.info.width = picture->width();
    m_s.info.height = picture->height();
    // A clipboard image has no orientation code of its own.
    m_s.info.orientation = 0;
    m_s.picture = std::move(picture);
    const Identity &me = currentIdentity();
    const QString owner = me.loggedIn() ? QString::number(me.userId) : QStringLiteral("2");
    m_s.info.userId = owner;
    m_s.info.creatorId = owner;
    // A picture from the clipboard was never published, so the map needs a server update.
    m_s.needServerUpdate = 1;
    // Recomputes errors, scale and centre with the carried-over calibration and the empty point
    // set.
    Recalculate();
    return true;
}

// Reads the XML document whose root must be "document", then its points, its track files and, when
// present, its packed point file. Any failure is warned with the path and returns false.
bool CVelmDoc::readDocumentFile(const std::string &path, UserPrompt &prompt)
{
    TiXmlDocument xml;
    if (!LoadXmlFile(xml, path)) {
        prompt.warn("Cannot load '" + path + "' - " + xml.ErrorDesc());
        return false;
    }
    const TiXmlElement *root = xml.RootElement();
    if (!root || std::string(root->Value()) != "document") {
        prompt.warn("Cannot open '" + path + "' - file corrupted (root missing)");
        return false;
    }

    m_s.info.readXml(*root);
    // Only a non-empty "image-file" replaces the picture path derived in openInto.
    if (const char *image = root->Attribute("image-file"); image && *image) {
        // Only a file name counts: a folder part in the attribute cannot send the
        // program to a picture elsewhere on the disk.
        const std::string name = fileNameOf(image);
        if (!name.empty() && name != "." && name != "..")
            m_s.picturePath = folderOf(m_s.picturePath) + name;
    }
    readInt(*root, "need-server-update", m_s.needServerUpdate);
    readInt(*root, "need-picture-update", m_s.needPictureUpdate);
    readInt(*root, "need-thumb-update", m_s.needThumbUpdate);
    readInt(*root, "picture-opacity", m_s.pictureOpacity);
    readInt(*root, "picture-saturation", m_s.pictureSaturation);
    // Reset before reading, so a document without P1, P2 or algorithm gets the defaults rather
    // than the calibration kept from the previous map.
    m_s.calibration = CalibrationSettings{};
    // Both spellings are read and the lowercase one wins; buildRoot writes only "p1" and "p2".
    readDouble(lastPresent(*root, "P1", "p1"), m_s.calibration.p1);
    readDouble(lastPresent(*root, "P2", "p2"), m_s.calibration.p2);
    readInt(*root, "algorithm", m_s.calibration.algorithm);
    readInt(*root, "thumb-quality", m_s.thumbQuality);
    // The file stores the crop with exclusive right and bottom edges; QRect's right() and bottom()
    // are inclusive, hence the minus one. thumb-l 0 and thumb-r 200 give left 0, right 199, a
    // width of 200; buildRoot adds the one back.
    int l = 0, t = 0, r = 0, b = 0;
    readInt(*root, "thumb-l", l);
    readInt(*root, "thumb-t", t);
    readInt(*root, "thumb-r", r);
    readInt(*root, "thumb-b", b);
    // Picture coordinates: anything beyond a billion pixels is no crop of a picture,
    // and the extreme ints would overflow below.
    const auto coordinate = [](int v) { return std::clamp(v, -1'000'000'000, 1'000'000'000); };
    m_s.thumbRect = QRect(QPoint(coordinate(l), coordinate(t)), QPoint(coordinate(r) - 1, coordinate(b) - 1));
    // The text "null" means no server, like a missing attribute.
    m_s.serverPath.clear();
    if (const char *server = root->Attribute("server-path"); server && std::string(server) != "null")
        m_s.serverPath = server;
    // A document holding the deployment's short server name gets its full host name instead.
    if (!m_s.serverPath.empty() && m_s.serverPath == deployment().mapServerShortName)
        m_s.serverPath = deployment().mapServerHost;

    m_s.points.clear();
    if (std::string error; !m_s.points.readXml(*root, currentIdentity().userId, error)) {
        prompt.warn("Cannot load '" + path + "' - " + error);
        return false;
    }
    // Errors, metres per pixel and the map's centre follow the points just read.
    Recalculate();

    // Reset first, so a document without "server-ver" reads as 0, which openInto turns into a
    // needed server update.
    m_s.serverVersionRead = 0;
    readInt(*root, "server-ver", m_s.serverVersionRead);

    // The listed track files are loaded again; those that fail are left out.
    m_s.tracks.clear();
    // Every "tracks" element counts, and each "file" child with a non-empty path; LoadTrackFile
    // reports its own failures through the prompt.
    for (const TiXmlElement *tracks = root->FirstChildElement("tracks"); tracks;
         tracks = tracks->NextSiblingElement("tracks"))
        for (const TiXmlElement *f = tracks->FirstChildElement("file"); f; f = f->NextSiblingElement("file"))
            if (const char *p = f->Attribute("path"); p && *p) {
                auto file = std::make_shared<TrackFile>();
                if (LoadTrackFile(*file, p, prompt))
                    m_s.tracks.push_back(std::move(file));
            }

    // A packed point file replaces the points read from the XML entirely, and one that cannot be
    // read stops the open. pointsPacked makes the save write the points back to this file and
    // leave them out of the XML.
    const std::string packed = packedDataPath();
    if (fileExists(packed)) {
        TiePointSet fromPack;
        std::string message;
        const std::string password = packingPassword(m_s.info, deployment().packingPasswordSuffix);
        if (!readPackedPointData(packed, password, fromPack, currentIdentity().userId, message)) {
            prompt.warn(message);
            return false;
        }
        m_s.points = std::move(fromPack);
        Recalculate();
        m_s.pointsPacked = true;
    }
    return true;
}

// Loads into a new picture object; m_s.picture is replaced only after the load succeeded, so a
// failed load keeps the previous picture.
bool CVelmDoc::loadPicture(bool newMap, UserPrompt &prompt)
{
    const std::string &path = m_s.picturePath;
    if (!fileExists(path)) {
        prompt.warn("Cannot find '" + path + "'");
        return false;
    }
    auto picture = std::make_unique<VelmPicture>();
    std::string reason;
    if (!picture->load(q(path), &reason)) {
        // Nothing of the map has changed yet.
        prompt.warn("Cannot load '" + path + "'" + (reason.empty() ? "" : " - " + reason));
        return false;
    }
    const qint64 bytes = QFileInfo(q(path)).size();
    // Capped at the largest int: a 3 GB file records 2147483647.
    m_s.info.pictureSize = int(std::min<qint64>(bytes, std::numeric_limits<int>::max()));
    picture->opacity = m_s.pictureOpacity;
    picture->saturation = m_s.pictureSaturation;
    m_s.info.width = picture->width();
    m_s.info.height = picture->height();
    m_s.info.orientation = picture->orientation();
    m_s.picture = std::move(picture);

    // The area is computed in 64 bits: 5000x4000 gives 20,000,000, above 12,000,000, so the user
    // is asked; 90x100 gives 9,000, below 10,000. Any answer but Yes cancels, and a picture can
    // meet more than one of the three questions. Existing documents are never asked.
    if (newMap) {
        const qint64 area = qint64(m_s.info.width) * m_s.info.height;
        using Answer = UserPrompt::Answer;
        if (area > 12000000 && prompt.ask("Image dimensions are huge, would you like to continue?") != Answer::Yes)
            return false;
        if (area < 10000 && prompt.ask("This is a very small image, would you like to continue?") != Answer::Yes)
            return false;
        if (bytes > 5000000 &&
            prompt.ask("This is a very large image, less then 5MB recommended, would you like to continue?") !=
                Answer::Yes)
            return false;
    }
    // The size entered the calibration's inside tests: recompute with it.
    Recalculate();
    return true;
}

// Loads another picture for the map. With newMap false no question is asked, so loadPicture can
// only fail before it changes any field, and restoring the path puts the document back as it was.
bool CVelmDoc::AdoptPicture(const std::string &path, UserPrompt &prompt)
{
    const std::string previous = m_s.picturePath;
    m_s.picturePath = path;
    if (!loadPicture(false, prompt)) {
        m_s.picturePath = previous;
        return false;
    }
    return true;
}

bool CVelmDoc::LoadCalibrationFile(const std::string &path, std::string &error)
{
    // A failing open stops right after its message, so the last warning is the
    // reason (an earlier one, such as another map server, only informs).
    class LastWarning : public UserPrompt {
    public:
        // Keeps only the last warning; informs are dropped and every question is answered No, so
        // the size questions of a new map cancel it.
        std::string text;
        void warn(const std::string &t) override { text = t; }
        void inform(const std::string &) override {}
        Answer ask(const std::string &) override { return Answer::No; }
    } prompt;
    // The picture is not decoded: it is assumed to be there, its hash is checked only against a
    // stored one, and no thumbnail is made.
    OpenOptions options;
    options.decodePicture = false;
    // An existing file with another suffix is refused. A path that does not exist passes here and
    // fails in openInto with its own message; a path without a suffix is opened as a picture whose
    // document is that path plus ".velm".
    if (!QFileInfo(q(path)).suffix().isEmpty() && QFileInfo(q(path)).suffix().compare("velm", Qt::CaseInsensitive) != 0 &&
        fileExists(path)) {
        // The command line reads map documents only; a picture would start a new map.
        error = "Cannot open '" + path + "' - not a map document";
        return false;
    }
    if (!OnOpenDocument(path, prompt, options)) {
        error = prompt.text;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- save

void CVelmDoc::buildRoot(TiXmlElement &root, bool forSignature) const
{
    // Writes the document's attributes onto `root`. For the signature the points are always
    // written, packed or not, and the listed attributes are removed afterwards, so they take no
    // part in the hash.
    m_s.info.writeXml(root, true);
    root.SetAttribute("need-server-update", m_s.needServerUpdate);
    root.SetAttribute("need-picture-update", m_s.needPictureUpdate);
    root.SetAttribute("need-thumb-update", m_s.needThumbUpdate);
    root.SetAttribute("image-file", fileNameOf(m_s.picturePath).c_str());
    root.SetAttribute("picture-opacity", m_s.pictureOpacity);
    root.SetAttribute("picture-saturation", m_s.pictureSaturation);
    root.SetAttribute("p1", formatFixed(m_s.calibration.p1).c_str());
    root.SetAttribute("p2", formatFixed(m_s.calibration.p2).c_str());
    root.SetAttribute("algorithm", m_s.calibration.algorithm);
    root.SetAttribute("thumb-quality", m_s.thumbQuality);
    // A null crop is written as four zeros; otherwise right and bottom are written exclusive,
    // which readDocumentFile undoes.
    root.SetAttribute("thumb-l", m_s.thumbRect.isNull() ? 0 : m_s.thumbRect.left());
    root.SetAttribute("thumb-t", m_s.thumbRect.isNull() ? 0 : m_s.thumbRect.top());
    root.SetAttribute("thumb-r", m_s.thumbRect.isNull() ? 0 : m_s.thumbRect.right() + 1);
    root.SetAttribute("thumb-b", m_s.thumbRect.isNull() ? 0 : m_s.thumbRect.bottom() + 1);
    // The current versions are always written, so a document saved here reads back with the
    // current "server-ver".
    root.SetAttribute("server-ver", kServerVersion);
    root.SetAttribute("app-ver", kAppVersion);
    root.SetAttribute("server-path", m_s.serverPath.c_str());
    const int user = currentIdentity().userId;
    if (forSignature) {
        m_s.points.writeXml(root, true, user);
        for (const char *name : {"server-ver", "app-ver", "tzip", "pts", "userid", "mcid", "tile"})
            root.RemoveAttribute(name);
        return;
    }
    // Packed points are written to the packed file by the save, not into the XML.
    if (!m_s.pointsPacked)
        m_s.points.writeXml(root, true, user);
}

// A hash of the printed signature form. The save adds it as the "signature" attribute only after
// computing it, so it is not part of its own input.
std::string CVelmDoc::Signature() const
{
    TiXmlElement element("document");
    buildRoot(element, true);
    return MemoryHash(printElement(element));
}

namespace {

// With both folders existing, canonical paths are compared, so links to one folder match.
// Otherwise the cleaned absolute paths are compared: "a/b/../c" matches "a/c".
bool sameFolder(const std::string &a, const std::string &b)
{
    const QFileInfo fa(q(a)), fb(q(b));
    const QString ca = QDir(fa.absolutePath()).canonicalPath();
    const QString cb = QDir(fb.absolutePath()).canonicalPath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return QDir::cleanPath(fa.absolutePath()) == QDir::cleanPath(fb.absolutePath());
}

// Files of different size, or that cannot both be opened, count as different, which makes the
// caller ask before overwriting. The contents are compared in blocks of 1 MiB.
bool sameContent(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kBlock = 1 << 20;
    while (!fa.atEnd()) {
        if (fa.read(kBlock) != fb.read(kBlock))
            return false;
    }
    return fb.atEnd();
}

// Copies `from` over `to` through a temporary file in the target's folder, so that a
// failed copy never leaves half a file under the target's name.
bool copyFileWhole(const QString &from, const QString &to, std::string &error)
{
    // The temporary file lives beside the target, named "<target>.XXXXXX", so the final rename
    // stays within one folder. On every early return it is removed by its destructor.
    QTemporaryFile temporary(to + ".XXXXXX");
    if (!temporary.open()) {
        error = temporary.errorString().toStdString();
        return false;
    }
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        error = source.errorString().toStdString();
        return false;
    }
    constexpr qint64 kBlock = 1 << 20;
    while (!source.atEnd()) {
        const QByteArray block = source.read(kBlock);
        if (block.isEmpty() && source.error() != QFileDevice::NoError) {
            error = source.errorString().toStdString();
            return false;
        }
        if (temporary.write(block) != block.size()) {
            error = temporary.errorString().toStdString();
            return false;
        }
    }
    if (!temporary.flush()) {
        error = temporary.errorString().toStdString();
        return false;
    }
    // The copy gets the source's permissions before it takes the target's name.
    temporary.setPermissions(source.permissions());
    std::error_code ec;
    // The rename replaces an existing target, so the target is either the old file or the whole
    // copy.
    std::filesystem::rename(temporary.fileName().toStdString(), to.toStdString(), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // Once the file carries the target's name it must not be removed on destruction.
    temporary.setAutoRemove(false);
    return true;
}

} // namespace

// Pairs of (existing source, target in `folder`): the picture, its numbered copies "Alps.1.jpg" to
// "Alps.16.jpg" up to the first missing number, the thumbnail and the ".tiles" file. `folder` must
// end in '/'. Only existing files are listed.
std::vector<std::pair<std::string, std::string>> CVelmDoc::pictureFilesFor(const std::string &folder) const
{
    std::vector<std::pair<std::string, std::string>> files;
    if (m_s.picturePath.empty())
        return files;
    const auto add = [&](const QString &from) {
        if (QFileInfo(from).isFile())
            files.emplace_back(from.toStdString(), folder + QFileInfo(from).fileName().toStdString());
    };
    const QString picture = q(m_s.picturePath);
    add(picture);
    const QFileInfo info(picture);
    const QString base = info.path() + '/' + info.completeBaseName();
    for (int n = 1; n <= 16; ++n) {
        const QString copy = base + '.' + QString::number(n) + ".jpg";
        if (!QFileInfo(copy).isFile())
            break;
        add(copy);
    }
    add(q(thumbnailPath()));
    add(picture + ".tiles");
    return files;
}

bool CVelmDoc::copyPictureFiles(const std::string &folder, UserPrompt &prompt)
{
    const auto files = pictureFilesFor(folder);
    // Everything is asked before anything is written: a No leaves every file as it was.
    std::vector<std::pair<std::string, std::string>> toCopy;
    for (const auto &[from, to] : files) {
        if (QFileInfo::exists(q(to))) {
            // An identical file already at the target needs neither a question nor a copy.
            if (sameContent(q(from), q(to)))
                continue;
            if (prompt.ask("File " + to + " exists.\nOverwrite?") != UserPrompt::Answer::Yes)
                return false;
        }
        toCopy.emplace_back(from, to);
    }
    // Copies in list order; a failure stops at once, leaving the files copied before it in place.
    for (const auto &[from, to] : toCopy) {
        std::string error;
        if (!copyFileWhole(q(from), q(to), error)) {
            prompt.warn("Cannot copy '" + from + "' to '" + to + "' - " + error);
            return false;
        }
    }
    return true;
}

// Saves to `typed`: picture files follow into another folder, a clipboard picture is written, then
// the XML goes to a temporary file, the packed points are written, and the document is committed.
// Every failure returns through `fail`, which restores the snapshot below.
bool CVelmDoc::OnSaveDocument(const std::string &typed, UserPrompt &prompt)
{
    const std::string path = keptPath(typed);
    // What a save may change in the document; a failed save puts it back, so the
    // document keeps pointing at its previous files.
    struct Before {
        std::string documentPath, picturePath;
        MapInfo info;
        QRect thumbRect;
        QByteArray thumbnailJpeg;
        int needThumbUpdate;
    } const before{m_s.documentPath, m_s.picturePath, m_s.info, m_s.thumbRect, m_s.thumbnailJpeg,
                   m_s.needThumbUpdate};
    const auto fail = [&] {
        m_s.documentPath = before.documentPath;
        m_s.picturePath = before.picturePath;
        m_s.info = before.info;
        m_s.thumbRect = before.thumbRect;
        m_s.thumbnailJpeg = before.thumbnailJpeg;
        m_s.needThumbUpdate = before.needThumbUpdate;
        return false;
    };

    // The document names its picture by file name only: saved into another folder, the
    // picture and its companions go along.
    // (A folder that does not exist is left to the document's own write to report.)
    if (!m_s.picturePath.empty() && !sameFolder(m_s.picturePath, path) && QFileInfo(q(path)).absoluteDir().exists()) {
        // The target folder with its trailing '/', as pictureFilesFor expects.
        const std::string folder = QFileInfo(q(path)).absolutePath().toStdString() + '/';
        if (!copyPictureFiles(folder, prompt))
            return fail();
        // The document now names the copy, so a later open finds it beside the new document.
        m_s.picturePath = folder + fileNameOf(m_s.picturePath);
    }

    // The elevation cache holds the grid of the calibration as it was: a changed map
    // builds it anew at its next load.
    m_s.documentPath = path;
    // ElevationCachePath sees the document with its new path.
    if (m_s.modified)
        if (const std::string cache = ElevationCachePath(*this); !cache.empty())
            QFile::remove(q(cache));

    // A picture with no file, as from the clipboard, is written as a JPEG beside the document,
    // "Maps/Alps.velm" giving "Maps/Alps.jpg". Its size, thumbnail, hash and, when the map has no
    // id, local id are set from the written file.
    if (m_s.picturePath.empty() && m_s.picture) {
        m_s.picturePath = withoutExtension(path) + ".jpg";
        if (!m_s.picture->saveJpeg(q(m_s.picturePath))) {
            prompt.warn("Cannot save picture");
            return fail();
        }
        m_s.info.pictureSize = int(std::min<qint64>(QFileInfo(q(m_s.picturePath)).size(), std::numeric_limits<int>::max()));
        RegenerateThumbnail();
        std::string digest, error;
        if (FileHash(m_s.picturePath, digest, error))
            m_s.info.hashCode = q(digest);
        if (m_s.info.id.isEmpty() && m_s.info.localId.isEmpty())
            m_s.info.localId = QFileInfo(q(path)).completeBaseName();
    }

    // The signature comes from a separate build of the root in signature form; the "tracks"
    // element is always written, empty when no track is attached.
    TiXmlElement root("document");
    buildRoot(root, false);
    root.SetAttribute("signature", Signature().c_str());
    TiXmlElement tracks("tracks");
    for (const auto &track : m_s.tracks) {
        TiXmlElement file("file");
        file.SetAttribute("path", track->path.c_str());
        tracks.InsertEndChild(file);
    }
    root.InsertEndChild(tracks);

    // Text mode of the original platform: every line ends in CR LF.
    std::string text = printElement(root);
    std::string crlf;
    // Reserves room for one CR per sixteen characters, a guess at the line count.
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }

    // The document goes to a temporary file first. With packed points it takes the
    // place of the old document only after the packed data was written, so that a
    // failure never leaves a document without its points.
    QSaveFile file(q(path));
    if (!file.open(QIODevice::WriteOnly)) {
        prompt.warn("Cannot open '" + path + "' for writing");
        return fail();
    }
    // A failed write or flush discards the temporary file, so the previous document stays as it
    // was.
    if (file.write(crlf.data(), qint64(crlf.size())) != qint64(crlf.size()) || !file.flush()) {
        const std::string error = file.errorString().toStdString();
        file.cancelWriting();
        prompt.warn("Cannot save '" + path + "' - " + error);
        return fail();
    }
    // The packed points are written while the new document is still uncommitted; if they fail, the
    // old document stays in place.
    if (m_s.pointsPacked) {
        std::string message;
        const std::string password = packingPassword(m_s.info, deployment().packingPasswordSuffix);
        if (!writePackedPointData(packedDataPath(), password, m_s.points, currentIdentity().userId, message)) {
            file.cancelWriting();
            prompt.warn(message);
            return fail();
        }
    }
    // Commit puts the new document in the place of the old one.
    if (!file.commit()) {
        prompt.warn("Cannot save '" + path + "' - " + file.errorString().toStdString());
        return fail();
    }
    // Points kept in the document itself: a packed data file of the document that was
    // replaced here would take their place on the next open, so it goes with it.
    if (!m_s.pointsPacked && packedDataPath() != m_s.documentPath && QFileInfo::exists(q(packedDataPath())) &&
        !QFile::remove(q(packedDataPath())))
        prompt.warn("Cannot delete '" + packedDataPath() + "'");

    // Cleared directly, without SetModifiedFlag, since a cleared flag needs no recomputation.
    m_s.modified = false;
    // Downloaded copies too: opening the same server map again then finds this file
    // and offers it instead of downloading over it.
    if (!m_s.info.id.isEmpty()) {
        // The index maps a server map id to its local document; it is written only when the path
        // has changed.
        LocalMapIndex index;
        index.load();
        if (index.pathFor(m_s.info.id) != q(path)) {
            index.set(m_s.info.id, q(path));
            index.save();
        }
    }

    // A map with a lookup grid gets it rebuilt and written beside the document; a grid message is
    // only warned, and the save still counts as done.
    if (m_s.info.gridCellsPerDegree != 0) {
        std::string message;
        BuildGeoLookupGrid(true, message);
        if (!message.empty())
            prompt.warn(message);
    }
    return true;
}

// ---------------------------------------------------------------- thumbnail

void CVelmDoc::RegenerateThumbnail()
{
    // The cached JPEG is cleared first; without a picture nothing more happens and the crop stays
    // as it was.
    m_s.thumbnailJpeg.clear();
    if (!m_s.picture)
        return;
    // The crop is reset to the default square of the thumbnail size. The thumbnail is flagged for
    // update even when writing it failed.
    m_s.thumbRect = m_s.picture->defaultCrop(kThumbnailSize, kThumbnailSize);
    writeThumbnail();
    m_s.needThumbUpdate = 1;
}

// Expects m_s.picture to be set; both callers check it. An empty JPEG returns false and leaves the
// cached bytes as they were. Otherwise the bytes are cached and written to the thumbnail path,
// creating its folder first.
bool CVelmDoc::writeThumbnail()
{
    const QByteArray jpeg = m_s.picture->makeThumbnail(m_s.thumbRect, kThumbnailSize, m_s.thumbQuality);
    if (jpeg.isEmpty())
        return false;
    m_s.thumbnailJpeg = jpeg;
    const QString path = QString::fromStdString(thumbnailPath());
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFileAtomically(thumbnailPath(), std::string_view(jpeg.constData(), size_t(jpeg.size())));
}

// Only records the settings and clears the cached JPEG; nothing is written until SaveThumbnail.
// The quality is clamped to 0..100, so 120 becomes 100.
void CVelmDoc::SetThumbnailSettings(int quality, const QRect &crop)
{
    m_s.thumbnailJpeg.clear();
    m_s.thumbQuality = std::clamp(quality, 0, 100);
    m_s.thumbRect = crop;
    m_s.needThumbUpdate = 1;
}

// An empty crop is replaced by the default crop before the thumbnail is written.
bool CVelmDoc::SaveThumbnail()
{
    if (!m_s.picture)
        return false;
    if (m_s.thumbRect.isEmpty())
        m_s.thumbRect = m_s.picture->defaultCrop(kThumbnailSize, kThumbnailSize);
    return writeThumbnail();
}

// Cached bytes first, then the thumbnail file. With neither a document nor a picture path the
// thumbnail path would be a bare ".thumb.jpg" in the working folder, so a null image is returned
// instead.
QImage CVelmDoc::thumbnailImage() const
{
    if (!m_s.thumbnailJpeg.isEmpty())
        return QImage::fromData(m_s.thumbnailJpeg, "JPEG");
    if (m_s.documentPath.empty() && m_s.picturePath.empty())
        return {};
    return QImage(QString::fromStdString(thumbnailPath()));
}

// Same order as thumbnailImage; 0 when there is no cached JPEG and no thumbnail file.
qint64 CVelmDoc::thumbnailBytes() const
{
    if (!m_s.thumbnailJpeg.isEmpty())
        return m_s.thumbnailJpeg.size();
    if (m_s.documentPath.empty() && m_s.picturePath.empty())
        return 0;
    const QFileInfo info(QString::fromStdString(thumbnailPath()));
    return info.isFile() ? info.size() : 0;
}

// ---------------------------------------------------------------- conversions and the rest

const std::shared_ptr<const CalibrationModel> &CVelmDoc::calibrationModel() const
{
    // Rebuilt only when the point set's generation or the calibration settings differ from those
    // it was built with. The returned reference is replaced on the next rebuild, while callers
    // holding a copy of the pointer keep the old model.
    if (!m_model || m_modelGeneration != m_s.points.generation() || !(m_modelSettings == m_s.calibration)) {
        m_model = std::make_shared<const CalibrationModel>(m_s.points, m_s.calibration);
        m_modelGeneration = m_s.points.generation();
        m_modelSettings = m_s.calibration;
    }
    return m_model;
}

GeoPoint CVelmDoc::PictureToGeo(const PicturePoint &p) const
{
    // Fewer than two points give no calibration, and the position (0, 0).
    if (m_s.points.size() < 2)
        return {0, 0};
    return calibrationModel()->pictureToGeo(p);
}

PicturePoint CVelmDoc::GeoToPictureInside(const GeoPoint &g, bool *inside) const
{
    // The lookup grid, when built, answers instead of the model. The inside test truncates toward
    // zero and includes both edges: with width 100, x = 100.7 truncates to 100 and is inside, x =
    // -0.5 truncates to 0 and is inside, x = 101.2 is not.
    const PicturePoint r = m_s.grid ? m_s.grid->lookup(g) : calibrationModel()->geoToPicture(g);
    if (inside) {
        const double tx = std::trunc(r.x);
        const double ty = std::trunc(r.y);
        *inside = tx >= 0 && tx <= width() && ty >= 0 && ty <= height();
    }
    return r;
}

PicturePoint CVelmDoc::GeoToPictureClamped(const GeoPoint &g) const
{
    // Fewer than two points give (0, 0), as in PictureToGeo.
    if (m_s.points.size() < 2)
        return {0, 0};
    PicturePoint r = m_s.grid ? m_s.grid->lookup(g) : calibrationModel()->geoToPicture(g);
    const int W = width();
    const int H = height();
    // Clamps on the truncated value: x = -0.9 truncates to 0 and stays -0.9, x = -1.2 becomes 0,
    // and with W = 100 x = 100.5 stays while 101.3 becomes 100.
    if (std::trunc(r.x) < 0)
        r.x = 0;
    else if (std::trunc(r.x) > W)
        r.x = W;
    if (std::trunc(r.y) < 0)
        r.y = 0;
    else if (std::trunc(r.y) > H)
        r.y = H;
    return r;
}

// Checks four segments of the enabled points' bounds, the two diagonals and the south and north
// edges. For i from 1 to 9 the point 1/i of the way along, the end point itself for i = 1, must
// map within 4% of the picture diagonal of the same fraction of the mapped segment. For 4000x3000
// the diagonal is 5000 px, a limit of 200 px. A NaN distance fails the test, and empty bounds
// count as linear.
bool CVelmDoc::IsLinear() const
{
    const GeoBounds b = m_s.points.enabledBounds();
    if (b.empty)
        return true;
    const double limit = 0.04 * std::hypot(double(width()), double(height()));
    const GeoPoint segments[4][2] = {
        {{b.south, b.west}, {b.north, b.east}},
        {{b.south, b.east}, {b.north, b.west}},
        {{b.south, b.east}, {b.south, b.west}},
        {{b.north, b.east}, {b.north, b.west}},
    };
    for (const auto &segment : segments) {
        const GeoPoint &a = segment[0];
        const GeoPoint &bb = segment[1];
        const PicturePoint pa = GeoToPictureClamped(a);
        const PicturePoint pb = GeoToPictureClamped(bb);
        for (int i = 1; i <= 9; ++i) {
            const GeoPoint g{a.lat + (bb.lat - a.lat) / i, a.lon + (bb.lon - a.lon) / i};
            const PicturePoint mapped = GeoToPictureClamped(g);
            const double ex = pa.x + (pb.x - pa.x) / i;
            const double ey = pa.y + (pb.y - pa.y) / i;
            const double dist = std::hypot(mapped.x - ex, mapped.y - ey);
            if (!(dist <= limit))
                return false;
        }
    }
    return true;
}

void CVelmDoc::setMapType(const char *label, double p1, double p2, int algorithm)
{
    // The undo step is recorded before any setting changes, so it holds the previous map type.
    RecordUndo(label);
    m_s.calibration.p1 = p1;
    m_s.calibration.p2 = p2;
    m_s.calibration.algorithm = algorithm;
    // Marking the document modified recalculates errors and weights with the new settings.
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateMapType);
}

void CVelmDoc::SetSkiMapType()
{
    // Ski and flat use the same algorithm with p1 and p2 swapped: 4 and 2 for ski, 2 and 4 for
    // flat.
    setMapType("Set Ski map type", 4.0, 2.0, WeightedAffine);
}

void CVelmDoc::SetFlatMapType()
{
    setMapType("Set Flat map type", 2.0, 4.0, WeightedAffine);
}

void CVelmDoc::SetCustomMapType(double p1, double p2)
{
    setMapType("Set Custom map type", p1, p2, WeightedAffine);
}

void CVelmDoc::UseTriangulation()
{
    RecordUndo("Use Triangulation Algorithm");
    m_s.calibration.algorithm = Triangulation;
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateMapType);
}

bool CVelmDoc::IsMapTypeChecked(int command) const
{
    const auto &c = m_s.calibration;
    // Exact comparisons work because the settings are set from these very literals; p1 = 4.0 with
    // p2 = 2.1 counts as custom.
    const bool ski = c.algorithm == WeightedAffine && c.p1 == 4.0 && c.p2 == 2.0;
    const bool flat = c.algorithm == WeightedAffine && c.p1 == 2.0 && c.p2 == 4.0;
    switch (command) {
    case kCmdSkiMap:
        return ski;
    case kCmdFlatMap:
        return flat;
    case kCmdCustomMap:
        // Custom means any other weighted setting, that is anything neither ski, flat nor
        // triangulation.
        return !ski && !flat && c.algorithm != Triangulation;
    case kCmdTriangulation:
        return c.algorithm == Triangulation;
    default:
        return false;
    }
}

void CVelmDoc::AddView(DocumentView *view)
{
    // A view already registered is not added twice.
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

void CVelmDoc::RemoveView(DocumentView *view)
{
    // Removes every registration of the view.
    std::erase(m_views, view);
}

void CVelmDoc::UpdateAllViews(DocumentView *sender, int code, const void *argument)
{
    const auto views = m_views; // a view may detach itself while being told
    // A view may wait (the web map reads its centre) and an undo or a removal handled
    // meanwhile can take the point away: the views after it then hear of no point
    // rather than of a freed one.
    const bool aboutPoint = code == UpdateDragging || code == UpdatePointCreated || code == UpdateEnabled;
    for (DocumentView *view : views) {
        if (view == sender)
            continue;
        // The pointer is only compared for membership, never read, and is checked again before
        // each view, since an earlier view may have removed the point; once cleared it stays null
        // for the remaining views.
        if (aboutPoint && argument && !m_s.points.contains(static_cast<const TiePoint *>(argument)))
            argument = nullptr;
        view->OnUpdate(sender, code, argument);
    }
}

void CVelmDoc::SetModifiedFlag(bool modified)
{
    // A passive document or one without content ignores the call entirely, even a request to clear
    // the flag.
    if (m_passive || !hasContent())
        return;
    m_s.modified = modified;
    // Clearing the flag changes nothing else.
    if (!modified)
        return;
    // A change needs a server update and makes everything derived from the calibration stale.
    m_s.needServerUpdate = 1;
    Recalculate();
    m_s.points.dropMesh();
    DiscardGeoLookupGrid();
    RefreshContourPictures();
    // The pistes' picture positions follow the calibration.
    m_s.pistes.markPositionsStale();
}

void CVelmDoc::Recalculate()
{
    // With automatic weights, and never for triangulation, the weights are reset, errors computed
    // with them, and new weights derived from those errors; the errors below then reflect the new
    // weights.
    if (displaySettings().autoWeights && m_s.calibration.algorithm != Triangulation) {
        ResetWeights(m_s.points);
        ComputeErrors(m_s.points, m_s.calibration);
        CalculateWeights(m_s.points);
    }
    ComputeErrors(m_s.points, m_s.calibration);
    // Scale and the centre of the enabled points follow the errors just computed; the centre
    // becomes the map's latitude and longitude.
    m_s.metresPerPixel = MetresPerPixel(m_s.points, m_s.calibration);
    const GeoPoint centre = m_s.points.EnabledCentroid();
    m_s.info.latitude = centre.lat;
    m_s.info.longitude = centre.lon;
}

bool CVelmDoc::ValidateCalibration(std::string &message) const
{
    return velm::ValidateCalibration(m_s.points, width(), height(), isTileBased(), message);
}

std::string CVelmDoc::SummaryLine() const
{
    // A tile-based map without tiles has no summary.
    if (m_s.info.tileSource != 0 && m_s.info.tilesSize == 0)
        return {};
    std::string line;
    if (!m_s.info.name.isEmpty())
        line += "'" + m_s.info.name.toStdString() + "' ";
    if (!m_s.serverPath.empty())
        line += "at " + m_s.serverPath + ", ";
    const double diagonal = std::hypot(double(width()), double(height()));
    // Without a picture size there is no diagonal to relate the error to.
    const double percent = diagonal > 0 ? m_s.points.averageError * 100 / diagonal : 0;
    line += m_s.info.sizeText().toStdString() + ", " + std::to_string(long(width())) + "x" +
            std::to_string(long(height())) + orientationSuffix(m_s.info.orientation) + ", " +
            std::to_string(long(m_s.points.size())) + " points, avg err " + formatFixed(m_s.points.averageError, 1) +
            " px (" + formatFixed(percent, 1) + "% of diagonal), " + formatFixed(m_s.metresPerPixel, 1) +
            " meters/px";
    if (!m_s.serverPath.empty())
        line += ", " + m_s.info.categoryText().toStdString() + ", " + m_s.info.stateText().toStdString() + ", " +
                m_s.info.lockText().toStdString();
    if (!m_s.userMarks.empty())
        line += ", " + std::to_string(long(m_s.userMarks.size())) + " user marks";
    if (!m_places->empty())
        line += ", " + std::to_string(m_places->requestCount()) + " place requests";
    if (IsLinear())
        line += ", linear";
    return line;
}

void CVelmDoc::RequestPlaces(double lon, double lat, long radius)
{
    // The widest search covers the whole picture from its centre.
    // A calibration that gives no sensible scale gives no whole-picture radius (and a
    // value beyond what a long holds must not be converted to one).
    const double diagonal = std::hypot(double(width()), double(height()));
    // Half the diagonal in metres: 5000 px at 2 m/px gives a radius of 5000 m. A value that is not
    // finite gives 0, others are truncated and kept within 0 to 1e9.
    const double wanted = diagonal * m_s.metresPerPixel * 0.5;
    const long maxRadius = std::isfinite(wanted) ? long(std::clamp(std::trunc(wanted), 0.0, 1e9)) : 0;
    m_places->RequestPlaces(lon, lat, radius, maxRadius, GeoPoint{m_s.info.latitude, m_s.info.longitude});
}

void CVelmDoc::PlacesArrived(const PlaceRequest &request)
{
    // Views are told only when the merge reports a change.
    if (m_places->Merge(request))
        UpdateAllViews(nullptr, UpdatePlaces);
}

void CVelmDoc::RemovePlace(const std::string &placeId)
{
    m_places->Remove(placeId);
}

const std::vector<UserLogRecord> &CVelmDoc::UserMarks(UserLogStore &store)
{
    // Built once, from the records inside the enabled points' bounds; the store loads its logs on
    // the first call. Later calls return the same vector, even after the points change, until the
    // flag is cleared.
    if (!m_s.userMarksBuilt) {
        m_s.userMarks = SelectUserMarks(m_s.points.enabledBounds(), store.records());
        m_s.userMarksBuilt = true;
    }
    return m_s.userMarks;
}

bool CVelmDoc::adoptUserMarks(std::vector<UserLogRecord> marks)
{
    // Marks computed elsewhere are taken only while none are built; otherwise the existing ones
    // stay and false is returned.
    if (m_s.userMarksBuilt)
        return false;
    m_s.userMarks = std::move(marks);
    m_s.userMarksBuilt = true;
    return true;
}

bool CVelmDoc::CanCalculateWeights() const
{
    // Manual weights need at least two points, a reset at least one; neither applies with
    // automatic weights or triangulation.
    return m_s.points.size() >= 2 && !displaySettings().autoWeights && m_s.calibration.algorithm != Triangulation;
}

bool CVelmDoc::CanResetWeights() const
{
    return m_s.points.size() >= 1 && !displaySettings().autoWeights && m_s.calibration.algorithm != Triangulation;
}

void CVelmDoc::ToggleAutomaticWeights()
{
    int &autoWeights = displaySettings().autoWeights;
    autoWeights = autoWeights ? 0 : 1;
    // Turning automatic weights on marks the document modified, which recalculates the weights;
    // turning them off changes nothing else.
    if (autoWeights) {
        SetModifiedFlag(true);
        UpdateAllViews(nullptr, UpdateWeights);
    }
}

void CVelmDoc::OnCalculateWeights()
{
    // Undo is recorded before the weights change, so it can restore them.
    RecordUndo("Calculate Weights");
    CalculateWeights(m_s.points);
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateWeights);
}

void CVelmDoc::OnResetWeights()
{
    RecordUndo("Reset Weights");
    ResetWeights(m_s.points);
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, UpdateWeights);
}

void CVelmDoc::DiscardGeoLookupGrid()
{
    m_s.grid.reset();
}

bool CVelmDoc::BuildGeoLookupGrid(bool writeFile, std::string &message, const GridProgress &progress)
{
    message.clear();
    // The old grid is dropped first, so after a failed build, or with no cells per degree, the map
    // has no grid. Views are told in every case, and a file write may leave a message while the
    // result stays true.
    DiscardGeoLookupGrid();
    bool ok = true;
    if (m_s.info.gridCellsPerDegree != 0) {
        auto grid = std::make_unique<GeoLookupGrid>();
        ok = GeoLookupGrid::build(*this, m_s.info.gridCellsPerDegree, *grid, message, progress);
        if (ok) {
            if (writeFile)
                grid->writeFile(gridFilePath(), message);
            m_s.grid = std::move(grid);
        }
    }
    UpdateAllViews(nullptr, UpdateWeights);
    return ok;
}


} // namespace velm
