/*
 * Cuts a picture into a pyramid of JPEG tiles and writes them into a zip archive, optionally also
 * as loose files with one HTML index page per level. Each tile at level n covers a square of
 * kPyramidTileEdge << n source pixels, reduced to at most kPyramidTileEdge, and the levels stop
 * after the first one with fewer than kPyramidMinLevelTiles made tiles. GenerateTiles checks the
 * document and its paths, then gives generateTilePyramid a decoded picture or one that another
 * thread decodes row by row. A PictureRowGate lets TileWorkers wait for the rows each tile needs.
 * Tiles are rendered on worker threads, added in plan order to a ".partial" archive, and that
 * archive takes the final name only when complete.
 */
#include "tiles/TilePyramid.h"

#include "model/VelmDoc.h"
#include "model/VelmPicture.h"
#include "model/ZipArchive.h"
#include "platform/JpegRowReader.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "tiles/TileFetch.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace velm {

std::string defaultTileArchivePath(const std::string &picturePath)
{
    // A picture "/m/p.jpg" gets "/m/p.jpg.tiles".
    return picturePath + ".tiles";
}

std::string tileWorkFolder(const std::string &archivePath)
{
    // Built from the archive path, so "/m/p.jpg.tiles" uses the folder "/m/p.jpg.tiles files".
    return archivePath + " files";
}

std::string unfinishedTileArchivePath(const std::string &archivePath)
{
    return archivePath + ".partial";
}

std::string pyramidTileName(long level, long column, long row)
{
    char name[80];
    // Level, column, row: level 2, column 3, row 0 gives "2_3_0.jpg", a name isWorkFolderName
    // matches.
    std::snprintf(name, sizeof name, "%ld_%ld_%ld.jpg", level, column, row);
    return name;
}

std::string tileIndexPageName(long level)
{
    char name[48];
    std::snprintf(name, sizeof name, "tiles_%ld.html", level);
    return name;
}

namespace {

// Source square edge of a tile at `level`, or 0 once it no longer fits an int
// (no picture is that large, so the levels have ended long before).
std::int64_t sourceEdge(int level)
{
    // The 64-bit shift keeps level 22 exact; the 0 returned past it ends the level loops of
    // planTilePyramid and pyramidProgressTotal.
    return level < 23 ? std::int64_t(kPyramidTileEdge) << level : 0;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    // Rounds up for positive values: ceilDiv(1000, 256) = 4.
    return (a + b - 1) / b;
}

PyramidLevel planLevel(int width, int height, int level)
{
    PyramidLevel result;
    result.level = level;
    const std::int64_t s = sourceEdge(level);
    // The level's reduced picture: floor(W × 256 / s), i.e. W >> level.
    const std::int64_t wl = std::int64_t(width) >> level;
    const std::int64_t hl = std::int64_t(height) >> level;
    int r = 0;
    // Rows and columns advance by the source step, so tiles are pushed row by row, left to right;
    // tileIndexPageText relies on that order.
    for (std::int64_t y = 0; y < height; y += s, ++r) {
        int c = 0;
        for (std::int64_t x = 0; x < width; x += s, ++c) {
            PyramidTile t;
            t.level = level;
            t.column = c;
            t.row = r;
            // The output size comes from the reduced picture and the source size from the full
            // one. Width 1000 at level 0: columns start at 0, 256, 512 and 768, and the last is
            // 232 wide in both. At level 2 a single column maps 1000 source pixels to 250. Width
            // 513 at level 1 makes a column 1 with output width 256 − 256 = 0.
            t.size = QSize(int(std::min<std::int64_t>(kPyramidTileEdge, wl - std::int64_t(kPyramidTileEdge) * c)),
                           int(std::min<std::int64_t>(kPyramidTileEdge, hl - std::int64_t(kPyramidTileEdge) * r)));
            t.source = QRect(int(x), int(y), int(std::min<std::int64_t>(s, width - x)),
                             int(std::min<std::int64_t>(s, height - y)));
            if (!t.skipped())
                ++result.made;
            result.tiles.push_back(t);
        }
    }
    result.rows = r;
    return result;
}

} // namespace

