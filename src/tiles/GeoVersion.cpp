#include "tiles/GeoVersion.h"

#include "model/VelmDoc.h"
#include "model/ZipArchive.h"
#include "platform/FileHash.h"
#include "platform/UserPrompt.h"
#include "tiles/TileFetch.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileProviders.h"
#include "tiles/TilePyramid.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace velm {

namespace {

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string formatted(const char *format, long value)
{
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

const CVelmTileProvider *providerWithNumericId(int numericId)
{
    return FindTileProviderByNumericId(numericId);
}

bool writeTextFile(const std::string &path, const std::string &text)
{
    QSaveFile file(q(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Decodes a raw tile; a null image unless it is exactly one tile of 256 x 256 pixels.
// The size is read before decoding, so a tile server's oversized reply is never
// decoded whole.
QImage readRawTile(const std::string &file)
{
    QImageReader reader(q(file));
    const QSize announced = reader.size();
    if (announced.isValid() && announced != QSize(kTileSize, kTileSize))
        return {};
    QImage tile = reader.read();
    if (tile.size() != QSize(kTileSize, kTileSize))
        return {};
    return tile;
}

// The whole run: the state shared by the download and archive steps.
class GeoVersionMaker {
public:
    GeoVersionMaker(CVelmDoc &doc, const std::string &documentPath, const CVelmTileProvider &provider,
                    const GeoBounds &area, bool keepFiles, CPgTaskProgress *task, UserPrompt &prompt,
                    GeoVersionRun &run)
        : m_doc(doc), m_documentPath(documentPath), m_provider(provider), m_area(area), m_keepFiles(keepFiles),
          m_task(task), m_prompt(prompt), m_run(run)
    {
    }

    bool make(int lowest, int highest);

private:
    int percent() const
    {
        const std::int64_t total = std::max<std::int64_t>(1, m_run.total);
        return int(std::min<std::int64_t>(100, m_run.downloaded * 100 / total));
    }
    // Reports progress; false (and the run stops) when the user has cancelled.
    bool report(const std::string &text)
    {
        if (m_task && !m_task->SetProgress(text, percent())) {
            m_run.cancelled = true;
            m_run.stopped = true;
            return false;
        }
        return true;
    }
    void stop(const std::string &message)
    {
        m_prompt.warn(message);
        m_run.stopped = true;
    }

    QImage download(int zoom, const TileRange &range, int width, int height);
    // The archive level of `zoom`, from its own picture or, below the lowest zoom,
    // scaled from the lowest zoom's picture; returns the tiles made.
    int archive(int zoom, const QImage &picture, int pictureZoom, int width, int height);
    void updateDocument(int width, int height);

    CVelmDoc &m_doc;
    const std::string m_documentPath;
    const CVelmTileProvider &m_provider;
    const GeoBounds m_area;
    const bool m_keepFiles;
    CPgTaskProgress *const m_task;
    UserPrompt &m_prompt;
    GeoVersionRun &m_run;
    ZipWriter m_zip;
    std::string m_downloadFolder;
    std::string m_workFolder;
};

QImage GeoVersionMaker::download(int zoom, const TileRange &range, int width, int height)
{
    QImage picture(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    if (!picture.isNull())
        picture.fill(Qt::white);
    // The area's western and northern edges as global pixels, and the first tile's
    // corner: tile (c, r) starts at pixel (256 c, 256 r) of the zoom's world, so the
    // offsets are whole pixels from exact tile corners (dx <= 0, dy >= 0).
    const std::int64_t westPixel = LonToPixelX(m_area.west, zoom);
    const std::int64_t northPixel = LatToPixelY(m_area.north, zoom);
    const std::int64_t dx = std::int64_t(kTileSize) * range.westColumn - westPixel;
    const std::int64_t dy = northPixel - std::int64_t(kTileSize) * range.northRow;

    std::string page = tileIndexPageHead(m_provider.GetDisplayName() + formatted(" Zoom %ld tiles", zoom));
    const std::string text = formatted("Downloading level %ld tiles ...", zoom);
    if (m_task)
        m_task->SetProgress(text, -1);

    {
        QPainter painter;
        if (!picture.isNull()) {
            painter.begin(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
        }
        for (std::int32_t r = range.northRow; r <= range.southRow && !m_run.stopped; ++r) {
            page += "<tr>";
            for (std::int32_t c = range.westColumn; c <= range.eastColumn; ++c) {
                if (!report(text))
                    break;
                ++m_run.downloaded;
                const std::string name = geoRawTileName(zoom, c, r);
                const std::string file = m_downloadFolder + "/" + name;
                if (!GetTile(m_provider, zoom, c, r, file, m_prompt)) {
                    stop("Failed to download map tile " + name);
                    break;
                }
                const QImage tile = readRawTile(file);
                if (tile.isNull()) {
                    stop("Tile corrupted " + name);
                    break;
                }
                if (painter.isActive())
                    painter.drawImage(QPoint(int(dx + std::int64_t(kTileSize) * (c - range.westColumn)),
                                             int(std::int64_t(kTileSize) * (r - range.northRow) - dy)),
                                      tile);
                page += "<td><img src='" + name + "'></td>";
            }
            page += "</tr>\n";
        }
    }
    page += "</table></body></html>\n";
    if (m_keepFiles && !m_run.stopped)
        writeTextFile(m_downloadFolder + "/" + tileIndexPageName(zoom), withCrLf(page));

    // A stopped zoom keeps the tiles drawn so far: the picture holds what was made.
    const int below = m_run.highest - zoom;
    const std::string target = below == 0 ? geoPicturePath(m_documentPath) : geoReducedCopyPath(m_documentPath, below);
    if (!SaveImage(q(target), picture))
        m_prompt.warn("Failure saving image to " + target);
    return picture;
}

int GeoVersionMaker::archive(int zoom, const QImage &picture, int pictureZoom, int width, int height)
{
    const int level = m_run.highest - zoom;
    const int f = 1 << std::clamp(pictureZoom - zoom, 0, 30);
    std::string page = tileIndexPageHead(formatted("Quenlar Zoom %ld tiles", level) + " Tiles");
    int made = 0;
    for (int y = 0; y < height && !m_run.stopped; y += kTileSize) {
        page += "<tr>";
        for (int x = 0; x < width; x += kTileSize) {
            if (!report("Archiving tiles"))
                break;
            const QSize size(std::min(kTileSize, width - x), std::min(kTileSize, height - y));
            const std::string name = pyramidTileName(level, x / kTileSize, y / kTileSize);
            const std::string file = m_workFolder + "/" + name;

            QImage tile(size, QImage::Format_RGB32);
            tile.fill(Qt::white);
            if (f == 1) {
                QPainter painter(&tile);
                painter.drawImage(QPoint(0, 0), picture, QRect(QPoint(x, y), size));
            } else {
                // The square of the lowest zoom's picture that this tile shows, as far
                // as the picture reaches, reduced by f (area averaging); whatever
                // falls outside the tile is cut off.
                const QRect square(int(std::int64_t(f) * x), int(std::int64_t(f) * y), kTileSize * f, kTileSize * f);
                const QRect inside = square & picture.rect();
                if (!inside.isEmpty()) {
                    const QSize reduced(std::max(1, (inside.width() + f / 2) / f),
                                        std::max(1, (inside.height() + f / 2) / f));
                    const QImage part = picture.copy(inside).scaled(reduced, Qt::IgnoreAspectRatio,
                                                                    Qt::SmoothTransformation);
                    QPainter painter(&tile);
                    painter.drawImage(QPoint((inside.x() - square.x()) / f, (inside.y() - square.y()) / f), part);
                }
            }
            if (m_keepFiles) {
                if (!SaveImage(q(file), tile)) {
                    stop("Failure saving tile " + file);
                    break;
                }
                if (m_zip.addFile(name, file) != ZipResult::Ok) {
                    stop("Failure adding to archive " + name);
                    break;
                }
            } else {
                // A tile that is not kept goes from memory into the archive: writing
                // it out, syncing it to disk and deleting it again would cost more
                // than all the rest of the level.
                const QByteArray jpeg = encodePyramidTile(tile);
                if (jpeg.isEmpty()) {
                    stop("Failure saving tile " + file);
                    break;
                }
                if (m_zip.add(name, jpeg.constData(), std::size_t(jpeg.size())) != ZipResult::Ok) {
                    stop("Failure adding to archive " + name);
                    break;
                }
            }
            ++made;
            ++m_run.archivedTiles;
            page += "<td><img src='" + name + "'></td>";
        }
        page += "</tr>\n";
    }
    page += "</table></body></html>\n";
    if (m_keepFiles && !m_run.stopped)
        writeTextFile(m_workFolder + "/" + tileIndexPageName(level), withCrLf(page));
    if (!m_run.stopped)
        ++m_run.levels;
    return made;
}

void GeoVersionMaker::updateDocument(int width, int height)
{
    const std::string picturePath = geoPicturePath(m_documentPath);
    const std::string archivePath = geoArchivePath(m_documentPath);
    m_doc.setDocumentPath(m_documentPath);
    m_doc.setPicturePath(picturePath);

    MapInfo &info = m_doc.info();
    // The hash of the file that opening checks: for a map with a tile source and a
    // tile archive that is the archive, not the picture.
    std::string digest, error;
    if (FileHash(archivePath, digest, error))
        info.hashCode = q(digest);
    else
        m_prompt.warn("Failure calculating image hash, try again");
    info.id.clear();
    info.pictureUrl.clear();
    info.thumbnailUrl.clear();
    info.revision = 0;
    info.pointsRevision = 0;
    info.pointsStamp = 0;
    info.latitude = 0;
    info.longitude = 0;
    const QString providerName = q(m_provider.GetDisplayName());
    if (!info.name.contains(providerName))
        info.name += " - " + providerName;
    info.width = width;
    info.height = height;
    if (const QFileInfo picture(q(picturePath)); picture.isFile())
        info.pictureSize = clampToInt(picture.size());
    if (const QFileInfo tiles(q(archivePath)); tiles.isFile())
        info.tilesSize = clampToInt(tiles.size());
    info.tileSize = kTileSize;
    info.tileSource = m_provider.GetNumericId();
    info.localId = QFileInfo(q(m_documentPath)).completeBaseName();

    // The picture as the map will show it, and its thumbnail.
    if (m_doc.AdoptPicture(picturePath, m_prompt))
        m_doc.RegenerateThumbnail();
}

bool GeoVersionMaker::make(int lowest, int highest)
{
    // 1. The archive; nothing else changes when it cannot be started.
    if (m_zip.create(geoArchivePath(m_documentPath)) != ZipResult::Ok) {
        m_prompt.warn("Failed to open archive");
        return false;
    }
    // 2. The folders (existing ones are reused). A folder that cannot be made shows
    //    as the first file that cannot be written into it.
    m_workFolder = geoWorkFolder(m_documentPath);
    m_downloadFolder = geoDownloadFolder(m_documentPath, m_provider);
    QDir().mkpath(q(m_workFolder));
    QDir().mkpath(q(m_downloadFolder));

    // 3. The zooms.
    if (highest == 0)
        highest = m_provider.GetMaxZoom();
    TileRange range = ChooseZoomForArea(m_area);
    highest = std::min(highest, MaxZoomForRange(range));
    lowest = std::min(lowest, highest);
    SetZoom(range, highest);
    m_run.highest = highest;
    m_run.lowest = lowest;
    m_run.total = CountTilesDownTo(m_area, lowest, highest);
    m_run.downloaded = 0;

    // 4. Zoom by zoom. Only two pictures are held: the current zoom's and the lowest
    //    zoom's, the source of the levels below it.
    int highestWidth = 0, highestHeight = 0;
    QImage lowestPicture;
    for (int z = highest; z > 0 && !m_run.stopped; --z) {
        const int width = LonToPixelX(m_area.east, z) - LonToPixelX(m_area.west, z);
        const int height = LatToPixelY(m_area.south, z) - LatToPixelY(m_area.north, z);
        if (z == highest) {
            highestWidth = width;
            highestHeight = height;
            m_doc.setPictureSize(width, height);
            SetCornerPoints(m_doc, m_area);
        }
        int made;
        if (z >= lowest) {
            QImage picture = download(z, range, width, height);
            if (m_run.stopped)
                break;
            made = archive(z, picture, z, width, height);
            if (z == lowest)
                lowestPicture = std::move(picture);
        } else {
            made = archive(z, lowestPicture, lowest, width, height);
        }
        if (m_run.stopped || made <= kGeoLastLevelTiles)
            break;
        SetZoom(range, z - 1);
    }
    lowestPicture = QImage();

    // 5. - 7. also after a stop: the archive and the document hold what was made.
    if (m_zip.close() != ZipResult::Ok) {
        m_prompt.warn("Failed to close archive");
        m_run.stopped = true;
    }
    if (!m_keepFiles)
        QDir().rmdir(q(m_workFolder)); // empty by now; kept when anything is left in it
    m_run.width = highestWidth;
    m_run.height = highestHeight;
    updateDocument(highestWidth, highestHeight);
    m_run.saved = m_doc.OnSaveDocument(m_documentPath, m_prompt);
    return m_run.saved && !m_run.stopped;
}

} // namespace

std::string geoVersionBase(const std::string &documentPath)
{
    const QFileInfo info(q(documentPath));
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return documentPath;
    return documentPath.substr(0, documentPath.size() - std::size_t(suffix.toUtf8().size()) - 1);
}

std::string geoPicturePath(const std::string &documentPath)
{
    return geoVersionBase(documentPath) + ".jpg";
}

std::string geoReducedCopyPath(const std::string &documentPath, int zoomsBelow)
{
    return geoVersionBase(documentPath) + formatted(".%ld.jpg", zoomsBelow);
}

std::string geoArchivePath(const std::string &documentPath)
{
    return geoPicturePath(documentPath) + ".tiles";
}

std::string geoWorkFolder(const std::string &documentPath)
{
    return geoVersionBase(documentPath) + " files";
}

std::string geoDownloadFolder(const std::string &documentPath, const CVelmTileProvider &provider)
{
    return geoVersionBase(documentPath) + " " + provider.GetIdString();
}

std::string geoRawTileName(long zoom, long column, long row)
{
    char name[80];
    std::snprintf(name, sizeof name, "%ld_%ld_%ld", zoom, column, row);
    return name;
}

void InitGeoVersion(CVelmDoc &doc, const CVelmDoc &source, const std::string &path, const GeoBounds &area)
{
    doc.setDocumentPath(path);
    doc.setCalibration(source.calibration());
    MapInfo &info = doc.info();
    info = source.info();
    // The source's picture, archive and server map are not this map's.
    info.hashCode.clear();
    info.pictureSize = 0;
    info.tilesSize = 0;
    info.id.clear();
    info.pictureUrl.clear();
    info.thumbnailUrl.clear();
    info.revision = 0;
    info.pointsRevision = 0;
    info.pointsStamp = 0;

    const CVelmTileProvider *initial = providerWithNumericId(kInitialGeoTileSource);
    info.tileSource = kInitialGeoTileSource;
    info.tileSize = kTileSize;
    info.name = source.info().name + " - " + q(initial ? initial->GetDisplayName() : std::string("OpenPisteMap"));
    info.localId = QFileInfo(q(path)).completeBaseName();

    TiePointSet &points = doc.points();
    points.clear();
    const GeoPoint corners[] = {
        {area.north, area.west}, {area.south, area.west}, {area.north, area.east}, {area.south, area.east}};
    for (const GeoPoint &corner : corners) {
        TiePoint p;
        p.lat = corner.lat;
        p.lon = corner.lon;
        p.weight = 1.0;
        points.add(p);
    }
}

void SetCornerPoints(CVelmDoc &doc, const GeoBounds &area)
{
    const double W = doc.info().width;
    const double H = doc.info().height;
    struct Corner {
        double x, y, lat, lon;
    };
    const Corner corners[] = {{0, 0, area.north, area.west},
                              {0, H, area.south, area.west},
                              {W, 0, area.north, area.east},
                              {W, H, area.south, area.east}};
    TiePointSet &points = doc.points();
    points.clear();
    for (const Corner &c : corners) {
        TiePoint p;
        p.x = c.x;
        p.y = c.y;
        p.lat = c.lat;
        p.lon = c.lon;
        p.weight = 1.0;
        p.use = 1;
        points.add(p);
    }
    doc.SetModifiedFlag(true);
}

void RenameForProvider(MapInfo &info, const CVelmTileProvider &previous, const CVelmTileProvider &next)
{
    const QString from = q(previous.GetDisplayName());
    if (!from.isEmpty())
        info.name.replace(from, q(next.GetDisplayName()));
}

GeoZooms ProposeGeoZooms(const GeoBounds &area, const CVelmTileProvider &provider)
{
    GeoZooms zooms;
    zooms.highest = std::min(ChooseZoomForArea(area).zoom, provider.GetMaxZoom());
    zooms.lowest = zooms.highest;
    while (zooms.lowest > 0 && CountTiles(area, zooms.lowest) > kGeoLastLevelTiles)
        --zooms.lowest;
    return zooms;
}

bool GenerateGeoVersion(CVelmDoc &doc, const std::string &documentPath, const CVelmTileProvider &provider,
                        const GeoBounds &area, int lowestZoom, int highestZoom, bool keepFiles,
                        CPgTaskProgress *task, UserPrompt &prompt, GeoVersionRun *runOut)
{
    GeoVersionRun run;
    GeoVersionMaker maker(doc, documentPath, provider, area, keepFiles, task, prompt, run);
    const bool ok = maker.make(lowestZoom, highestZoom);
    if (runOut)
        *runOut = run;
    return ok;
}

VelmGenerateGeoTask::VelmGenerateGeoTask(CVelmDoc &doc, const CVelmTileProvider &provider, const GeoBounds &area,
                                         int lowestZoom, int highestZoom, std::string documentPath, bool keepFiles,
                                         UserPrompt &prompt)
    : CPgTask("Generating map...", false), m_doc(doc), m_provider(provider), m_area(area), m_lowest(lowestZoom),
      m_highest(highestZoom), m_documentPath(std::move(documentPath)), m_keepFiles(keepFiles), m_prompt(prompt)
{
}

int VelmGenerateGeoTask::Run(CPgTaskProgress &progress)
{
    m_succeeded = GenerateGeoVersion(workDocument(), m_documentPath, m_provider, m_area, m_lowest, m_highest, m_keepFiles,
                                     &progress, m_prompt, &m_run);
    return 1;
}

VelmGenerateGeoTaskAndOpenDoc::VelmGenerateGeoTaskAndOpenDoc(CVelmDoc &doc, const CVelmTileProvider &provider,
                                                             const GeoBounds &area, int lowestZoom, int highestZoom,
                                                             std::string documentPath, bool keepFiles,
                                                             UserPrompt &prompt, DocumentView *designView,
                                                             std::function<void()> modeCheck)
    : VelmGenerateGeoTask(doc, provider, area, lowestZoom, highestZoom, documentPath, keepFiles, prompt),
      m_designView(designView), m_modeCheck(std::move(modeCheck))
{
    // Quietly: without a copy the task works on the document as it always could.
    SilentPrompt silent;
    auto work = std::make_unique<CVelmDoc>();
    if (!documentPath.empty() && work->OnOpenDocument(documentPath, silent))
        m_work = std::move(work);
}

VelmGenerateGeoTaskAndOpenDoc::~VelmGenerateGeoTaskAndOpenDoc() = default;

CVelmDoc &VelmGenerateGeoTaskAndOpenDoc::workDocument()
{
    return m_work ? *m_work : m_doc;
}

void VelmGenerateGeoTaskAndOpenDoc::OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &)
{
    // Once the archive was opened the copy was made into the map (wholly or as far as
    // it got) and saved: the document becomes that map. Before, nothing changed.
    if (m_work && lastRun().highest > 0)
        m_doc.TakeContentsFrom(*m_work);
    if (stopped || !progress.errorText().empty())
        return;
    if (m_modeCheck)
        m_modeCheck();
    m_doc.UpdateAllViews(m_designView, UpdateOpenedFromServer);
}

} // namespace velm
