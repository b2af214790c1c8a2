#pragma once
// The map document: tie points, calibration settings and picture size, and the
// conversions between picture and geographic positions that every view uses.

#include "model/Calibration.h"
#include "model/CalibrationSettings.h"
#include "model/GeoTypes.h"
#include "model/TiePointSet.h"
#include "server/MapInfo.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velm {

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

class CVelmDoc;
class GeoLookupGrid;

// " flip horizontal" … " rotate 270" for EXIF orientations 2 … 8, else empty.
std::string orientationSuffix(int orientation);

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

    CVelmDoc();
    ~CVelmDoc();
    CVelmDoc(const CVelmDoc &) = delete;
    CVelmDoc &operator=(const CVelmDoc &) = delete;

    TiePointSet &points() { return m_points; }
    const TiePointSet &points() const { return m_points; }

    const CalibrationSettings &calibration() const { return m_calibration; }
    void setCalibration(const CalibrationSettings &settings) { m_calibration = settings; }

    MapInfo &info() { return m_info; }
    const MapInfo &info() const { return m_info; }

    // Picture size in pixels ("sizex", "sizey").
    int width() const { return m_info.width; }
    int height() const { return m_info.height; }
    void setPictureSize(int width, int height)
    {
        m_info.width = width;
        m_info.height = height;
    }

    // Whether a picture is loaded. Until the document decodes pictures itself, a map
    // read from a file counts as having the picture its size describes.
    bool hasPicture() const { return m_hasPicture; }
    void setHasPicture(bool has) { m_hasPicture = has; }
    // A picture or a tile source.
    bool hasContent() const { return m_hasPicture || m_info.tileSource != 0; }
    bool isTileBased() const { return m_info.tileSource != 0; }

    const std::string &documentPath() const { return m_documentPath; }
    const std::string &serverPath() const { return m_serverPath; }
    void setServerPath(const std::string &path) { m_serverPath = path; }
    int needServerUpdate() const { return m_needServerUpdate; }

    double metresPerPixel() const { return m_metresPerPixel; }

    // Geographic position of a picture position; (0, 0) while fewer than two points exist.
    GeoPoint PictureToGeo(const PicturePoint &p) const;
    // Picture position of a geographic position; `inside` tells whether it falls on
    // the picture (truncated coordinates within 0 … W and 0 … H).
    PicturePoint GeoToPictureInside(const GeoPoint &g, bool *inside = nullptr) const;
    // Picture position moved onto the picture border when it falls outside.
    PicturePoint GeoToPictureClamped(const GeoPoint &g) const;
    // Whether the calibration is close to one affine transform over the points' area.
    bool IsLinear() const;

    // The enabled points packed for evaluation; rebuilt after any change of the
    // points or the settings. The returned model is immutable and can be handed to
    // worker threads.
    const std::shared_ptr<const CalibrationModel> &calibrationModel() const;

    // Map types.
    void SetSkiMapType();
    void SetFlatMapType();
    void SetCustomMapType(double p1, double p2);
    void UseTriangulation();
    // Which map type command carries the check mark.
    bool IsMapTypeChecked(int command) const;

    // Views.
    void AddView(DocumentView *view);
    void RemoveView(DocumentView *view);
    // Tells every view except `sender`.
    void UpdateAllViews(DocumentView *sender, int code, const void *argument = nullptr);

    bool IsModified() const { return m_modified; }
    // Records a change. Setting the flag on a document with content also recomputes
    // residuals, weights and scale, drops the mesh and the lookup grid, and marks the
    // map for the next server update.
    void SetModifiedFlag(bool modified = true);

    // Residuals, automatic weights, scale and centre after every change.
    void Recalculate();
    // The checks before publishing; `message` holds the failure or a warning.
    bool ValidateCalibration(std::string &message) const;
    // One line describing the map for the status bar.
    std::string SummaryLine() const;

    // Weight commands and their enable rules.
    bool CanToggleAutomaticWeights() const { return m_calibration.algorithm != Triangulation; }
    bool CanCalculateWeights() const;
    bool CanResetWeights() const;
    void ToggleAutomaticWeights();
    void OnCalculateWeights();
    void OnResetWeights();

    // The lookup grid: built at "grid" cells per degree (nothing when "grid" is 0),
    // optionally written next to the document. A grid that cannot be written stays in
    // memory, and `message` says why. Returns false when no grid could be built.
    using GridProgress = std::function<bool(double)>;
    bool BuildGeoLookupGrid(bool writeFile, std::string &message, const GridProgress &progress = {});
    void DiscardGeoLookupGrid();
    const GeoLookupGrid *geoLookupGrid() const { return m_grid.get(); }
    std::string gridFilePath() const { return m_documentPath + ".grid"; }

    // Reads the calibration part of a map file: the map information on the root
    // element, which must carry "p1" (or "P1"), "p2" (or "P2"), "algorithm", "sizex"
    // and "sizey", and its "point" children; then recalculates.
    // On failure returns false with the reason in `error` and leaves the document as it was.
    bool LoadCalibrationFile(const std::string &path, std::string &error, int loggedInUserId = 0);

private:
    void setMapType(double p1, double p2, int algorithm);

    std::string m_documentPath;
    TiePointSet m_points;
    MapInfo m_info;
    CalibrationSettings m_calibration;
    bool m_hasPicture = false;
    std::string m_serverPath;
    int m_needServerUpdate = 0;
    std::unique_ptr<GeoLookupGrid> m_grid;
    double m_metresPerPixel = 0;
    bool m_modified = false;
    std::vector<DocumentView *> m_views;

    mutable std::shared_ptr<const CalibrationModel> m_model;
    mutable std::uint64_t m_modelGeneration = 0;
    mutable CalibrationSettings m_modelSettings;
};

} // namespace velm
