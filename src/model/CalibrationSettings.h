#pragma once

namespace velm {

enum CalibrationAlgorithm : int {
    WeightedAffine = 0,
    Triangulation = 1,
};

// How picture pixels are related to latitude and longitude; stored in the document.
struct CalibrationSettings {
    int algorithm = WeightedAffine;
    double p1 = 4.0; // exponent of the distance to a tie point
    double p2 = 2.0; // exponent of a tie point's weight

    bool operator==(const CalibrationSettings &) const = default;
};

} // namespace velm
