#pragma once
// The map document: picture, tie points, calibration settings and map information,
// the ".velm" file with its side files, and the conversions between picture and
// geographic positions that every view uses.

#include "model/Calibration.h"
#include "model/CalibrationSettings.h"
#include "model/GeoTypes.h"
#include "model/TiePointSet.h"
#include "model/UndoStack.h"
#include "model/UserLogs.h"
#include "model/VelmPicture.h"
#include "overlays/piste/PisteData.h"
#include "overlays/tracks/TrackModel.h"
#include "server/MapInfo.h"

#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TiXmlElement;

namespace velm {

class UserPrompt;
class GeoLookupGrid;
class DocumentPlaces;
struct PlaceRequest;
struct ElevationGrid;
struct ContourSet;

// x' = a x + b y + c, y' = d x + e y + f: from one picture of a map to another.
struct PictureTransform {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;

    PicturePoint map(const PicturePoint &p) const { return {a * p.x + b * p.y + c, d * p.x + e * p.y + f}; }
    // The least-squares fit to pairs of positions (old[i] → new[i]); false when the
    // old positions do not span the picture (fewer than three or on a line).
    static bool fit(const std::vector<PicturePoint> &from, const std::vector<PicturePoint> &to,
                    PictureTransform &result);
};

// The codes with which a document tells its views what changed.
enum UpdateCode : int {
    UpdateSelection = 1,
    UpdateDragging = 2,
    UpdatePointCreated = 3,
    UpdatePointsBulk = 4,
    UpdateMouseFollow = 5,
    UpdateWholeState = 6,
    UpdateWeights = 7,
    UpdateEnabled = 8,
    UpdateWebMapArea = 9,
    UpdateMapType = 10,
    UpdateOpenedFromServer = 11,
    UpdatePlaces = 12,
    UpdateTracks = 13,
};

// " flip horizontal" … " rotate 270" for EXIF orientations 2 … 8, else empty.
std::string orientationSuffix(int orientation);

// The program version written into every document.
inline constexpr const char *kAppVersion = "8.4.us";
// Format number of the document file.
inline constexpr int kServerVersion = 2;

// Something that shows a document and hears about its changes.
class DocumentView {
public:
    virtual ~DocumentView() = default;
    virtual void OnUpdate(DocumentView *sender, int code, const void *argument) = 0;
};

class CVelmDoc {
public:
    // Map type command ids of the Edit menu.
    static constexpr int kCmdSkiMap = 32810;
    static constexpr int kCmdFlatMap = 32811;
    static constexpr int kCmdCustomMap = 32812;
    static constexpr int kCmdTriangulation = 32813;
    // Edit menu commands of the weights.
    static constexpr int kCmdCalculateWeights = 32803;
    static constexpr int kCmdResetWeights = 32804;
    static constexpr int kCmdAutomaticWeights = 32805;

    static constexpr int kThumbnailSize = 96;

    CVelmDoc();
    ~CVelmDoc();
    CVelmDoc(const CVelmDoc &) = delete;
    CVelmDoc &operator=(const CVelmDoc &) = delete;

    // ---- state
    TiePointSet &points() { return m_s.points; }
    const TiePointSet &points() const { return m_s.points; }
    const CalibrationSettings &calibration() const { return m_s.calibration; }
    void setCalibration(const CalibrationSettings &settings) { m_s.calibration = settings; }
    MapInfo &info() { return m_s.info; }
    const MapInfo &info() const { return m_s.info; }
    const MapInfo &serverInfo() const { return m_s.serverInfo; }
    MapInfo &serverInfo() { return m_s.serverInfo; }
    // Set when bringing the document up to date with the server failed; it keeps the
    // document from being published until it is opened again. Not saved.
    bool syncFailed() const { return m_s.syncFailed; }
    void setSyncFailed(bool failed) { m_s.syncFailed = failed; }
    // A copy made by opening a map from the server: saving it does not enter it in
    // the local index of maps.
    bool downloadedCopy() const { return m_s.downloadedCopy; }
    void setDownloadedCopy(bool copy) { m_s.downloadedCopy = copy; }
    bool openedFromServer() const { return m_s.openedFromServer; }

