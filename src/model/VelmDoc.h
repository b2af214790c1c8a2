#pragma once
// The map document: tie points, calibration settings and picture size, and the
// conversions between picture and geographic positions that every view uses.

#include "model/Calibration.h"
#include "model/CalibrationSettings.h"
#include "model/GeoTypes.h"
#include "model/TiePointSet.h"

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

    CVelmDoc() = default;
    CVelmDoc(const CVelmDoc &) = delete;
    CVelmDoc &operator=(const CVelmDoc &) = delete;

    TiePointSet &points() { return m_points; }
    const TiePointSet &points() const { return m_points; }

    const CalibrationSettings &calibration() const { return m_calibration; }
    void setCalibration(const CalibrationSettings &settings) { m_calibration = settings; }

    // Picture size in pixels ("sizex", "sizey").
    int width() const { return m_width; }
    int height() const { return m_height; }
    void setPictureSize(int width, int height)
    {
        m_width = width;
        m_height = height;
    }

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
    void SetModifiedFlag(bool modified = true);

    // Reads the calibration part of a map file: the root element's "p1" (or "P1"),
    // "p2" (or "P2"), "algorithm", "sizex" and "sizey", and its "point" children.
    // On failure returns false with the reason in `error` and leaves the document as it was.
    bool LoadCalibrationFile(const std::string &path, std::string &error, int loggedInUserId = 0);

private:
    void setMapType(double p1, double p2, int algorithm);

    TiePointSet m_points;
    CalibrationSettings m_calibration;
    int m_width = 0;
    int m_height = 0;
    bool m_modified = false;
    std::vector<DocumentView *> m_views;

    mutable std::shared_ptr<const CalibrationModel> m_model;
    mutable std::uint64_t m_modelGeneration = 0;
    mutable CalibrationSettings m_modelSettings;
};

} // namespace velm
