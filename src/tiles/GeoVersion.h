#pragma once
// Geo versions: maps whose picture is stitched from online map tiles for a rectangle
// of the earth. The picture is a Web Mercator image, so four tie points at its corners
// calibrate it exactly.
//
// For a document D (for example "alps.geomap.velm") and B = D without its last
// extension ("alps.geomap"), a generation writes:
//   B.jpg                 the area at the highest zoom: the document's picture
//   B.1.jpg, B.2.jpg ...  the same area 1, 2 ... zooms lower, down to the lowest zoom
//   B.jpg.tiles           the tile pyramid (level 0 = highest zoom), zip
//   "B files"             the archive's tiles while they are made, and with keep
//                         files on, the loose tiles and one index page per level
//   "B <provider id>"     the download cache of raw tiles "zoom_column_row", and
//                         with keep files on, one index page per zoom
// The source map's own picture (alps.geomap... never alps.jpg) is not touched.

#include "model/GeoTypes.h"
#include "platform/PgTask.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velm {

class CVelmDoc;
class CVelmTileProvider;
class CPgTaskProgress;
class DocumentView;
class MapInfo;
class UserPrompt;

// The tile source a new geo version starts with (OpenPisteMap).
inline constexpr int kInitialGeoTileSource = 13;
// Levels of the archive go on below the lowest zoom until one has this many tiles
// or fewer.
inline constexpr int kGeoLastLevelTiles = 8;

// D without its last extension.
std::string geoVersionBase(const std::string &documentPath);
// B + ".jpg", B + ".n.jpg", B + ".jpg.tiles", "B files", "B <provider id>".
std::string geoPicturePath(const std::string &documentPath);
std::string geoReducedCopyPath(const std::string &documentPath, int zoomsBelow);
std::string geoArchivePath(const std::string &documentPath);
std::string geoWorkFolder(const std::string &documentPath);
std::string geoDownloadFolder(const std::string &documentPath, const CVelmTileProvider &provider);
// "zoom_column_row": the name of a raw tile in the download folder.
std::string geoRawTileName(long zoom, long column, long row);

// Prepares a new, empty document as a geo version of `source`: its path becomes
// `path`, calibration settings and map information come from the source, the tile
// source is OpenPisteMap with 256-pixel tiles, the name is the source's followed by
// " - OpenPisteMap", the local id is the file name of `path` without folder and
// extension, and the tie points are the area's four corners, all at picture (0, 0).
// The new map has no picture, no archive and no server identity of its own yet, so
// the source's picture hash, file sizes and server fields are not carried over.
void InitGeoVersion(CVelmDoc &doc, const CVelmDoc &source, const std::string &path, const GeoBounds &area);

// Replaces the tie points by the four enabled corner points of the picture (size
// from the map information) at the area's corners, and marks the document modified.
void SetCornerPoints(CVelmDoc &doc, const GeoBounds &area);

// A change of the tile source while the area is designed: every occurrence of the
// previous provider's name in the map name becomes the new provider's name.
void RenameForProvider(MapInfo &info, const CVelmTileProvider &previous, const CVelmTileProvider &next);

// The zoom range proposed for an area: the highest is the zoom chosen for the area,
// lowered to the provider's highest; the lowest is the highest lowered while the area
// still needs more than 8 tiles.
struct GeoZooms {
    int lowest = 0;
    int highest = 0;
};
GeoZooms ProposeGeoZooms(const GeoBounds &area, const CVelmTileProvider &provider);

// Reduced copies B.1.jpg ... B.16.jpg are the most a picture is loaded with.
inline constexpr int kMaxReducedCopies = 16;
// The largest picture edge a geo version is made with: what a JPEG file can hold.
inline constexpr int kLargestGeoPictureEdge = 65500;
// Tiles that fail one after the other before the run gives up: the tile host is
// then taken to be down, and waiting for each of thousands more would take hours.
inline constexpr int kGeoMissingTilesInARow = 10;

// Why a geo version of `area` cannot be made with `highestZoom` (0: the provider's
// highest), lowered as the generation lowers it; empty when it can. Refused: an area
// outside longitudes -180 ... 180 or latitudes -85 ... 85, without width or height,
// less than a pixel wide or high, a picture wider or higher than a JPEG can hold, or
// one that needs more memory than this computer can give.
std::string GeoVersionRefusal(const GeoBounds &area, const CVelmTileProvider &provider, int highestZoom);

// What becomes of a run in which some tiles could not be had and show the
// placeholder "No tile for you": not made, made after a Yes to a question, or made
// with a warning.
enum class MissingTiles { Refuse, Ask, Accept };

