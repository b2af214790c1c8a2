#include "tiles/GeoVersion.h"

#include "model/VelmDoc.h"
#include "model/VelmPicture.h"
#include "model/ZipArchive.h"
#include "platform/FileHash.h"
#include "platform/FileSetSwap.h"
#include "platform/UserPrompt.h"
#include "tiles/TileFetch.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileProviders.h"
#include "tiles/TilePyramid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <cmath>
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

// The map name for a provider: trailing " - <provider>" parts (of any provider, as
// many as there are) give way to one of this provider, unless what is left names it
// already; a name of nothing but providers becomes the provider's name alone.
QString nameWithProvider(const QString &name, const std::string &providerName)
{
    QString base = name.trimmed();
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const CVelmTileProvider *p : TileProviderTable()) {
            const QString suffix = "- " + q(p->GetDisplayName());
            if (base == suffix || base.endsWith(" " + suffix)) {
                base.chop(suffix.size());
                base = base.trimmed();
                stripped = true;
            }
        }
    }
    const QString provider = q(providerName);
    if (base.isEmpty())
        return provider;
    if (base.contains(provider))
        return base;
    return base + " - " + provider;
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

    bool cancelled() const { return m_task && m_task->isStopped(); }
    void log(const std::string &text)
    {
        if (m_task)
            m_task->AddLog(text);
    }

    QImage download(int zoom, const TileRange &range, int width, int height);
    // The archive level of `zoom`, from its own picture or, below the lowest zoom,
    // scaled from the lowest zoom's picture; returns the tiles made.
    int archive(int zoom, const QImage &picture, int pictureZoom, int width, int height);
    // Whether a run with placeholders goes on to make the map.
    bool acceptGaps();
    // Puts the new files in place together with the document's save.
    bool commit(int width, int height);
    void updateDocument(int width, int height, const std::string &archiveDigest);
    // The files of a run that does not make the map; the unfinished archive stays.
    void dropPartialPictures();

    CVelmDoc &m_doc;
    const std::string m_documentPath;
    const CVelmTileProvider &m_provider;
    const GeoBounds m_area;
    const bool m_keepFiles;
    CPgTaskProgress *const m_task;
    UserPrompt &m_prompt;
    GeoVersionRun &m_run;
    MissingTiles m_missingTiles = MissingTiles::Refuse;
    ZipWriter m_zip;
    std::string m_downloadFolder;
    std::string m_workFolder;
    std::vector<std::string> m_missingNames;
    int m_missingInARow = 0;
    int m_reducedCopies = 0; // B.1.jpg ... B.n.jpg written by this run

public:
    void setMissingTiles(MissingTiles policy) { m_missingTiles = policy; }
};

QImage GeoVersionMaker::download(int zoom, const TileRange &range, int width, int height)
{
    QImage picture(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    if (picture.isNull()) {
        stop("Not enough memory for a picture of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels");
        return picture;
    }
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
                FetchedTile fetched = FetchTileImage(m_provider, zoom, c, r, file, m_prompt, [this] { return cancelled(); });
                if (fetched.status == TileStatus::Cancelled) {
                    m_run.cancelled = true;
                    m_run.stopped = true;
                    break;
                }
                if (fetched.status == TileStatus::Corrupted) {
                    stop("Tile corrupted " + name);
                    break;
                }
                if (fetched.status == TileStatus::Ok) {
                    m_missingInARow = 0;
                } else {
                    // Shown as the placeholder, never cached: the next run asks again.
                    ++m_run.missing;
                    m_missingNames.push_back(name);
                    log("No tile for you: " + name + " could not be downloaded");
                    if (fetched.status == TileStatus::SaveFailed) {
                        stop("Failed to download map tile " + name);
                        break;
                    }
                    if (++m_missingInARow >= kGeoMissingTilesInARow) {
                        stop("Failed to download map tile " + name + "\n" + std::to_string(kGeoMissingTilesInARow) +
                             " tiles in a row could not be downloaded: the tile server does not answer. The map "
                             "was left as it was; make it again later.");
                        break;
                    }
                    fetched.image = MakePlaceholderTile();
                }
                if (painter.isActive())
                    painter.drawImage(QPoint(int(dx + std::int64_t(kTileSize) * (c - range.westColumn)),
                                             int(std::int64_t(kTileSize) * (r - range.northRow) - dy)),
                                      fetched.image);
                page += "<td><img src='" + name + "'></td>";
            }
            page += "</tr>\n";
        }
    }
    page += "</table></body></html>\n";
    if (m_keepFiles && !m_run.stopped)
        writeTextFile(m_downloadFolder + "/" + tileIndexPageName(zoom), withCrLf(page));

    if (m_run.stopped)
        return picture;
    // Under its temporary name until the whole map is made.
    const int below = m_run.highest - zoom;
    const std::string target = below == 0 ? geoPicturePath(m_documentPath) : geoReducedCopyPath(m_documentPath, below);
    if (!SaveImage(q(partialNameOf(target)), picture, "jpeg"))
        stop("Failure saving image to " + target);
    else if (below > 0)
        m_reducedCopies = below;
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

