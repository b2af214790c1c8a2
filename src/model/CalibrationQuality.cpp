/*
 * Measures how well the enabled tie points agree, using CalibrationModel fits. ComputeErrors
 * predicts each point from the other enabled points and stores the distance in pixels. That error
 * then feeds CalculateWeights, ValidateCalibration and the AnalysisGrid table. MetresPerPixel
 * compares ground distances with picture distances around the enabled centroid.
 * AnalysisGrid::compute reruns ComputeErrors on a copy for each (p1, p2) cell, optionally deriving
 * weights from a first pass, and zoomTo narrows the exponent ranges for the next compute.
 */
#include "model/CalibrationQuality.h"

#include "model/Calibration.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace velm {

void ComputeErrors(TiePointSet &points, const CalibrationSettings &settings)
{
    const CalibrationModel full(points, settings);
    const size_t enabled = full.count();
    const size_t n = points.size();
    std::vector<double> errors(n, 0.0);

    // A disabled point is not in the full model, so the full fit already leaves it out. With at
    // most five other points, the rebuilt model may switch between the similarity and affine fits,
    // which the Without shortcut never does.
    auto residual = [&](size_t i) {
        const TiePoint &p = points[i];
        const std::ptrdiff_t packed = full.packedIndexOf(i);
        const size_t remaining = packed >= 0 ? enabled - 1 : enabled;
        // With no other enabled point nothing predicts this one: no evidence of an error.
        if (remaining == 0)
            return 0.0;
        PicturePoint predicted;
        if (packed < 0) {
            predicted = full.geoToPicture(p.geo());
        } else if (remaining > 5) {
            // More than five points left can never be a degenerate layout.
            predicted = full.WeightedAffineFitGeoToPictureWithout(p.geo(), static_cast<size_t>(packed));
        } else {
            predicted = CalibrationModel(points, settings, static_cast<std::ptrdiff_t>(i)).geoToPicture(p.geo());
        }
        return std::hypot(p.x - predicted.x, p.y - predicted.y);
    };

    // Every residual is independent of the others: big sets are spread over the cores
    // (the results do not depend on how).
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Threads are used only for 256 or more points, and at most 16 run, the calling thread
    // included.
    const unsigned threads = n >= 256 ? std::min<unsigned>(cores, 16) : 1;
    if (threads == 1) {
        for (size_t i = 0; i < n; ++i)
            errors[i] = residual(i);
    } else {
        std::atomic<size_t> next{0};
        auto work = [&] {
            // Each fetch_add claims the next 64 indices, and every slot of errors is written by
            // one thread only, so no lock is needed. With n = 300 the claims start at 0, 64, 128,
            // 192 and 256, and the next one, 320, ends the loop.
            for (size_t i = next.fetch_add(64); i < n; i = next.fetch_add(64))
                for (size_t j = i; j < std::min(n, i + 64); ++j)
                    errors[j] = residual(j);
        };
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t)
            pool.emplace_back(work);
        work();
        for (auto &t : pool)
            t.join();
    }

    // Errors go into the set only after every worker has joined, so points does not change while
    // residual reads it.
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        points.setError(i, errors[i]);
        if (points[i].use)
            sum += errors[i];
    }
    // No enabled point: the average is 0, not 0 / 0.
    points.averageError = enabled > 0 ? sum / static_cast<double>(enabled) : 0;
}

// Sums ground distances from the centroid to each enabled point, on a sphere of kEarthRadiusMetres
// with longitude shrunk by the cosine of the centroid latitude. It divides that sum by the summed
// picture distances from the centroid's fitted picture position, and returns 0 when every picture
// distance is 0.
double MetresPerPixel(const TiePointSet &points, const CalibrationSettings &settings)
{
    const CalibrationModel model(points, settings);
    if (model.count() == 0)
        return 0;
    const GeoPoint centre = points.EnabledCentroid();
    const PicturePoint pc = model.geoToPicture(centre);
    const double cosLat = std::cos(centre.lat * kDegToRad);
    double G = 0;
    double P = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const TiePoint &p = points[i];
        if (!p.use)
            continue;
        const double dLon = (centre.lon - p.lon) * kDegToRad;
        const double dLat = (centre.lat - p.lat) * kDegToRad;
        G += kEarthRadiusMetres * std::sqrt(dLon * dLon * cosLat * cosLat + dLat * dLat);
        P += std::hypot(pc.x - p.x, pc.y - p.y);
    }
    return P != 0 ? G / P : 0;
}

