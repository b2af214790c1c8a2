// The weighted fits and everything built on them (residuals, scale, automatic weights,
// the exponent table), against reference values computed outside this program.
//
// The constants below were computed once by tests/model/golden/weighted_fit.py: the
// weighted linear least-squares problem solved through its uncentred 3 x 3 normal
// equations with Gaussian elimination, in 60-digit decimal arithmetic, from the exact
// values of the input doubles. That is a different route from the program's centred
// closed-form solution, so a slip in either shows up as a disagreement. The points
// are not an affine image of the earth and their weights span 1 to 27, so every
// exponent and every weight changes the result.

#include "model/Calibration.h"
#include "model/CalibrationQuality.h"
#include "model/TiePointSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velm;

namespace {

struct GoldenPoint {
    double x, y, lat, lon, weight;
};

const GoldenPoint kPoints[] = {
    {120.0, 80.0, 46.5312, 7.4105, 3.0},   {1830.0, 140.0, 46.5288, 7.4712, 12.5},
    {960.0, 720.0, 46.5125, 7.4420, 1.0},  {300.0, 1390.0, 46.4911, 7.4188, 27.0},
    {1710.0, 1250.0, 46.4968, 7.4655, 6.0}, {1100.0, 1620.0, 46.4830, 7.4471, 17.0},
    {520.0, 600.0, 46.5170, 7.4260, 9.5},
};

TiePointSet goldenSet()
{
    TiePointSet set;
    for (const GoldenPoint &g : kPoints) {
        TiePoint p;
        p.x = g.x;
        p.y = g.y;
        p.lat = g.lat;
        p.lon = g.lon;
        p.weight = g.weight;
        set.add(p);
    }
    return set;
}

// A hundred-millionth of a pixel and a tenth of a millimetre on the ground: far below
// any effect of a wrong weight, exponent or formula.
constexpr double kPixelTolerance = 1e-8;
constexpr double kDegreeTolerance = 1e-12;

} // namespace

TEST(WeightedFitGolden, GeoToPicture)
{
    struct Case {
        double p1, p2, lat, lon, x, y;
    };
    const Case cases[] = {
        {4.0, 2.0, 46.505, 7.435, 770.0616658649667, 972.18915310607235},
        {4.0, 2.0, 46.53, 7.47, 1797.0974275544856, 98.915891063731152},
        {4.0, 2.0, 46.47, 7.4, -231.62741073687852, 2028.4192158561571},
        {2.0, 4.0, 46.505, 7.435, 796.17735557439005, 983.05224521043579},
        {2.0, 4.0, 46.53, 7.47, 1798.5699099834205, 98.671739138873392},
        {2.0, 4.0, 46.47, 7.4, -64.851049916695658, 2093.0066229605677},
        {3.0, 1.0, 46.505, 7.435, 763.56331947014394, 961.14974376426119},
        {3.0, 1.0, 46.53, 7.47, 1796.0806703039727, 99.398246422841808},
        {3.0, 1.0, 46.47, 7.4, -253.86774302050227, 2040.5083842236377},
        {2.5, 1.5, 46.505, 7.435, 763.61822365191927, 964.03829733668272},
        {2.5, 1.5, 46.53, 7.47, 1796.8522055676892, 99.109575992727727},
        {2.5, 1.5, 46.47, 7.4, -241.35689034991486, 2038.6102480284299},
    };
    const TiePointSet set = goldenSet();
    // The triangulation setting changes nothing in the fits.
    for (const int algorithm : {0, 1}) {
        for (const Case &c : cases) {
            const CalibrationModel model(set, {algorithm, c.p1, c.p2});
            ASSERT_FALSE(model.IsDegenerateLayout());
            const PicturePoint p = model.WeightedAffineFitGeoToPicture({c.lat, c.lon});
            EXPECT_NEAR(p.x, c.x, kPixelTolerance) << c.p1 << " " << c.p2 << " at " << c.lat << ", " << c.lon;
            EXPECT_NEAR(p.y, c.y, kPixelTolerance) << c.p1 << " " << c.p2 << " at " << c.lat << ", " << c.lon;
        }
    }
}

TEST(WeightedFitGolden, PictureToGeo)
{
    struct Case {
        double p1, p2, x, y, lat, lon;
    };
    const Case cases[] = {
        {4.0, 2.0, 800.0, 500.0, 46.518647406762149, 7.4358465318496814},
        {4.0, 2.0, 1500.0, 1500.0, 46.488048253652167, 7.4592530036308817},
        {4.0, 2.0, -200.0, 1800.0, 46.477837860473478, 7.4011832896208949},
        {2.0, 4.0, 800.0, 500.0, 46.518699023351935, 7.4357240373033555},
        {2.0, 4.0, 1500.0, 1500.0, 46.488995350878376, 7.4623746896879544},
        {2.0, 4.0, -200.0, 1800.0, 46.480300803628893, 7.40491791318866},
        {3.0, 1.0, 800.0, 500.0, 46.519054008305311, 7.4359369679010232},
        {3.0, 1.0, 1500.0, 1500.0, 46.488120224330729, 7.4592470048862953},
        {3.0, 1.0, -200.0, 1800.0, 46.47792256471508, 7.4015533877906288},
        {2.5, 1.5, 800.0, 500.0, 46.518926351718186, 7.4359131688939906},
        {2.5, 1.5, 1500.0, 1500.0, 46.488248682264171, 7.4592465768421041},
        {2.5, 1.5, -200.0, 1800.0, 46.477954536673771, 7.4014653404107653},
    };
    const TiePointSet set = goldenSet();
    for (const int algorithm : {0, 1}) {
        for (const Case &c : cases) {
            const CalibrationModel model(set, {algorithm, c.p1, c.p2});
            const GeoPoint g = model.WeightedAffineFitPictureToGeo({c.x, c.y});
            EXPECT_NEAR(g.lat, c.lat, kDegreeTolerance) << c.p1 << " " << c.p2 << " at " << c.x << ", " << c.y;
            EXPECT_NEAR(g.lon, c.lon, kDegreeTolerance) << c.p1 << " " << c.p2 << " at " << c.x << ", " << c.y;
        }
    }
}

