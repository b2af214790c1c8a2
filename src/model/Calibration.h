#pragma once
// The local fits that relate picture pixels to geographic positions.
//
// There is no global model: every evaluation fits a fresh affine transform whose
// weights fall off with the distance between the evaluated position and each tie
// point, or, for a handful of nearly collinear points, a similarity transform.
// `CalibrationModel` holds the enabled points packed for evaluation together with
// everything that does not depend on the evaluated position (weight factors, the
// whole similarity fit), so that one evaluation is two passes over the points with
// no allocation. It is immutable once built and may be shared between threads.

#include "model/CalibrationSettings.h"
#include "model/GeoTypes.h"

#include <cstddef>
#include <vector>

namespace velm {

class TiePointSet;
struct TiePoint;

class CalibrationModel {
public:
    // The fits treat weights outside this range as its ends: a weight of 0 (or a
    // negative one) gives a point the largest influence a weight can give, so the
    // fit runs through it, instead of an infinite factor that poisons every sum.
    static constexpr double kMinWeight = 1e-6;
    static constexpr double kMaxWeight = 1e9;

    CalibrationModel() = default;
    // Packs the enabled points of `points`, in set order. `skip` (an index into the
    // set) leaves one more point out, as the leave-one-out residuals need.
    CalibrationModel(const TiePointSet &points, const CalibrationSettings &settings,
                     std::ptrdiff_t skip = -1);

    size_t count() const { return m_lat.size(); }
    const CalibrationSettings &settings() const { return m_settings; }

    // True when two to five enabled points lie nearly on a line.
    bool IsDegenerateLayout() const { return m_degenerate; }

    PicturePoint SimilarityFitGeoToPicture(const GeoPoint &g) const;
    GeoPoint SimilarityFitPictureToGeo(const PicturePoint &p) const;
    PicturePoint WeightedAffineFitGeoToPicture(const GeoPoint &g) const;
    GeoPoint WeightedAffineFitPictureToGeo(const PicturePoint &p) const;
    // The same fit with the packed point `skip` left out, as if it were disabled;
    // the leave-one-out residuals use it to avoid packing the set once per point.
    PicturePoint WeightedAffineFitGeoToPictureWithout(const GeoPoint &g, size_t skip) const;
    // Position in the packed (enabled) points of the set's point `setIndex`, or -1.
    std::ptrdiff_t packedIndexOf(size_t setIndex) const;

    // The similarity fit for a degenerate layout, otherwise the weighted affine fit.
    PicturePoint geoToPicture(const GeoPoint &g) const
    {
        return m_degenerate ? SimilarityFitGeoToPicture(g) : WeightedAffineFitGeoToPicture(g);
    }
    GeoPoint pictureToGeo(const PicturePoint &p) const
    {
        return m_degenerate ? SimilarityFitPictureToGeo(p) : WeightedAffineFitPictureToGeo(p);
    }

private:
    void add(const TiePoint &p, size_t setIndex);
    void prepare();

    CalibrationSettings m_settings;

    // Enabled points relative to the first enabled one: the deviations the fits work
    // on stay small, so no precision is lost to the size of latitude and longitude.
    double m_refLat = 0, m_refLon = 0, m_refX = 0, m_refY = 0;
    std::vector<double> m_lat, m_lon, m_x, m_y;
    // The exact values, returned when a position hits a point.
    std::vector<double> m_absLat, m_absLon, m_absX, m_absY;
    std::vector<size_t> m_setIndex;
    // weight^-p2 per point, and -p2 * ln(weight) for the scaled path.
    std::vector<double> m_weightFactor, m_logWeightFactor;
    bool m_alwaysLogWeights = false;

    // How the distance factor d^-p1 is computed.
    enum class DistancePower { Power4, Power2, Integer, General };
    DistancePower m_power = DistancePower::Power4;
    int m_intExponent = 4;

    bool m_degenerate = false;

    // Similarity fit, both directions; independent of the evaluated position.
    double m_simMeanLat = 0, m_simMeanLon = 0, m_simMeanX = 0, m_simMeanY = 0, m_simCos = 1;
    double m_simA = 0, m_simB = 0, m_simS = 0;       // geo to picture
    double m_simA2 = 0, m_simB2 = 0, m_simS2 = 0;    // picture to geo
};

} // namespace velm