void GeoVersionMaker::updateDocument(int width, int height, const std::string &archiveDigest)
{
    const std::string picturePath = geoPicturePath(m_documentPath);
    const std::string archivePath = geoArchivePath(m_documentPath);
    m_doc.setDocumentPath(m_documentPath);
    m_doc.setPicturePath(picturePath);

    MapInfo &info = m_doc.info();
    // The hash of the file that opening checks: for a map with a tile source and a
    // tile archive that is the archive, not the picture.
    info.hashCode = q(archiveDigest);
    info.id.clear();
    info.pictureUrl.clear();
    info.thumbnailUrl.clear();
    info.revision = 0;
    info.pointsRevision = 0;
    info.pointsStamp = 0;
    info.latitude = 0;
    info.longitude = 0;
    info.name = nameWithProvider(info.name, m_provider.GetDisplayName());
    info.width = width;
    info.height = height;
    // The new files still wait under their temporary names; renaming keeps sizes.
    if (const QFileInfo picture(q(partialNameOf(picturePath))); picture.isFile())
        info.pictureSize = clampToInt(picture.size());
    if (const QFileInfo tiles(q(partialNameOf(archivePath))); tiles.isFile())
        info.tilesSize = clampToInt(tiles.size());
    info.tileSize = kTileSize;
    info.tileSource = m_provider.GetNumericId();
    info.localId = QFileInfo(q(m_documentPath)).completeBaseName();
    m_doc.setPictureSize(width, height);
    SetCornerPoints(m_doc, m_area);
    // The old thumbnail shows the old area: a new default one is made from the new
    // picture (the next open makes it should the process die before).
    m_doc.SetThumbnailSettings(m_doc.thumbQuality(), QRect());
}

void GeoVersionMaker::dropPartialPictures()
{
    QFile::remove(q(partialNameOf(geoPicturePath(m_documentPath))));
    for (int n = 1; n <= kMaxReducedCopies; ++n)
        QFile::remove(q(partialNameOf(geoReducedCopyPath(m_documentPath, n))));
}

bool GeoVersionMaker::acceptGaps()
{
    if (m_run.missing == 0)
        return true;
    std::string names;
    for (std::size_t i = 0; i < m_missingNames.size() && i < 5; ++i)
        names += (i ? ", " : "") + m_missingNames[i];
    if (m_missingNames.size() > 5)
        names += ", ...";
    const std::string gaps = std::to_string(m_run.missing) + " map tile" + (m_run.missing == 1 ? "" : "s") +
                             " could not be downloaded (" + names + ") and show \"No tile for you\".";
    switch (m_missingTiles) {
    case MissingTiles::Accept:
        m_prompt.inform(gaps);
        return true;
    case MissingTiles::Ask:
        if (m_prompt.ask(gaps + "\nMake the map with these gaps? With No it stays as it was; making it again "
                                "later fetches the missing tiles.") == UserPrompt::Answer::Yes)
            return true;
        break;
    case MissingTiles::Refuse:
        m_prompt.warn(gaps + " The map was not made; make it again to fetch them.");
        break;
    }
    m_run.stopped = true;
    return false;
}