    int width() const { return m_s.info.width; }
    int height() const { return m_s.info.height; }
    void setPictureSize(int width, int height)
    {
        m_s.info.width = width;
        m_s.info.height = height;
    }

    const std::string &documentPath() const { return m_s.documentPath; }
    const std::string &picturePath() const { return m_s.picturePath; }
    void setDocumentPath(const std::string &path) { m_s.documentPath = path; }
    // Names the picture file without loading it (AdoptPicture loads it).
    void setPicturePath(const std::string &path) { m_s.picturePath = path; }
    // Loads the picture file at `path` as the document's picture (opacity and
    // saturation as the document has them; size and orientation from the file).
    bool AdoptPicture(const std::string &path, UserPrompt &prompt);
    // The picture path without its extension + ".thumb.jpg" (the document path
    // when there is no picture path).
    std::string thumbnailPath() const;
    // The document path with ".velm" replaced by ".emap" (every occurrence).
    std::string packedDataPath() const;
    std::string gridFilePath() const { return m_s.documentPath + ".grid"; }

    const VelmPicture *picture() const { return m_s.picture.get(); }
    // Whether a picture is loaded. A document opened without decoding its picture
    // (the command line) counts as having the picture its size describes.
    bool hasPicture() const { return m_s.picture != nullptr || m_s.pictureAssumed; }
    void setHasPicture(bool has) { m_s.pictureAssumed = has; }
    // A picture or a tile source.
    bool hasContent() const { return hasPicture() || m_s.info.tileSource != 0; }
    bool isTileBased() const { return m_s.info.tileSource != 0; }
    // A map of online tiles whose tiles are not made yet: its four corner points stand
    // for the area being designed, and it has no picture.
    bool inGeoDesign() const { return m_s.info.tileSource != 0 && m_s.info.tilesSize == 0; }

    const std::string &serverPath() const { return m_s.serverPath; }
    void setServerPath(const std::string &path) { m_s.serverPath = path; }
    int needServerUpdate() const { return m_s.needServerUpdate; }
    void setNeedServerUpdate(int need) { m_s.needServerUpdate = need; }
    int needPictureUpdate() const { return m_s.needPictureUpdate; }
    void setNeedPictureUpdate(int need) { m_s.needPictureUpdate = need; }
    int needThumbUpdate() const { return m_s.needThumbUpdate; }
    void setNeedThumbUpdate(int need) { m_s.needThumbUpdate = need; }
    bool pointsPacked() const { return m_s.pointsPacked; }
    void setPointsPacked(bool packed) { m_s.pointsPacked = packed; }
    int pictureOpacity() const { return m_s.pictureOpacity; }
    int pictureSaturation() const { return m_s.pictureSaturation; }
    // 100 shows the picture in colour, 0 in grey; saved with the document.
    void setPictureSaturation(int percent)
    {
        m_s.pictureSaturation = percent;
        if (m_s.picture)
            m_s.picture->saturation = percent;
    }
    int thumbQuality() const { return m_s.thumbQuality; }
    QRect thumbRect() const { return m_s.thumbRect; }
    // The loaded track files, in the order added; the document file lists their paths.
    const TrackFileList &trackFileList() const { return m_s.tracks; }
    std::vector<std::string> trackFiles() const;
    // Appends a loaded file and tells the views (code 13).
    void AppendTrackFile(std::shared_ptr<TrackFile> file);

    double metresPerPixel() const { return m_s.metresPerPixel; }