std::vector<PyramidLevel> planTilePyramid(int width, int height)
{
    std::vector<PyramidLevel> levels;
    if (width <= 0 || height <= 0)
        return levels;
    // The level that falls below kPyramidMinLevelTiles is kept, then the loop ends; an empty or
    // negative size gives no levels.
    for (int level = 0; sourceEdge(level) > 0; ++level) {
        levels.push_back(planLevel(width, height, level));
        if (levels.back().made < kPyramidMinLevelTiles)
            break;
    }
    return levels;
}

std::int64_t pyramidProgressTotal(int width, int height)
{
    std::int64_t total = 0;
    if (width <= 0 || height <= 0)
        return total;
    for (int level = 0; sourceEdge(level) > 0; ++level) {
        const std::int64_t s = sourceEdge(level);
        // Counts every tile position, skipped or not, because the progress loop in
        // generateTilePyramid advances for each planned tile before testing skipped().
        const std::int64_t count = ceilDiv(width, s) * ceilDiv(height, s);
        total += count;
        if (count < kPyramidMinLevelTiles)
            break;
    }
    return total;
}

std::string tileIndexPageHead(const std::string &title)
{
    std::string page =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns='http://www.w3.org/1999/xhtml'>\n"
        "<head>\n"
        "    <meta http-equiv='Content-Type' content='text/html; CHARSET=UTF-8'/>\n";
    page += "    <title>" + title + "</title>\n";
    // Zero borders, spacing and padding make the tile images meet without gaps.
    page += "    <style type='text/css'>\n"
            "        table    { border:0px; border-spacing:0px 0px; margin:0px; padding:0px; }\n"
            "        td       { border:0px; margin:0px; padding:0px;}\n"
            "        img      { border:0px; margin:0px; padding:0px;}\n"
            "    </style>\n"
            "</head>\n"
            "<body><table>\n";
    return page;
}

std::string tileIndexPageText(const PyramidLevel &level, const std::string &archiveFileName)
{
    std::string page = tileIndexPageHead(archiveFileName + " Tiles");
    // One iterator is shared across rows: each row takes the tiles that carry its row number,
    // which works because planLevel stores them row by row.
    auto tile = level.tiles.begin();
    for (int r = 0; r < level.rows; ++r) {
        page += "<tr>";
        for (; tile != level.tiles.end() && tile->row == r; ++tile)
            if (!tile->skipped())
                page += "<td><img src='" + pyramidTileName(tile->level, tile->column, tile->row) + "'></td>";
        page += "</tr>\n";
    }
    page += "</table></body></html>\n";
    return page;
}

std::string withCrLf(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char ch : text) {
        // Each LF becomes CR LF.
        if (ch == '\n')
            out += '\r';
        out += ch;
    }
    return out;
}

namespace {

// Formats whose pixels the smooth scaler reads as they are; any other is converted
// band by band.
bool scalesDirectly(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

// A view of part of `picture` without copying its pixels (direct formats only).
QImage viewOf(const QImage &picture, const QRect &rect)
{
    // Both direct formats have 4 bytes per pixel, hence x × 4. The view shares the picture's
    // memory, so it must not outlive picture; constScanLine keeps the picture from detaching.
    const uchar *first = picture.constScanLine(rect.y()) + std::size_t(rect.x()) * 4;
    return QImage(first, rect.width(), rect.height(), picture.bytesPerLine(), picture.format());
}

void copyRows(const QImage &from, QImage &to, int firstRow)
{
    // RGB32 rows at 4 bytes per pixel; to must be as wide as from and have room for firstRow +
    // from.height() rows.
    const std::size_t bytes = std::size_t(from.width()) * 4;
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(to.scanLine(firstRow + y), from.constScanLine(y), bytes);
}

} // namespace

QImage renderPyramidTile(const QImage &picture, const PyramidTile &tile)
{
    // Returns a null image for a skipped tile, a null picture or a source rectangle that leaves
    // the picture; callers treat null as a failed tile.
    if (tile.skipped() || picture.isNull() || !picture.rect().contains(tile.source))
        return {};
    const QRect &src = tile.source;
    const QSize &size = tile.size;
    // At level 0 the source size and the output size are always equal.
    if (src.size() == size) // full resolution: the pixels as they are
        return picture.copy(src).convertToFormat(QImage::Format_RGB32);
    if (scalesDirectly(picture.format()))
        return viewOf(picture, src)
            .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);

