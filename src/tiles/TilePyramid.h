#pragma once
// The tile pyramid of a map's picture: 256-pixel JPEG tiles of the picture at full
// resolution and at successive halvings, packed level by level into a ".tiles" zip
// archive, optionally kept as loose files with one HTML index page per level.
//
// A run that does not finish (a tile that cannot be saved or added, a cancel, an
// archive that cannot be closed) never leaves its archive under the archive's own
// name: the tiles made so far are closed into a valid archive under the unfinished
// name (archive + ".partial"), and whatever was at the archive's name stays as it
// was. So "the archive exists" always means "a complete pyramid exists".

#include <QImage>
#include <QRect>
#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velm {

class CVelmDoc;
class CPgTaskProgress;
class UserPrompt;

inline constexpr int kPyramidTileEdge = 256;
inline constexpr int kPyramidJpegQuality = 90;
// A level with fewer tiles than this is the last one.
inline constexpr int kPyramidMinLevelTiles = 9;

// picture path + ".tiles"
std::string defaultTileArchivePath(const std::string &picturePath);
// archive path + " files": where loose tiles and index pages go.
std::string tileWorkFolder(const std::string &archivePath);
// archive path + ".partial": where an unfinished run leaves the tiles it made.
std::string unfinishedTileArchivePath(const std::string &archivePath);
// "level_column_row.jpg"
std::string pyramidTileName(long level, long column, long row);
// "tiles_level.html"
std::string tileIndexPageName(long level);

// One tile position of a level. A position whose reduced size is empty on either
// side (the picture's last pixel column or row rounded away) is skipped: it makes
// no file and no page cell, though it counts for the progress.
struct PyramidTile {
    int level = 0;
    int column = 0;
    int row = 0;
    QRect source; // picture pixels
    QSize size;   // tile pixels
    bool skipped() const { return size.width() <= 0 || size.height() <= 0; }
};

struct PyramidLevel {
    int level = 0;
    int rows = 0;
    int made = 0;                    // tiles that are not skipped
    std::vector<PyramidTile> tiles;  // row by row, left to right, skipped ones included
};

// Every level that a complete run makes, in generation order: levels go on while
// the previous one made at least kPyramidMinLevelTiles tiles.
std::vector<PyramidLevel> planTilePyramid(int width, int height);
// The total of the progress: ceil(W/s) × ceil(H/s) summed over the levels until
// the first one below kPyramidMinLevelTiles.
std::int64_t pyramidProgressTotal(int width, int height);

// The start of an index page up to and including "<body><table>\n", with `title` as
// the text of its title element; "\n" line ends.
std::string tileIndexPageHead(const std::string &title);
// The index page of one level, with "\n" line ends (written out as CR LF):
// header titled after the archive's file name, one table row per tile row.
std::string tileIndexPageText(const PyramidLevel &level, const std::string &archiveFileName);
// "\n" → "\r\n"
std::string withCrLf(const std::string &text);

// Draws one tile from the picture, scaled with area averaging, without copying more
// of the picture than a band of the tile's source.
QImage renderPyramidTile(const QImage &picture, const PyramidTile &tile);
// The tile as a JPEG file image at kPyramidJpegQuality; empty on failure.
QByteArray encodePyramidTile(const QImage &tile);

// The rows of a picture that is still being decoded: a tile is drawn only once the
// rows it needs are there.
class PictureRowGate {
public:
    // `rows` rows from the top are complete.
    void publish(int rows);
    // No more rows will come.
    void fail();
    // Waits until `rows` rows are complete; false when they never will be.
    bool waitFor(int rows) const;
    // No more rows will come: the picture could not be decoded to its end.
    bool failed() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_rows = 0;
    bool m_failed = false;
};

struct TilePyramidRun {
    std::string archivePath;  // where the complete archive is (success only)
    std::string leftArchive;  // unfinished run: where its tiles are, when they could be closed
    int tilesMade = 0;        // tiles in the archive
    int levelsDone = 0;       // levels whose tiles are all in the archive
    bool cancelled = false;
    std::int64_t archiveBytes = 0;
};

// Makes the pyramid of `picture` into `archivePath`. Messages go to `prompt`;
// progress and cancel through `progress` (may be null). With a gate, the picture is
// still being decoded and each tile waits for its rows; when the decode fails, the
// run stops without a message of its own (the decoder's owner tells why). True only
// when every tile is in the archive and the archive is in place under its own name.
bool generateTilePyramid(const QImage &picture, const std::string &archivePath, bool keepFiles,
                         CPgTaskProgress *progress, UserPrompt &prompt, TilePyramidRun &run,
                         const PictureRowGate *gate = nullptr);

// The file of the map that a pyramid written to `archivePath` would overwrite, or
// empty when there is none. A run writes the archive, its unfinished name and, with
// kept files, tiles and index pages in the work folder; the map's own files are the
// document, the picture, its reduced copies (P.1.jpg … P.16.jpg, whether they exist
// yet or not), the thumbnail, the packed points, the lookup grid and the track files.
// Paths are compared as the file system resolves them: symbolic links, "." and
// "..", and one file under two names (hard links, a file system that ignores case).
std::string tileOutputOverwrites(const CVelmDoc &doc, const std::string &archivePath, bool keepFiles);

// The document operation: the pyramid of the document's picture. An empty path
// means the default archive name, and an archive that would overwrite one of the
// map's own files is refused before anything is written. A document opened without
// decoding its picture (the command line) has it decoded from its file here, a JPEG
// row by row while the first tiles are already made; a picture too large for this
// computer's memory (see decodedPictureBudget) or whose data ends early is refused.
// Records the picture's width, height and orientation in the map information, and
// on success the archive's size and the tile edge. False (with the message shown)
// when the pyramid is not complete.
bool GenerateTiles(CVelmDoc &doc, const std::string &archivePath, bool keepFiles, CPgTaskProgress *progress,
                   UserPrompt &prompt, TilePyramidRun *run = nullptr);

} // namespace velm