// Every point is reset, enabled or not.
void ResetWeights(TiePointSet &points)
{
    for (size_t i = 0; i < points.size(); ++i) {
        const double acc = points[i].acc;
        points.edit(i).weight = acc != 0 ? acc : 17.0;
    }
}

// Reads each point's error, so ComputeErrors has to run first; the floor of 5 keeps every weight
// positive, disabled points included.
void CalculateWeights(TiePointSet &points)
{
    for (size_t i = 0; i < points.size(); ++i)
        points.edit(i).weight = std::max(5.0, points[i].error);
}

namespace {

std::string averageTooHigh(double average)
{
    return "Average error is too high (" + formatFixed(average, 6) +
           "), consider adding more points or adjust points placements";
}

} // namespace

// Limits scale with the picture diagonal D. For 3000 x 4000 pixels D = 5000: the first enabled
// point with an error above about 1666.7 fails at once, before the count checks, and an average
// above 400 fails. A passing average above 200 with 10 or more points, or above 50 with fewer,
// leaves a warning; an empty message means a pass with no warning.
bool ValidateCalibration(const TiePointSet &points, int width, int height, bool tileBased, std::string &message)
{
    message.clear();
    const double D = std::sqrt(double(width) * width + double(height) * height);
    long n = 0;
    double sum = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const TiePoint &p = points[i];
        if (!p.use)
            continue;
        if (3 * p.error > D) {
            message = "There is a point with very high error (" + formatFixed(p.error, 6) + ")";
            return false;
        }
        ++n;
        sum += p.error;
    }
    const long needed = tileBased ? 3 : 5;
    if (n < needed) {
        message = "Not enough points (" + std::to_string(n) + "), need at least " + std::to_string(needed);
        return false;
    }
    if (n > 512) {
        message = "Too many points (" + std::to_string(n) + "), max 512";
        return false;
    }
    const double a = sum / static_cast<double>(n);
    if (a > 0.08 * D) {
        message = averageTooHigh(a);
        return false;
    }
    if ((n >= 10 && a > 0.04 * D) || (n < 10 && a > 0.01 * D))
        message = averageTooHigh(a);
    return true;
}

// p1 comes from the column and p2 from the row. With autoWeights each cell starts from reset
// weights, so one cell's derived weights never reach the next, and the second ComputeErrors
// measures the fit under the derived weights. m_min and m_max restart from their initial values.
void AnalysisGrid::compute(const TiePointSet &points, bool autoWeights)
{
    TiePointSet copy = points;
    m_min = 99999999;
    m_max = 0;
    for (int j = 0; j < kSize; ++j) {
        for (int i = 0; i < kSize; ++i) {
            const CalibrationSettings settings{WeightedAffine, columnValue(i), rowValue(j)};
            if (autoWeights) {
                ResetWeights(copy);
                ComputeErrors(copy, settings);
                CalculateWeights(copy);
            }
            ComputeErrors(copy, settings);
            Cell &c = m_cells[j][i];
            c.p1 = settings.p1;
            c.p2 = settings.p2;
            c.averageError = copy.averageError;
            m_min = std::min(m_min, c.averageError);
            m_max = std::max(m_max, c.averageError);
        }
    }
}

// With minimum 2 and maximum 10, a cell at 6 gives trunc(4 * 255 / 8) = 127.
int AnalysisGrid::blueIntensity(int i, int j) const
{
    if (isMinimum(i, j))
        return 255;
    if (m_min == m_max)
        return 0;
    return static_cast<int>(std::trunc((m_max - cell(i, j).averageError) * 255 / (m_max - m_min)));
}

// Both steps are read before start1 and start2 change, so each new range is exactly one old step
// wide. It is centred on the cell's value unless that would start below the old start. From 1 to 7
// the step is 0.5: column 4 (p1 = 3) becomes 2.75 to 3.25, and column 0 (p1 = 1) becomes 1 to 1.5.
void AnalysisGrid::zoomTo(int i, int j)
{
    const double s1 = step1();
    const double s2 = step2();
    const Cell &c = cell(i, j);
    start1 = std::max(start1, c.p1 - s1 / 2);
    end1 = start1 + s1;
    start2 = std::max(start2, c.p2 - s2 / 2);
    end2 = start2 + s2;
}

} // namespace velm