    // Other formats would be converted whole by the scaler; a band of source rows at
    // a time keeps that copy small.
    QImage out(size, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    // Keeps alpha only when the picture has it.
    const QImage::Format work =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    // About 8 MiB of 32-bit source rows per band: a source 4096 wide gives 8388608 / 16384 = 512
    // rows, and with 4096 source rows reduced to 256 the band is 512 × 256 / 4096 = 32 output
    // rows.
    const int bandSourceRows = std::max(1, int((std::size_t(8) << 20) / (std::size_t(src.width()) * 4)));
    const int bandRows = std::max(1, int(std::int64_t(bandSourceRows) * size.height() / src.height()));
    for (int d0 = 0; d0 < size.height(); d0 += bandRows) {
        const int d1 = std::min(size.height(), d0 + bandRows);
        // Band edges map proportionally from output rows to source rows; the last band runs to the
        // end of the source so rounding loses no rows.
        const int s0 = int(std::int64_t(d0) * src.height() / size.height());
        const int s1 = d1 == size.height() ? src.height() : int(std::int64_t(d1) * src.height() / size.height());
        const QImage band = picture.copy(QRect(src.x(), src.y() + s0, src.width(), s1 - s0))
                                .convertToFormat(work)
                                .scaled(size.width(), d1 - d0, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB32);
        // A failed conversion or scale gives a null or wrongly sized band, and that fails the
        // whole tile.
        if (band.size() != QSize(size.width(), d1 - d0))
            return {};
        copyRows(band, out, d0);
    }
    return out;
}

QByteArray encodePyramidTile(const QImage &tile)
{
    if (tile.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // An empty array means encoding failed; TileWorkers counts that as a failed tile.
    writer.setQuality(kPyramidJpegQuality);
    if (!writer.write(tile))
        return {};
    return bytes;
}

void PictureRowGate::publish(int rows)
{
    {
        std::lock_guard lock(m_mutex);
        // Stores the count as given, and waiters compare against this latest value; notifying
        // after unlocking spares woken threads a wait for the mutex.
        m_rows = rows;
    }
    m_changed.notify_all();
}

void PictureRowGate::fail()
{
    {
        std::lock_guard lock(m_mutex);
        m_failed = true;
    }
    m_changed.notify_all();
}

bool PictureRowGate::waitFor(int rows) const
{
    std::unique_lock lock(m_mutex);
    // Wakes on publish or fail; after a failure it still returns true if enough rows had already
    // arrived.
    m_changed.wait(lock, [&] { return m_rows >= rows || m_failed; });
    return m_rows >= rows;
}

bool PictureRowGate::failed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

namespace {

// Renders the tiles on a few worker threads, ahead of the archive but never more
// than a window of tiles ahead, and hands them out in order. With a folder, each
// tile is saved there as its loose file; without, it is encoded in memory.
class TileWorkers {
public:
    TileWorkers(const QImage &picture, std::vector<const PyramidTile *> tiles, QString folder,
                const PictureRowGate *gate)
        : m_picture(picture), m_tiles(std::move(tiles)), m_folder(std::move(folder)), m_gate(gate),
          m_results(m_tiles.size())
    {
        // hardware_concurrency may report 0, hence the floor of 1; the thread count is also capped
        // at 16 and at the number of tiles.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned threads = std::min<unsigned>({cores, 16u, unsigned(std::max<std::size_t>(1, m_tiles.size()))});
        // Workers may start at most three tiles per thread past the last tile taken: with 4
        // threads, tiles 0..11 start before take(0), and tile 12 waits for it.
        m_window = std::size_t(threads) * 3;
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~TileWorkers() { stop(); }

    // Waits for tile `index` (taken in order). False when it could not be drawn,
    // encoded or saved; otherwise `jpeg` holds its bytes when there is no folder.
    bool take(std::size_t index, QByteArray &jpeg)
    {
        std::unique_lock lock(m_mutex);
        // Callers take indices in order 0, 1, 2 and so on; m_taken moves the window and wakes
        // workers waiting for room.
        m_ready.wait(lock, [&] { return m_results[index].done; });
        Result &r = m_results[index];
        // The bytes move out, so a taken tile's memory does not stay in its slot.
        jpeg = std::move(r.jpeg);
        r.jpeg = QByteArray();
        m_taken = index + 1;
        m_space.notify_all();
        return r.ok;
    }

    // After stop: the tiles from `index` on that a worker saved although they were
    // never taken (the run stopped before them).
    std::vector<std::size_t> savedFrom(std::size_t index) const
    {
        std::vector<std::size_t> saved;
        // Reads without the lock; it is meant for use after stop, when every worker has joined.
        for (std::size_t i = index; i < m_results.size(); ++i)
            if (m_results[i].done && m_results[i].ok)
                saved.push_back(i);
        return saved;
    }

    // Ends the workers; tiles not taken are dropped.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        // This wakes the waiters on m_space so they can exit; a worker inside the gate's waitFor
        // returns only when the gate gets its rows or fails, so the join waits for that.
        m_space.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    struct Result {
        bool done = false;
        bool ok = false;
        QByteArray jpeg;
    };

    void work()
    {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(m_mutex);
                m_space.wait(lock, [&] {
                    // Also wakes when every tile has been started, so surplus threads end.
                    return m_stopping || m_next >= m_tiles.size() || m_next < m_taken + m_window;
                });
                if (m_stopping || m_next >= m_tiles.size())
                    return;
                index = m_next++;
            }
            const PyramidTile &t = *m_tiles[index];
            // Without a gate the picture is whole; with one, the tile waits until its last source
            // row is decoded, and a failed decode gives a null tile and a failed result.
            const bool rowsThere = !m_gate || m_gate->waitFor(t.source.y() + t.source.height());
            const QImage tile = rowsThere ? renderPyramidTile(m_picture, t) : QImage();
            QByteArray jpeg;
            bool ok;
            if (m_folder.isEmpty()) {
                jpeg = encodePyramidTile(tile);
                ok = !jpeg.isEmpty();
            } else {
                // With a folder the tile becomes a loose file and no bytes are kept.
                ok = !tile.isNull() &&
                     SaveImage(m_folder + '/' + QString::fromStdString(pyramidTileName(t.level, t.column, t.row)),
                               tile);
            }
            {
                std::lock_guard lock(m_mutex);
                m_results[index].jpeg = std::move(jpeg);
                m_results[index].ok = ok;
                m_results[index].done = true;
            }
            m_ready.notify_all();
        }
    }

    // The picture is held by reference and must outlive the workers; in a streamed run its rows
    // keep filling while workers read rows already published.
    const QImage &m_picture;
    std::vector<const PyramidTile *> m_tiles;
    QString m_folder;
    const PictureRowGate *m_gate;
    // One slot per tile, sized up front so indices stay valid; slots are read and written under
    // m_mutex.
    std::vector<Result> m_results;
    std::size_t m_window = 1;
    std::mutex m_mutex;
    std::condition_variable m_ready; // a result is done
    std::condition_variable m_space; // the window moved, or stop
    std::size_t m_next = 0;          // next tile to start
    std::size_t m_taken = 0;         // tiles handed out
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

bool writeWholeFile(const QString &path, const char *data, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write and an error on close both count as failure.
    const bool written = file.write(data, size) == size;
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

std::string levelText(int level)
{
    char text[64];
    std::snprintf(text, sizeof text, "Generating level %ld tiles ...", long(level));
    return text;
}

} // namespace

bool generateTilePyramid(const QImage &picture, const std::string &archivePath, bool keepFiles,
                         CPgTaskProgress *progress, UserPrompt &prompt, TilePyramidRun &run,
                         const PictureRowGate *gate)
{
    // The run record is reset first, so a caller sees only this call's results, even after an
    // early return.
    run = TilePyramidRun{};
    const std::string unfinished = unfinishedTileArchivePath(archivePath);
    ZipWriter zip;
    // All tiles go into the .partial archive; the final name is taken only at the end.
    if (zip.create(unfinished) != ZipResult::Ok) {
        prompt.warn("Failed to open archive");
        return false;
    }
    const QString folder = QString::fromStdString(tileWorkFolder(archivePath));
    // Not reported here: without the folder the first tile fails to save.
    const bool haveFolder = QDir().mkpath(folder);

    const int width = picture.width();
    const int height = picture.height();
    const std::vector<PyramidLevel> levels = planTilePyramid(width, height);
    // At least 1, so the percentage below never divides by zero.
    const std::int64_t total = std::max<std::int64_t>(1, pyramidProgressTotal(width, height));
    std::vector<const PyramidTile *> work;
    // These are pointers into levels, which does not change afterwards, so they stay valid for the
    // workers; their order is the same one in which the loop below takes tiles.
    for (const PyramidLevel &level : levels)
        for (const PyramidTile &tile : level.tiles)
            if (!tile.skipped())
                work.push_back(&tile);
    const std::string archiveName = QFileInfo(QString::fromStdString(archivePath)).fileName().toStdString();

    bool stopped = false;
    {
        // Kept tiles are written as files by the workers and added from there; the
        // others go from memory straight into the archive, as a loose file would be
        // deleted right after.
        TileWorkers workers(picture, work, keepFiles ? folder : QString(), gate);
        std::size_t next = 0;
        std::int64_t handled = 0;
        for (const PyramidLevel &level : levels) {
            const std::string text = levelText(level.level);
            if (progress)
                progress->SetProgress(text, -1);
            for (const PyramidTile &tile : level.tiles) {
                // A false return from SetProgress cancels the run; with 50 of 200 handled, it
                // shows 25 %.
                if (progress && !progress->SetProgress(text, int(handled * 100 / total))) {
                    run.cancelled = true;
                    stopped = true;
                    break;
                }
                ++handled;
                if (tile.skipped())
                    continue;
                const std::string name = pyramidTileName(tile.level, tile.column, tile.row);
                QByteArray jpeg;
                // next counts only tiles that are not skipped, matching the worker indices; ok
                // also needs the folder, even when no file is kept.
                bool ok = workers.take(next++, jpeg) && haveFolder;
                if (ok && keepFiles)
                    ok = zip.addFile(name, (folder + '/' + QString::fromStdString(name)).toStdString()) ==
                         ZipResult::Ok;
                else if (ok)
                    ok = zip.add(name, jpeg.constData(), std::size_t(jpeg.size())) == ZipResult::Ok;
                if (!ok) {
                    // When the gate has failed, makeAndRecord reports the decode failure instead.
                    if (!gate || !gate->failed())
                        prompt.warn("Failure adding to archive " + name);
                    stopped = true;
                    break;
                }
                ++run.tilesMade;
            }
            if (stopped)
                break;
            // Written only when the whole level succeeded.
            if (keepFiles) {
                const std::string page = withCrLf(tileIndexPageText(level, archiveName));
                writeWholeFile(folder + '/' + QString::fromStdString(tileIndexPageName(level.level)), page.data(),
                               qint64(page.size()));
            }
            ++run.levelsDone;
        }
        // Stops before savedFrom is read, so no worker is still adding results.
        workers.stop();
        // Loose tiles that workers saved ahead of a stopped run are not in the
        // archive: they go, so that the folder holds what the archive holds.
        if (stopped && keepFiles)
            for (std::size_t i : workers.savedFrom(next)) {
                const PyramidTile &t = *work[i];
                QFile::remove(folder + '/' + QString::fromStdString(pyramidTileName(t.level, t.column, t.row)));
            }
    }

    bool complete = !stopped;
    // The archive is closed even after a stop, so a stopped run leaves a closed partial archive
    // named in run.leftArchive.
    if (zip.close() != ZipResult::Ok) {
        prompt.warn("Failed to close archive");
        complete = false;
    } else if (complete) {
        // Only a whole pyramid takes the archive's own name (replacing an older one).
        std::error_code ec;
        // rename replaces an existing archive of that name; with an error code it reports failure
        // instead of throwing.
        std::filesystem::rename(unfinished, archivePath, ec);
        if (ec) {
            prompt.warn("Failed to close archive");
            complete = false;
            run.leftArchive = unfinished;
        }
    } else {
        run.leftArchive = unfinished;
    }
    if (complete) {
        run.archivePath = archivePath;
        run.archiveBytes = QFileInfo(QString::fromStdString(archivePath)).size();
    }
    if (!keepFiles)
        QDir().rmdir(folder);
    return complete;
}

namespace {

// Where a path leads on the file system: its canonical path when it exists (links
// followed, "." and ".." gone), else its folder's canonical path and its name; and
// for an existing file the device and inode, which name it whatever its spelling.
struct FileIdentity {
    QString path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileIdentity identify(const QString &path)
{
    FileIdentity id;
    const QFileInfo info(path);
    // canonicalFilePath is empty for a path that does not exist, so the folder's canonical path
    // plus the name is used instead, or the cleaned absolute path when the folder does not exist
    // either.
    id.path = info.canonicalFilePath();
    if (id.path.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        id.path = folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + '/' + info.fileName();
    }
    struct stat st {};
    // stat follows links, so a link and its target get the same device and inode.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

bool sameFile(const FileIdentity &a, const FileIdentity &b)
{
    // Either equal paths or one file reached by two spellings, such as a hard link.
    return a.path == b.path || (a.exists && b.exists && a.device == b.device && a.inode == b.inode);
}

// A name that a run with kept files writes into the work folder.
bool isWorkFolderName(const QString &name)
{
    // Matches "2_3_0.jpg" and "tiles_0.html" but not "p.jpg".
    static const QRegularExpression pattern(QStringLiteral("^(\\d+_\\d+_\\d+\\.jpg|tiles_\\d+\\.html)$"));
    return pattern.match(name).hasMatch();
}

std::vector<std::string> mapOwnFiles(const CVelmDoc &doc)
{
    std::vector<std::string> files;
    const auto add = [&files](const std::string &path) {
        if (!path.empty())
            files.push_back(path);
    };
    add(doc.documentPath());
    add(doc.picturePath());
    if (!doc.picturePath().empty()) {
        const QFileInfo picture(QString::fromStdString(doc.picturePath()));
        const QString base = picture.path() + '/' + picture.completeBaseName();
        // For "/m/p.jpg" these are "/m/p.1.jpg" up to "/m/p.16.jpg".
        for (int n = 1; n <= 16; ++n)
            add((base + '.' + QString::number(n) + ".jpg").toStdString());
    }
    add(doc.thumbnailPath());
    // The packed data and grid paths count only when the document has a path.
    if (!doc.documentPath().empty()) {
        add(doc.packedDataPath());
        add(doc.gridFilePath());
    }
    for (const std::string &track : doc.trackFiles())
        add(track);
    return files;
}

} // namespace

std::string tileOutputOverwrites(const CVelmDoc &doc, const std::string &archivePath, bool keepFiles)
{
    const QString archive = QString::fromStdString(archivePath);
    // These are both names this run can write: the final archive and its .partial.
    const FileIdentity written[] = {identify(archive),
                                    identify(QString::fromStdString(unfinishedTileArchivePath(archivePath)))};
    const QString folder = QString::fromStdString(tileWorkFolder(archivePath));
    for (const std::string &own : mapOwnFiles(doc)) {
        const QString ownPath = QString::fromStdString(own);
        const FileIdentity id = identify(ownPath);
        for (const FileIdentity &w : written)
            if (sameFile(w, id))
                return own;
        const QString name = QFileInfo(ownPath).fileName();
        // The work folder is written only with kept files, and only under tile and index page
        // names, so only own files with such names can be hit there.
        if (keepFiles && isWorkFolderName(name) && sameFile(identify(folder + '/' + name), id))
            return own;
    }
    // Empty means no clash; otherwise the first own file hit is returned.
    return {};
}

namespace {

std::string cannotLoad(const QString &file, const std::string &reason)
{
    return "Cannot load '" + file.toStdString() + "' - " + reason;
}

// Records the picture, makes the pyramid and, when it is complete, records the
// archive. With a reader, the picture is decoded from `file` while the tiles are
// made.
bool makeAndRecord(MapInfo &info, const QImage &picture, int orientation, JpegRowReader *reader,
                   const QString &file, const std::string &path, bool keepFiles, CPgTaskProgress *progress,
                   UserPrompt &prompt, TilePyramidRun *runOut)
{
    // A zero-sized picture, such as a failed decode with no error text, is refused here.
    if (picture.width() == 0 || picture.height() == 0) {
        prompt.warn("Failed to load image");
        return false;
    }
    // The size and orientation are recorded even when the pyramid later fails.
    info.width = picture.width();
    info.height = picture.height();
    info.orientation = orientation;

    TilePyramidRun run;
    bool complete;
    if (reader) {
        PictureRowGate gate;
        std::atomic<bool> stop{false};
        bool decodeFailed = false; // on its own, not stopped by the end of the run
        std::thread decoder([&] {
            // The reader fills the picture's memory and publishes each decoded row count through
            // the gate.
            if (!reader->readInto(picture, [&gate](int rows) { gate.publish(rows); }, stop)) {
                // A failure after stop was set comes from the run ending rather than from the
                // file, so only an earlier failure counts.
                decodeFailed = !stop;
                gate.fail();
            }
        });
        complete = generateTilePyramid(picture, path, keepFiles, progress, prompt, run, &gate);
        // Set after the run so the decoder can quit early; the join comes before decodeFailed is
        // read.
        stop = true;
        decoder.join();
        // Reported only when the decode failure cost the run and the user did not cancel, because
        // generateTilePyramid stays silent when the gate failed.
        if (decodeFailed && !complete && !run.cancelled)
            prompt.warn(reader->endedEarly() ? cannotLoad(file, kPictureEndsEarly) : "Failed to load image");
    } else {
        complete = generateTilePyramid(picture, path, keepFiles, progress, prompt, run);
    }
    if (complete) {
        // Clamped to INT_MAX: a 3 GB archive records 2147483647.
        info.tilesSize = int(std::min<std::int64_t>(run.archiveBytes, INT_MAX));
        info.tileSize = kPyramidTileEdge;
    }
    if (runOut)
        *runOut = run;
    return complete;
}

} // namespace

bool GenerateTiles(CVelmDoc &doc, const std::string &archivePath, bool keepFiles, CPgTaskProgress *progress,
                   UserPrompt &prompt, TilePyramidRun *runOut)
{
    // Defaults to a path next to the picture, e.g. "/m/p.jpg.tiles".
    const std::string path = archivePath.empty() ? defaultTileArchivePath(doc.picturePath()) : archivePath;
    if (!doc.hasPicture()) {
        prompt.warn("Image is not loaded");
        return false;
    }
    // Checked before anything is written, so a clash leaves every file untouched.
    if (const std::string own = tileOutputOverwrites(doc, path, keepFiles); !own.empty()) {
        prompt.warn("The tiles would overwrite the map's own file '" + own + "'");
        return false;
    }
    const QString file = QString::fromStdString(doc.picturePath());
    // An already decoded picture is used as it is, without a reader.
    if (const VelmPicture *picture = doc.picture())
        return makeAndRecord(doc.info(), picture->image(), picture->orientation(), nullptr, file, path, keepFiles,
                             progress, prompt, runOut);

    // Not decoded yet: from the picture file, as stored (no EXIF turn).
    const int orientation = readExifOrientation(file);
    JpegRowReader reader;
    if (reader.open(file)) {
        // The size from the header is checked against the decode budget before the full picture is
        // allocated.
        if (const std::string refusal = pictureSizeRefusal(reader.size(), decodedPictureBudget()); !refusal.empty()) {
            prompt.warn(cannotLoad(file, refusal));
            return false;
        }
        // Allocated whole before decoding starts; the tiles read it while the decoder fills it.
        const QImage picture = reader.allocatePicture();
        if (picture.isNull()) {
            prompt.warn("Failed to load image");
            return false;
        }
        return makeAndRecord(doc.info(), picture, orientation, &reader, file, path, keepFiles, progress, prompt,
                             runOut);
    }
    // Anything else is decoded whole first (a JPEG that ends within its header is
    // refused there too).
    std::string error;
    const QImage picture = decodePictureFile(file, error);
    // A null picture with no error text goes on and is refused in makeAndRecord with "Failed to
    // load image".
    if (picture.isNull() && !error.empty()) {
        prompt.warn(cannotLoad(file, error));
        return false;
    }
    return makeAndRecord(doc.info(), picture, orientation, nullptr, file, path, keepFiles, progress, prompt, runOut);
}

} // namespace velm