    // ---- files
    struct OpenOptions {
        // The command line converts positions without decoding big pictures.
        bool decodePicture = true;
        // The application is opening this map from the server.
        bool openingFromServer = false;
    };
    // Opens a ".velm", or starts a new map for a picture. On failure the message has
    // been shown through `prompt` and the document keeps what it had.
    bool OnOpenDocument(const std::string &path, UserPrompt &prompt, const OpenOptions &options);
    bool OnOpenDocument(const std::string &path, UserPrompt &prompt) { return OnOpenDocument(path, prompt, {}); }
    // Takes over everything `other` holds (it is left empty), as if it had been opened
    // here; the views of this document are told of the whole new state.
    void TakeContentsFrom(CVelmDoc &other);
    // Writes the document and its side files. Every file is replaced atomically.
    bool OnSaveDocument(const std::string &path, UserPrompt &prompt);
    // Back to an empty map; calibration settings, server path and tracks stay.
    void DeleteContents();
    // The document is going away: records which tracks of the map's server tracks
    // folder are shown.
    void OnCloseDocument(UserPrompt &prompt);
    // " [jpg 4000x3000 rotate 90]" for the window title, empty while the size is unknown.
    std::string TitleSuffix() const;
    // Writes a fresh thumbnail from the default crop; nothing without a picture.
    void RegenerateThumbnail();
    // Takes the thumbnail editor's choice: the cached thumbnail is dropped, quality and
    // crop (upright picture pixels) are kept, and the thumbnail is marked for upload.
    void SetThumbnailSettings(int quality, const QRect &crop);
    // Makes the thumbnail from the current crop and quality and writes it to the
    // thumbnail file. False without a picture or when encoding or writing fails.
    bool SaveThumbnail();
    // The current thumbnail (the one made in this run, else the thumbnail file) and
    // its size in bytes; null and 0 when there is none.
    QImage thumbnailImage() const;
    qint64 thumbnailBytes() const;
    // The map server addresses of the picture and thumbnail: earlier host names of the
    // map server become the current one; a picture address that is not on the map
    // server becomes the original address and the map needs a server update.
    void MaintainServerAddresses();
    // The "signature" of the document as it would be saved now.
    std::string Signature() const;

    // Reads a map for the command line: no picture is decoded, messages go to `error`.
    bool LoadCalibrationFile(const std::string &path, std::string &error);

    // ---- editing and undo
    // A copy of the editable state, labelled.
    DocumentSnapshot Snapshot(const std::string &label = {}) const;
    // Replaces the editable state by the snapshot's (the picture is loaded again when
    // its path differs).
    // False, with nothing changed, when that picture cannot be loaded.
    bool RestoreSnapshot(const DocumentSnapshot &snapshot);
    // Loads the picture at `path` and nothing else of a map (no document next to it is
    // read); the size becomes the picture's as shown, W and H exchanged for
    // orientations 6 and 8. False when the picture cannot be read.
    bool LoadPictureOnly(const std::string &path);
    // Records an undo step before a change; a new step clears the redo steps.
    void RecordUndo(const std::string &label);
    const UndoStack &undoStack() const { return m_s.undo; }
    UndoStack &undoStack() { return m_s.undo; }
    // Told after every change of the undo or redo steps, including those of an open.
    void setUndoListener(std::function<void()> listener) { m_s.undo.setChangeListener(std::move(listener)); }
    // Undo and redo; a step whose picture no longer loads is refused with "Failed to
    // load image" and stays on its stack. Without a prompt the message is not shown.
    bool OnEditUndo(UserPrompt &prompt);
    bool OnEditRedo(UserPrompt &prompt);
    bool OnEditUndo();
    bool OnEditRedo();
    // Appends a point with the undo step "Add point", marks the document modified and
    // tells the other views (code 3). Returns the point in the set, or null when it
    // is gone already: a view may wait while it fills the point in (the web map asks
    // its page), and an undo or a removal handled meanwhile takes the point away.
    const TiePoint *AddPoint(const TiePoint &point, DocumentView *sender = nullptr);
    // "New point": every other point is deselected and the point is added selected,
    // owned by the logged-in user (undo step "Add point", code 3 with the point).
    const TiePoint *AddSelectedPoint(TiePoint point, DocumentView *sender);
    void OnRemovePoints();
    void OnDisablePoints();
    void OnEnablePoints();
    // "X,Y,Latitude,Longitude,Weight,Use" and one line per point.
    bool ExportCsv(const std::string &path, UserPrompt &prompt) const;
    // Points after a "lat,lon,x,y,weight" header line; one undo step.
    bool ImportPoints(const std::string &path, UserPrompt &prompt);
    // Moves the map onto another picture: picture, hash, size, and every point through
    // the picture-to-picture transform; points that leave the picture are deleted.
    bool MoveOntoPicture(const std::string &picturePath, const PictureTransform &transform,
                         UserPrompt &prompt);
    // A replacement picture must lie in the folder of the current one; otherwise the
    // message is shown and the answer is false.
    bool CheckReplacementFolder(const std::string &picturePath, UserPrompt &prompt) const;
    // The map onto a new picture in the same folder, as one undo step.
    bool ReplacePicture(const std::string &picturePath, const PictureTransform &transform, UserPrompt &prompt);
    // A copy of the map for a new picture, saved next to it; the current map is not
    // changed. `openNew` tells whether the user wants the new map opened.
    bool CreateNewVersion(const std::string &picturePath, const PictureTransform &transform, UserPrompt &prompt,
                          std::string &newDocumentPath, bool &openNew) const;