// What a generation did, for callers that report more than success.
struct GeoVersionRun {
    int highest = 0;            // zooms actually used
    int lowest = 0;
    int width = 0;              // picture size at the highest zoom
    int height = 0;
    std::int64_t total = 0;     // raw tiles planned
    std::int64_t downloaded = 0; // raw tiles taken so far
    int levels = 0;             // archive levels complete
    int archivedTiles = 0;      // tiles in the archive
    int missing = 0;            // tiles drawn as the placeholder
    bool stopped = false;       // a failure, a cancel or refused gaps: nothing was changed
    bool cancelled = false;
    bool saved = false;         // the document was saved
};

// Downloads the tiles of `area`, stitches one picture per zoom from `highest` down to
// `lowest`, cuts the tile pyramid into the archive (levels below the lowest zoom are
// scaled from its picture until a level has 8 tiles or fewer), then updates the
// document (picture, corner points, sizes, hash, server fields, thumbnail) and saves
// it as `documentPath`. A highest zoom of 0 stands for the provider's highest; both
// are lowered to what the area allows. Messages go to `prompt`; progress and cancel
// through `task` (may be null).
//
// The new pictures and archive are written under ".partial" names and take the
// place of the old ones together with the document's save (FileSetSwap), so a map
// made again stays whole whenever the process dies. A stop (a failure, a cancel,
// refused gaps) changes neither the document nor its files: a map in design mode
// stays there and can be made again; the unfinished archive is left as
// "B.jpg.tiles.partial". Reduced copies of an earlier, larger range that this run
// does not make are removed. A tile that cannot be had is drawn as the placeholder,
// logged, and fetched again by the next run; `missingTiles` decides whether such a
// run makes the map.
bool GenerateGeoVersion(CVelmDoc &doc, const std::string &documentPath, const CVelmTileProvider &provider,
                        const GeoBounds &area, int lowestZoom, int highestZoom, bool keepFiles,
                        CPgTaskProgress *task, UserPrompt &prompt, GeoVersionRun *run = nullptr,
                        MissingTiles missingTiles = MissingTiles::Refuse);

// The background task "Generating map...": one GenerateGeoVersion.
class VelmGenerateGeoTask : public CPgTask {
public:
    // The document must outlive the task and is not edited while it runs; messages go
    // to `prompt`, which must be usable from the worker thread.
    VelmGenerateGeoTask(CVelmDoc &doc, const CVelmTileProvider &provider, const GeoBounds &area, int lowestZoom,
                        int highestZoom, std::string documentPath, bool keepFiles, UserPrompt &prompt);

    int Run(CPgTaskProgress &progress) override;

    // Whether the last run made the whole geo version and saved it.
    bool succeeded() const { return m_succeeded; }
    void setMissingTiles(MissingTiles policy) { m_missingTiles = policy; }
    // Warnings become the task's error text instead of going to the prompt.
    void setWarningsToTask(bool toTask) { m_warningsToTask = toTask; }
    const GeoVersionRun &lastRun() const { return m_run; }

protected:
    // The document the generation works on: the task's document unless a derived
    // task gives it a copy to work on.
    virtual CVelmDoc &workDocument() { return m_doc; }

    CVelmDoc &m_doc;

private:
    const CVelmTileProvider &m_provider;
    GeoBounds m_area;
    int m_lowest;
    int m_highest;
    std::string m_documentPath;
    bool m_keepFiles;
    UserPrompt &m_prompt;
    bool m_succeeded = false;
    GeoVersionRun m_run;
    MissingTiles m_missingTiles = MissingTiles::Refuse;
    bool m_warningsToTask = false;
};

// The task started from the geo-design view. The document belongs to the windows,
// which read it while the task runs (a repaint needs no input), so the generation
// works on a copy opened from the document's file, and the document takes over what
// the copy has become when the task ends, on the windows' thread, once the copy was
// made into the map. Then the main window checks its mode again (the map now has its
// tiles) and the document tells its views that a geo version was made, with the
// geo-design view as the sender. Gaps of tiles that could not be had are asked about;
// warnings become the task's error text, which the progress window shows at the end.
class VelmGenerateGeoTaskAndOpenDoc : public VelmGenerateGeoTask {
public:
    // The document must have been saved to `documentPath`; when that file cannot be
    // opened the task works on the document itself.
    VelmGenerateGeoTaskAndOpenDoc(CVelmDoc &doc, const CVelmTileProvider &provider, const GeoBounds &area,
                                  int lowestZoom, int highestZoom, std::string documentPath, bool keepFiles,
                                  UserPrompt &prompt, DocumentView *designView, std::function<void()> modeCheck);
    ~VelmGenerateGeoTaskAndOpenDoc() override;

    void OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &text) override;

protected:
    CVelmDoc &workDocument() override;

private:
    DocumentView *m_designView;
    std::function<void()> m_modeCheck;
    std::unique_ptr<CVelmDoc> m_work;
};

} // namespace velm