bool GeoVersionMaker::commit(int width, int height)
{
    const std::string archivePath = geoArchivePath(m_documentPath);
    std::string digest, error;
    if (!FileHash(partialNameOf(archivePath), digest, error)) {
        stop("Failure calculating image hash, try again");
        return false;
    }

    // What takes whose place: the picture, the reduced copies made, the archive; the
    // reduced copies of an earlier, longer range and the old thumbnail go.
    const auto nameOf = [](const std::string &path) { return QFileInfo(q(path)).fileName().toStdString(); };
    for (int n = 1; n <= m_reducedCopies; ++n)
        if (const QFileInfo copy(q(geoReducedCopyPath(m_documentPath, n))); copy.exists() && !copy.isFile()) {
            stop("Failure saving image to " + geoReducedCopyPath(m_documentPath, n));
            return false;
        }
    FileSetSwap swap;
    swap.marker = digest;
    swap.replaced.push_back(nameOf(geoPicturePath(m_documentPath)));
    for (int n = 1; n <= m_reducedCopies; ++n)
        swap.replaced.push_back(nameOf(geoReducedCopyPath(m_documentPath, n)));
    swap.replaced.push_back(nameOf(archivePath));
    for (int n = m_reducedCopies + 1; n <= kMaxReducedCopies; ++n)
        if (QFileInfo::exists(q(geoReducedCopyPath(m_documentPath, n))))
            swap.removed.push_back(nameOf(geoReducedCopyPath(m_documentPath, n)));
    const std::string oldThumbnail = geoVersionBase(m_documentPath) + ".thumb.jpg";
    if (QFileInfo::exists(q(oldThumbnail)))
        swap.removed.push_back(nameOf(oldThumbnail));

    const std::string journal = fileSetSwapJournalOf(m_documentPath);
    if (!writeFileSetSwap(journal, swap, fileSetSwapPrefixOf(m_documentPath), error)) {
        stop(error);
        return false;
    }
    updateDocument(width, height, digest);
    // The document's save is the moment the new map counts.
    if (!m_doc.OnSaveDocument(m_documentPath, m_prompt)) {
        // Not saved: settled as the old map (no document carries an empty marker).
        std::string ignored;
        settleFileSetSwap(journal, std::string(), fileSetSwapPrefixOf(m_documentPath), ignored);
        m_run.stopped = true;
        return false;
    }
    m_run.saved = true;
    if (!carryOutFileSetSwap(journal, error)) {
        // The next open of the map finishes what is left.
        stop(error);
        return false;
    }
    // The picture as the map will show it, and its thumbnail.
    if (m_doc.AdoptPicture(geoPicturePath(m_documentPath), m_prompt)) {
        m_doc.RegenerateThumbnail();
        if (!m_doc.OnSaveDocument(m_documentPath, m_prompt)) {
            m_run.stopped = true;
            return false;
        }
    }
    return true;
}

bool GeoVersionMaker::make(int lowest, int highest)
{
    // 0. An area that cannot be made is refused before anything is written.
    if (const std::string refusal = GeoVersionRefusal(m_area, m_provider, highest); !refusal.empty()) {
        m_prompt.warn(refusal);
        m_run.stopped = true;
        return false;
    }
    // 1. The archive, under its unfinished name; nothing else changes when it
    //    cannot be started.
    //    The files it is to replace must be files (or not there yet).
    const std::string unfinishedArchive = partialNameOf(geoArchivePath(m_documentPath));
    const auto inTheWay = [](const std::string &path) {
        const QFileInfo info(q(path));
        return info.exists() && !info.isFile();
    };
    if (inTheWay(geoArchivePath(m_documentPath)) || inTheWay(geoPicturePath(m_documentPath)) ||
        m_zip.create(unfinishedArchive) != ZipResult::Ok) {
        m_prompt.warn("Failed to open archive");
        m_run.stopped = true;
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

    // 5. The archive is closed also after a stop: it holds the tiles made so far,
    //    under its unfinished name.
    if (m_zip.close() != ZipResult::Ok) {
        m_prompt.warn("Failed to close archive");
        m_run.stopped = true;
    }
    if (!m_keepFiles)
        QDir().rmdir(q(m_workFolder)); // empty by now; kept when anything is left in it
    m_run.width = highestWidth;
    m_run.height = highestHeight;

    // 6. - 7. Only a whole run (or one whose gaps are accepted) changes the map.
    if (m_run.stopped || !acceptGaps() || !commit(highestWidth, highestHeight)) {
        if (!m_run.saved)
            dropPartialPictures();
        return false;
    }
    return true;
}

// Warnings of a run in the windows go to the task's error text, which the progress
// window shows in one box when the run ends and which tells that the run failed;
// questions and information are asked and shown as they come.
class WarningsToTask : public UserPrompt {
public:
    WarningsToTask(UserPrompt &inner, CPgTaskProgress &progress) : m_inner(inner), m_progress(progress) {}
    void warn(const std::string &text) override { m_progress.AddError(text + "\n"); }
    void inform(const std::string &text) override { m_inner.inform(text); }
    Answer ask(const std::string &question) override { return m_inner.ask(question); }

private:
    UserPrompt &m_inner;
    CPgTaskProgress &m_progress;
};

// The zoom the generation ends up using as its highest.
int usedHighestZoom(const GeoBounds &area, const CVelmTileProvider &provider, int highest)
{
    if (highest == 0)
        highest = provider.GetMaxZoom();
    return std::min(highest, MaxZoomForRange(ChooseZoomForArea(area)));
}

struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

PictureSize pictureSizeAt(const GeoBounds &area, int zoom)
{
    return {std::int64_t(LonToPixelX(area.east, zoom)) - LonToPixelX(area.west, zoom),
            std::int64_t(LatToPixelY(area.south, zoom)) - LatToPixelY(area.north, zoom)};
}

constexpr std::int64_t kBytesPerPixel = 4;

// The highest zoom's picture is held whole while it is stitched and cut, the lowest
// zoom's (a quarter of it or less) beside it.
std::int64_t pictureBytes(const PictureSize &size)
{
    return size.width * size.height * kBytesPerPixel * 5 / 4;
}

} // namespace