    // ---- conversions
    GeoPoint PictureToGeo(const PicturePoint &p) const;
    PicturePoint GeoToPictureInside(const GeoPoint &g, bool *inside = nullptr) const;
    PicturePoint GeoToPictureClamped(const GeoPoint &g) const;
    bool IsLinear() const;
    // The enabled points packed for evaluation; rebuilt after any change of the
    // points or the settings. Immutable, so it can be handed to worker threads.
    const std::shared_ptr<const CalibrationModel> &calibrationModel() const;

    // ---- map types
    void SetSkiMapType();
    void SetFlatMapType();
    void SetCustomMapType(double p1, double p2);
    void UseTriangulation();
    bool IsMapTypeChecked(int command) const;

    // ---- views
    void AddView(DocumentView *view);
    void RemoveView(DocumentView *view);
    void UpdateAllViews(DocumentView *sender, int code, const void *argument = nullptr);

    // ---- changes and quality
    bool IsModified() const { return m_s.modified; }
    // Records a change. Setting the flag on a document with content also recomputes
    // residuals, weights and scale, drops the mesh and the lookup grid, and marks the
    // map for the next server update.
    void SetModifiedFlag(bool modified = true);
    // A passive document only shows a picture and its points (the picture matching
    // dialog's): marking it modified does nothing, so nothing is recalculated and
    // the errors its owner writes into the points stay.
    void setPassive(bool passive) { m_passive = passive; }
    bool isPassive() const { return m_passive; }
    void Recalculate();
    bool ValidateCalibration(std::string &message) const;
    std::string SummaryLine() const;

    // ---- user marks
    // The logged user positions inside this map's area (the enabled points' bounds
    // widened by a fifth on each side), in log order. Built from `store` on the
    // first call and kept unchanged afterwards, even when the points move.
    const std::vector<UserLogRecord> &UserMarks(UserLogStore &store);
    bool userMarksBuilt() const { return m_s.userMarksBuilt; }
    const std::vector<UserLogRecord> &builtUserMarks() const { return m_s.userMarks; }
    // Takes over marks built elsewhere (the picture view's worker) when this document
    // has none yet; false when it had built its own, which stay.
    bool adoptUserMarks(std::vector<UserLogRecord> marks);

    bool CanToggleAutomaticWeights() const { return m_s.calibration.algorithm != Triangulation; }
    bool CanCalculateWeights() const;
    bool CanResetWeights() const;
    void ToggleAutomaticWeights();
    void OnCalculateWeights();
    void OnResetWeights();

    // ---- places (not saved with the document)
    DocumentPlaces &places() { return *m_places; }
    const DocumentPlaces &places() const { return *m_places; }
    // Places around (lon, lat) within `radius` metres for the picture view: hands the
    // request to the places worker unless enough places are known there already.
    void RequestPlaces(double lon, double lat, long radius);
    // A search of the worker reached the user-interface thread: its places join the
    // document's, and the views hear of new ones (code 12).
    void PlacesArrived(const PlaceRequest &request);
    // Removes a place (by id) from the document and the worker's searches.
    void RemovePlace(const std::string &placeId);