// The leave-one-out residuals refit without each point in turn (six points remain, so
// the weighted fit is used every time), and the scale maps the centre of the points.
TEST(WeightedFitGolden, ResidualsAverageAndScale)
{
    struct Case {
        double p1, p2;
        double errors[7];
        double average;
        double metresPerPixel;
    };
    const Case cases[] = {
        {4.0, 2.0, {84.865463598502544, 199.02251356407353, 44.908544501338987, 47.940128186201221, 111.56202048370187, 106.25349513176808, 38.007707346148706}, 90.365696115962137, 3.0363522352502619},
        {2.0, 4.0, {129.89845725351648, 608.02456032171165, 65.55069775975069, 120.08179738350019, 126.1993846385266, 287.92744570959269, 38.272679529082623}, 196.56500322795441, 3.0356433747997484},
        {3.0, 1.0, {92.77008687747508, 99.402483846770096, 39.884246823812404, 33.80965986867708, 108.1931285660838, 92.496616473016317, 39.238210732697596}, 72.256347598361771, 3.039670467291717},
        {2.5, 1.5, {95.257692300343393, 120.1921729348435, 45.89050182732521, 25.648130826048384, 112.26248167110933, 97.126916193193281, 38.285351971948785}, 76.380463960687408, 3.0390203016744701},
    };
    for (const Case &c : cases) {
        TiePointSet set = goldenSet();
        const CalibrationSettings settings{0, c.p1, c.p2};
        ComputeErrors(set, settings);
        for (size_t i = 0; i < set.size(); ++i)
            EXPECT_NEAR(set[i].error, c.errors[i], kPixelTolerance) << c.p1 << " " << c.p2 << " point " << i;
        EXPECT_NEAR(set.averageError, c.average, kPixelTolerance) << c.p1 << " " << c.p2;
        EXPECT_NEAR(MetresPerPixel(set, settings), c.metresPerPixel, 1e-12) << c.p1 << " " << c.p2;
    }
}

// Automatic weights: every weight reset to 17, residuals, weights from the residuals,
// residuals again; and the exponent table with and without that step.
TEST(WeightedFitGolden, AutomaticWeightsAndTheExponentTable)
{
    struct Case {
        int column, row; // of the exponent table: p1 = 1 + column / 2, p2 = 1 + row / 2
        double weights[7];
        double averageWithAutomaticWeights;
        double averageWithout;
    };
    const Case cases[] = {
        {6, 2, {103.52066723618694, 104.24114194812883, 33.302253943284704, 40.734529073917827, 113.00568472746573, 85.762615541231384, 41.529615067687246}, 64.361774033280113, 90.365696115962137},
        {0, 0, {94.349526148514016, 117.57924975782876, 36.005442890278118, 5.1225678941398316, 108.76892734674661, 80.236385242560587, 50.6344231102441}, 62.22722730305847, 73.726015141865162},
        {11, 11, {103.10480046689054, 76.242304887351622, 36.896824854752573, 45.691943233144926, 114.02014771469894, 89.231760308275142, 41.801880002320559}, 59.167734189863957, 593.09874428731462},
    };
    const TiePointSet set = goldenSet();
    AnalysisGrid automatic, plain;
    automatic.compute(set, true);
    plain.compute(set, false);
    for (const Case &c : cases) {
        const double p1 = 1 + c.column * 0.5, p2 = 1 + c.row * 0.5;
        const CalibrationSettings settings{0, p1, p2};
        TiePointSet copy = set;
        ResetWeights(copy);
        ComputeErrors(copy, settings);
        CalculateWeights(copy);
        for (size_t i = 0; i < copy.size(); ++i)
            EXPECT_NEAR(copy[i].weight, c.weights[i], kPixelTolerance) << p1 << " " << p2 << " point " << i;
        ComputeErrors(copy, settings);
        EXPECT_NEAR(copy.averageError, c.averageWithAutomaticWeights, kPixelTolerance) << p1 << " " << p2;

        EXPECT_EQ(automatic.cell(c.column, c.row).p1, p1);
        EXPECT_EQ(automatic.cell(c.column, c.row).p2, p2);
        EXPECT_NEAR(automatic.cell(c.column, c.row).averageError, c.averageWithAutomaticWeights, kPixelTolerance)
            << p1 << " " << p2;
        EXPECT_NEAR(plain.cell(c.column, c.row).averageError, c.averageWithout, kPixelTolerance) << p1 << " " << p2;
    }
}