std::string GeoVersionRefusal(const GeoBounds &area, const CVelmTileProvider &provider, int highestZoom)
{
    const bool finite = std::isfinite(area.south) && std::isfinite(area.north) && std::isfinite(area.west) &&
                        std::isfinite(area.east);
    if (area.empty || !finite || area.west < -180 || area.east > 180 || area.south < -85 || area.north > 85)
        return "The area must lie within longitudes -180 to 180 and latitudes -85 to 85";
    if (!(area.east > area.west))
        return "The area has no width: drag its east edge away from its west edge";
    if (!(area.north > area.south))
        return "The area has no height: drag its south edge away from its north edge";
    const int highest = usedHighestZoom(area, provider, highestZoom);
    const PictureSize size = pictureSizeAt(area, highest);
    if (size.width < 1 || size.height < 1)
        return "The area is less than a pixel " + std::string(size.width < 1 ? "wide" : "high") + " at zoom " +
               std::to_string(highest) + ": make it larger";
    const std::int64_t budget = decodedPictureBudget();
    const auto fits = [&](const PictureSize &p) {
        return p.width <= kLargestGeoPictureEdge && p.height <= kLargestGeoPictureEdge && pictureBytes(p) <= budget;
    };
    if (fits(size))
        return {};
    int lower = highest - 1;
    while (lower > 0 && !fits(pictureSizeAt(area, lower)))
        --lower;
    std::string why;
    if (size.width > kLargestGeoPictureEdge || size.height > kLargestGeoPictureEdge)
        why = "; a picture can be at most " + std::to_string(kLargestGeoPictureEdge) + " pixels on a side";
    else
        why = " and need " + std::to_string(pictureBytes(size) >> 20) + " MB of memory, more than this computer can give (" +
              std::to_string(budget >> 20) + " MB)";
    return "At zoom " + std::to_string(highest) + " the picture would be " + std::to_string(size.width) + " x " +
           std::to_string(size.height) + " pixels" + why + ". Choose " +
           (lower > 0 ? "zoom " + std::to_string(lower) + " or lower" : "a smaller area") + ".";
}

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
    info.name = nameWithProvider(source.info().name, initial ? initial->GetDisplayName() : std::string("OpenPisteMap"));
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
    info.name = nameWithProvider(info.name, next.GetDisplayName());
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
                        CPgTaskProgress *task, UserPrompt &prompt, GeoVersionRun *runOut,
                        MissingTiles missingTiles)
{
    GeoVersionRun run;
    GeoVersionMaker maker(doc, documentPath, provider, area, keepFiles, task, prompt, run);
    maker.setMissingTiles(missingTiles);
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
    WarningsToTask toTask(m_prompt, progress);
    UserPrompt &prompt = m_warningsToTask ? static_cast<UserPrompt &>(toTask) : m_prompt;
    m_succeeded = GenerateGeoVersion(workDocument(), m_documentPath, m_provider, m_area, m_lowest, m_highest, m_keepFiles,
                                     &progress, prompt, &m_run, m_missingTiles);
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
    setMissingTiles(MissingTiles::Ask);
    setWarningsToTask(true);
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

void VelmGenerateGeoTaskAndOpenDoc::OnFinish(CPgTaskProgress &, bool, const std::string &)
{
    // Only a run that saved the new map changed anything; otherwise the map stays as
    // it was, in design mode, ready to be made again, and the progress window shows
    // why.
    if (!lastRun().saved)
        return;
    if (m_work)
        m_doc.TakeContentsFrom(*m_work);
    if (m_modeCheck)
        m_modeCheck();
    m_doc.UpdateAllViews(m_designView, UpdateOpenedFromServer);
}

} // namespace velm
