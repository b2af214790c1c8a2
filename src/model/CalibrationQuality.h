#pragma once
// How well the tie points agree with each other: leave-one-out residuals, their
// average, the scale in metres per pixel, weights derived from the residuals, the
// checks before publishing and the exponent analysis table.

#include "model/CalibrationSettings.h"
#include "model/TiePointSet.h"

#include <array>
#include <string>

namespace velm {

// Writes every point's `error` (the distance between its picture position and the
// one the other enabled points predict for it) and the set's `averageError`.
void ComputeErrors(TiePointSet &points, const CalibrationSettings &settings);

// Metres per picture pixel around the centre of the enabled points; 0 without any.
double MetresPerPixel(const TiePointSet &points, const CalibrationSettings &settings);

// weight := acc when acc is not 0, else 17.
void ResetWeights(TiePointSet &points);
// weight := max(5, error).
void CalculateWeights(TiePointSet &points);

// Pass or fail before publishing; `message` carries the reason, or a warning on pass.
bool ValidateCalibration(const TiePointSet &points, int width, int height, bool tileBased,
                         std::string &message);

// The average error for a 12 x 12 table of exponents p1 (columns) and p2 (rows).
class AnalysisGrid {
public:
    static constexpr int kSize = 12;

    struct Cell {
        double p1 = 0;
        double p2 = 0;
        double averageError = 0;
    };

    double start1 = 1, end1 = 7; // p1 range; the end itself is not a column
    double start2 = 1, end2 = 7; // p2 range

    double step1() const { return (end1 - start1) / kSize; }
    double step2() const { return (end2 - start2) / kSize; }
    double columnValue(int i) const { return start1 + i * step1(); }
    double rowValue(int j) const { return start2 + j * step2(); }

    // Fills the table on a private copy of `points`; the caller's points are not changed.
    void compute(const TiePointSet &points, bool autoWeights);

    // Column i (p1), row j (p2).
    const Cell &cell(int i, int j) const { return m_cells[j][i]; }
    double minimum() const { return m_min; }
    double maximum() const { return m_max; }
    // The smallest value is shown pure blue and underlined; the others in a blue
    // whose intensity falls from 255 at the minimum to 0 at the maximum.
    bool isMinimum(int i, int j) const { return cell(i, j).averageError == m_min; }
    int blueIntensity(int i, int j) const;

    // "Zoom to" is offered while both steps are larger than 0.001.
    bool canZoom() const { return step1() > 0.001 && step2() > 0.001; }
    // Narrows the ranges to one cell around (i, j); compute again afterwards.
    void zoomTo(int i, int j);

private:
    std::array<std::array<Cell, kSize>, kSize> m_cells{};
    double m_min = 99999999;
    double m_max = 0;
};

} // namespace velm