    // ---- pistes and lifts (not saved with the document; the reply file beside it
    // is their cache, see LoadPiste)
    PisteData &pistes() { return m_s.pistes; }
    const PisteData &pistes() const { return m_s.pistes; }

    // ---- lookup grid
    using GridProgress = std::function<bool(double)>;
    bool BuildGeoLookupGrid(bool writeFile, std::string &message, const GridProgress &progress = {});
    void DiscardGeoLookupGrid();
    const GeoLookupGrid *geoLookupGrid() const { return m_s.grid.get(); }

    // ---- elevation
    // The grid of the last elevation load (null before the first); it stays when the
    // contours are released, for the heights under the mouse.
    ElevationGrid *elevationGrid() const { return m_elevationGrid.get(); }
    void setElevationGrid(std::unique_ptr<ElevationGrid> grid);
    ContourSet &contourSet() { return *m_contours; }
    const ContourSet &contourSet() const { return *m_contours; }
    // Puts every contour node at the picture position of its geographic position.
    void UpdateContourPictures();
    // The same, unless they were computed with the current calibration already.
    void RefreshContourPictures();

private:
    // Everything a document holds besides its views; swapped in whole by a
    // successful open, so a failed one changes nothing.
    struct State {
        std::string documentPath;
        std::string picturePath;
        std::unique_ptr<VelmPicture> picture;
        bool pictureAssumed = false;
        QByteArray thumbnailJpeg; // cached thumbnail
        int thumbQuality = 90;
        QRect thumbRect;
        TiePointSet points;
        MapInfo info;
        bool pointsPacked = false;
        MapInfo serverInfo;
        int pictureOpacity = 100;
        int pictureSaturation = 100;
        CalibrationSettings calibration;
        bool openedFromServer = false;
        bool downloadedCopy = false;
        bool syncFailed = false;
        int needServerUpdate = 0;
        int needPictureUpdate = 0;
        int needThumbUpdate = 0;
        int serverVersionRead = 0; // "server-ver" of the file read; 0 when absent
        std::string serverPath;
        TrackFileList tracks;
        PisteData pistes;
        std::vector<UserLogRecord> userMarks;
        bool userMarksBuilt = false;
        std::unique_ptr<GeoLookupGrid> grid;
        double metresPerPixel = 0;
        bool modified = false;
        UndoStack undo;
    };

    // Records the undo step `label`, then sets the fit's exponents and algorithm.
    void setMapType(const char *label, double p1, double p2, int algorithm);
    bool openInto(const std::string &path, UserPrompt &prompt, const OpenOptions &options);
    bool readDocumentFile(const std::string &path, UserPrompt &prompt);
    bool openFromClipboard(UserPrompt &prompt);
    bool loadPicture(bool newMap, UserPrompt &prompt);
    // The root element as saved (`forSignature`: all points, no signature, no tracks).
    void buildRoot(TiXmlElement &root, bool forSignature) const;
    bool writeThumbnail();
    // The picture, its reduced copies, its thumbnail and its tile archive as they
    // exist, each paired with its place in `folder` (ending in '/').
    std::vector<std::pair<std::string, std::string>> pictureFilesFor(const std::string &folder) const;
    // Copies those files into `folder`; a different file of the same name there is
    // replaced only when the user says Yes. False (with nothing copied after a No)
    // when the save must stop.
    bool copyPictureFiles(const std::string &folder, UserPrompt &prompt);

    State m_s;
    std::unique_ptr<DocumentPlaces> m_places;
    std::unique_ptr<ElevationGrid> m_elevationGrid;
    std::unique_ptr<ContourSet> m_contours;
    std::vector<DocumentView *> m_views;
    bool m_passive = false;

    mutable std::shared_ptr<const CalibrationModel> m_model;
    mutable std::uint64_t m_modelGeneration = 0;
    mutable CalibrationSettings m_modelSettings;
    // What the contour nodes' picture positions were last computed with.
    std::shared_ptr<const CalibrationModel> m_contourModel;
    const GeoLookupGrid *m_contourGrid = nullptr;
};

} // namespace velm
