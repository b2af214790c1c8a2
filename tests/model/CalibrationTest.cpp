/*
 * Tests the model that maps picture coordinates (x, y) to latitude and longitude and back, fitted
 * from a TiePointSet of enabled tie points. With a well spread layout it uses a weighted affine
 * fit whose weighting is set by the second and third option values. With a degenerate layout it
 * uses a similarity fit. Each test builds its own set, constructs a CalibrationModel from it, and
 * compares the mapped positions with hand-worked numbers, with the plain reference formulas from
 * the support code, or with a variant set. Edge cases covered: collinear, disabled, duplicate,
 * zero-weight, polar and overflowing inputs.
 */
#include "model/Calibration.h"
#include "model/TiePointSet.h"
#include "model/PlainCalibration.h"
#include "support/SyntheticMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace velm;
using namespace velm::testing;

namespace {

// Builds a tie point with weight 1 and use 1 by default; passing use 0 makes a disabled point,
// which the tests below expect the model to ignore.
TiePoint tp(double x, double y, double lat, double lon, double weight = 1.0, int use = 1)
{
    TiePoint p;
    p.x = x;
    p.y = y;
    p.lat = lat;
    p.lon = lon;
    p.weight = weight;
    p.use = use;
    return p;
}

// Picture of an exactly affine (north-up, no distortion) area:
// x = 20000 (lon - 7), y = 30000 (46.1 - lat).
TiePoint affinePoint(double x, double y)
{
    // Inverts the relation above: for x = 1000, y = 800 this gives lat 46.1 - 800/30000 ≈ 46.07333
    // and lon 7 + 1000/20000 = 7.05.
    return tp(x, y, 46.1 - y / 30000, 7 + x / 20000);
}

double relDiff(double a, double b)
{
    // The scale is never below 1, so values near zero are compared absolutely: relDiff(1e-12, 0)
    // is 1e-12, while relDiff(2000, 2000.002) is 1e-6.
    const double scale = std::max({std::fabs(a), std::fabs(b), 1.0});
    return std::fabs(a - b) / scale;
}

} // namespace

TEST(Calibration, AffineDataIsReproducedExactlyByEveryWeighting)
{
    TiePointSet set;
    // Six points spread over two dimensions, so the layout is not degenerate and the affine fit is
    // used.
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1000.0, 0.0}, {0.0, 800.0}, {1000.0, 800.0}, {400.0, 300.0}, {900.0, 650.0}})
        set.add(affinePoint(x, y));
    struct Case {
        double p1, p2;
    };
    // The exponent pairs vary the weighting, including 0 and 0. Since the data are exactly affine,
    // every weighting must give the same exact map.
    for (Case c : {Case{4, 2}, Case{2, 4}, Case{0, 0}, Case{3.3, 1.7}}) {
        CalibrationModel m(set, {0, c.p1, c.p2});
        ASSERT_FALSE(m.IsDegenerateLayout());
        // (lat 46.09, lon 7.015) lies at x = 300, y = 300; outside the points too.
        PicturePoint p = m.WeightedAffineFitGeoToPicture({46.09, 7.015});
        EXPECT_NEAR(p.x, 300, 1e-6);
        EXPECT_NEAR(p.y, 300, 1e-6);
        // 46.0 is 0.1 degrees south of 46.1 and 7.1 is 0.1 degrees east of 7, so x = 20000 * 0.1 =
        // 2000 and y = 30000 * 0.1 = 3000, far beyond the points.
        p = m.WeightedAffineFitGeoToPicture({46.0, 7.1});
        EXPECT_NEAR(p.x, 2000, 1e-6);
        EXPECT_NEAR(p.y, 3000, 1e-6);
        GeoPoint g = m.WeightedAffineFitPictureToGeo({300, 300});
        EXPECT_NEAR(g.lat, 46.09, 1e-12);
        EXPECT_NEAR(g.lon, 7.015, 1e-12);
    }
}

TEST(Calibration, TwoPointSimilarityWorkedByHand)
{
    // Two points on one meridian, 0.01 degrees and 100 pixels apart.
    TiePointSet set;
    set.add(tp(100, 200, 46.0, 7.0));
    set.add(tp(100, 100, 46.01, 7.0));
    // Two enabled points make the layout degenerate, so the similarity fit is chosen.
    CalibrationModel m(set, {});
    ASSERT_TRUE(m.IsDegenerateLayout());
    // a = 1e4, b = 0 in both directions.
    PicturePoint p = m.geoToPicture({46.02, 7.0});
    EXPECT_NEAR(p.x, 100, 1e-9);
    EXPECT_NEAR(p.y, 0, 1e-9);
    // Longitude differences are shrunk by the cosine of the mean latitude of the two points, (46.0
    // + 46.01) / 2.
    const double c = std::cos(46.005 * M_PI / 180);
    // 46.005 lies halfway between y = 200 and y = 100, giving y = 150. The 0.01 degrees east add
    // 1e4 * 0.01 * c pixels to x.
    p = m.geoToPicture({46.005, 7.01});
    EXPECT_NEAR(p.x, 100 + 1e4 * 0.01 * c, 1e-9);
    EXPECT_NEAR(p.y, 150, 1e-9);
    GeoPoint g = m.pictureToGeo({100, 0});
    EXPECT_NEAR(g.lat, 46.02, 1e-12);
    EXPECT_NEAR(g.lon, 7.0, 1e-12);
    // 100 pixels east of x = 100 is 100 / 1e4 degrees of scaled longitude, which is 1e-2 / c
    // degrees of longitude.
    g = m.pictureToGeo({200, 150});
    EXPECT_NEAR(g.lat, 46.005, 1e-12);
    EXPECT_NEAR(g.lon, 7.0 + 100 * 1e-4 / c, 1e-12);
    // Each point maps onto its own counterpart.
    for (size_t i = 0; i < 2; ++i) {
        p = m.geoToPicture(set[i].geo());
        EXPECT_NEAR(p.x, set[i].x, 1e-9);
        EXPECT_NEAR(p.y, set[i].y, 1e-9);
    }
}

TEST(Calibration, DegenerateLayoutChoice)
{
    struct Case {
        const char *name;
        std::vector<std::pair<double, double>> geo; // lat, lon
        bool degenerate;
    };
    // Up to five enabled points are degenerate when nearly collinear. Six points on a line, a
    // single point, or coincident points are not reported as degenerate.
    const Case cases[] = {
        {"one point", {{46, 7}}, false},
        {"two points", {{46, 7}, {46.1, 7.2}}, true},
        {"three on a line", {{46, 7}, {46.1, 7.1}, {46.2, 7.2}}, true},
        {"three nearly on a line", {{46, 7}, {46.1, 7.1001}, {46.2, 7.2}}, true},
        {"three spread", {{46, 7}, {46.1, 7.0}, {46.0, 7.1}}, false},
        {"five on a line", {{46, 7}, {46.1, 7.1}, {46.2, 7.2}, {46.3, 7.3}, {46.4, 7.4}}, true},
        {"six on a line", {{46, 7}, {46.1, 7.1}, {46.2, 7.2}, {46.3, 7.3}, {46.4, 7.4}, {46.5, 7.5}}, false},
        {"all at one position", {{46, 7}, {46, 7}, {46, 7}}, false},
    };
    for (const auto &c : cases) {
        TiePointSet set;
        double x = 0;
        for (auto [lat, lon] : c.geo) {
            // Picture positions differ per point, so only the geographic layout decides the case.
            x += 10;
            set.add(tp(x, x, lat, lon));
        }
        // Far off every line; if counted it would make the collinear cases non-degenerate.
        set.add(tp(0, 0, 10, 10, 1.0, 0)); // disabled: never counts
        EXPECT_EQ(CalibrationModel(set, {}).IsDegenerateLayout(), c.degenerate) << c.name;
    }
}

TEST(Calibration, SixCollinearPointsWithSingularSystemGiveTheWeightedCentre)
{
    TiePointSet set;
    // All six points share latitude 46.0. The layout is not degenerate by count, but the affine
    // system is singular, so the model falls back to a weighted centre.
    for (int i = 0; i < 6; ++i)
        set.add(tp(100.0 * i, 50.0 + 7 * i * i, 46.0, 7.0 + 0.01 * i)); // one latitude
    CalibrationModel m(set, {});
    ASSERT_FALSE(m.IsDegenerateLayout());
    const GeoPoint g{46.002, 7.013};
    // The weighted centre of the pictures, with weights (d + 1e-4)^-4.
    const double c = std::cos(g.lat * M_PI / 180);
    double sw = 0, sx = 0, sy = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        // The distance is in degrees with longitude scaled by cos(lat). The added 1e-4 keeps the
        // weight finite even at a tie point.
        const double d = std::hypot(g.lat - set[i].lat, (g.lon - set[i].lon) * c) + 1e-4;
        const double w = std::pow(d, -4.0);
        sw += w;
        sx += w * set[i].x;
        sy += w * set[i].y;
    }
    const PicturePoint fast = m.geoToPicture(g);
    EXPECT_NEAR(fast.x, sx / sw, 1e-9);
    EXPECT_NEAR(fast.y, sy / sw, 1e-9);
}

TEST(Calibration, HitsAndNearHitsOnAPoint)
{
    const SyntheticMap map;
    TiePointSet set = map.points(12);
    CalibrationModel m(set, {});
    for (size_t i = 0; i < set.size(); ++i) {
        const PicturePoint p = m.geoToPicture(set[i].geo());
        // Exact equality: at a tie point both directions return the point's own coordinates, not a
        // fitted value.
        EXPECT_EQ(p.x, set[i].x);
        EXPECT_EQ(p.y, set[i].y);
        const GeoPoint g = m.pictureToGeo(set[i].picture());
        EXPECT_EQ(g.lat, set[i].lat);
        EXPECT_EQ(g.lon, set[i].lon);
        // 1e-9 degrees away the point dominates: within a small fraction of a pixel.
        const PicturePoint near = m.geoToPicture({set[i].lat + 1e-9, set[i].lon});
        EXPECT_NEAR(near.x, set[i].x, 1e-3);
        EXPECT_NEAR(near.y, set[i].y, 1e-3);
    }
}

TEST(Calibration, DisabledPointsHaveNoInfluence)
{
    const SyntheticMap map;
    TiePointSet set = map.points(20);
    TiePointSet withDisabled;
    withDisabled.add(tp(10, 10, 46.5, 7.5, 0.001, 0)); // a heavy point, first in order
    for (size_t i = 0; i < set.size(); ++i)
        withDisabled.add(set[i]);
    // Disabled, and 0.01 degrees off the map's own relation, so it would shift the fit if it were
    // counted.
    withDisabled.add(tp(2000, 1500, map.geoOf(2000, 1500).lat + 0.01, 7.5, 1.0, 0));
    CalibrationModel a(set, {}), b(withDisabled, {});
    for (double x : {0.0, 1000.0, 2001.0, 3999.0}) {
        const GeoPoint ga = a.pictureToGeo({x, x / 2}), gb = b.pictureToGeo({x, x / 2});
        // Exact equality: disabled points, even first in order, must not change any rounding of
        // the result.
        EXPECT_EQ(ga.lat, gb.lat);
        EXPECT_EQ(ga.lon, gb.lon);
        const PicturePoint pa = a.geoToPicture(ga), pb = b.geoToPicture(ga);
        EXPECT_EQ(pa.x, pb.x);
        EXPECT_EQ(pa.y, pb.y);
    }
}

// The optimised evaluation (cached weight factors, integer powers, two passes on
// coordinates relative to a reference point) must agree with the plain steps.
TEST(Calibration, FastFitsAgreeWithThePlainFormulas)
{
    const SyntheticMap map;
    // A fixed seed keeps the samples reproducible.
    std::mt19937 rng(11);
    // Samples reach half a map beyond each edge, so extrapolation is checked too.
    std::uniform_real_distribution<double> ux(-0.5 * map.width, 1.5 * map.width), uy(-0.5 * map.height, 1.5 * map.height);
    for (int n : {6, 30, 100}) {
        TiePointSet set = map.points(n, 100 + n);
        const auto plainPoints = enabledOf(set);
        for (auto [p1, p2] : {std::pair{4.0, 2.0}, {2.0, 4.0}, {3.0, 1.5}, {0.0, 0.0}, {2.5, 3.7}, {-1.0, 1.0}}) {
            CalibrationModel m(set, {0, p1, p2});
            double worst = 0;
            for (int k = 0; k < 300; ++k) {
                const double x = ux(rng), y = uy(rng);
                const GeoPoint g = m.WeightedAffineFitPictureToGeo({x, y});
                const GeoPoint gp = plainAffinePictureToGeo(plainPoints, {x, y}, p1, p2);
                worst = std::max({worst, relDiff(g.lat, gp.lat), relDiff(g.lon, gp.lon)});
                const GeoPoint q = map.geoOf(x, y);
                const PicturePoint pp = m.WeightedAffineFitGeoToPicture(q);
                const PicturePoint ppp = plainAffineGeoToPicture(plainPoints, q, p1, p2);
                worst = std::max({worst, relDiff(pp.x, ppp.x), relDiff(pp.y, ppp.y)});
            }
            // The worst relative gap over 300 samples in both directions must stay below 1e-9.
            EXPECT_LT(worst, 1e-9) << "n=" << n << " p1=" << p1 << " p2=" << p2;
        }
    }
    // The similarity fit, on three nearly collinear points.
    TiePointSet line;
    line.add(tp(100, 100, 46.50, 7.50));
    line.add(tp(900, 420, 46.46, 7.58));
    line.add(tp(1500, 700, 46.43, 7.641));
    CalibrationModel m(line, {});
    ASSERT_TRUE(m.IsDegenerateLayout());
    for (int k = 0; k < 100; ++k) {
        const double x = ux(rng), y = uy(rng);
        const GeoPoint g = m.pictureToGeo({x, y});
        const GeoPoint gp = plainSimilarityPictureToGeo(enabledOf(line), {x, y});
        EXPECT_LT(std::max(relDiff(g.lat, gp.lat), relDiff(g.lon, gp.lon)), 1e-12);
        // Maps the plain similarity result back, so both directions are compared on the same
        // input.
        const PicturePoint p = m.geoToPicture(gp);
        const PicturePoint pp = plainSimilarityGeoToPicture(enabledOf(line), gp);
        EXPECT_LT(std::max(relDiff(p.x, pp.x), relDiff(p.y, pp.y)), 1e-9);
    }
}

// Weight factors that leave the range of a double are scaled instead of turning
// into infinities or zeros: a long double evaluation, which has the range, agrees.
TEST(Calibration, OverflowingAndUnderflowingWeightsStayExact)
{
    const SyntheticMap map;
    for (double scale : {1e-5, 1e5}) { // weight^-70 overflows, then underflows
        TiePointSet set = map.points(25, 5);
        for (size_t i = 0; i < set.size(); ++i)
            set.edit(i).weight = scale * (1 + 0.01 * set[i].weight);
        const auto plainPoints = enabledOf(set);
        CalibrationModel m(set, {0, 4, 70});
        for (auto [x, y] : {std::pair{500.0, 500.0}, {2000.0, 1500.0}, {3900.0, 100.0}}) {
            const GeoPoint g = m.WeightedAffineFitPictureToGeo({x, y});
            // The long double instantiation of the plain formula serves as the reference.
            const GeoPoint ref = plainAffinePictureToGeo<long double>(plainPoints, {x, y}, 4, 70);
            EXPECT_LT(relDiff(g.lat, ref.lat), 1e-9) << scale;
            EXPECT_LT(relDiff(g.lon, ref.lon), 1e-9) << scale;
            const GeoPoint q = map.geoOf(x, y);
            const PicturePoint p = m.WeightedAffineFitGeoToPicture(q);
            const PicturePoint pref = plainAffineGeoToPicture<long double>(plainPoints, q, 4, 70);
            EXPECT_LT(relDiff(p.x, pref.x), 1e-9) << scale;
            EXPECT_LT(relDiff(p.y, pref.y), 1e-9) << scale;
        }
    }
    // Exponents so large that d^-p1 leaves the range for every point: still positions.
    TiePointSet set = map.points(25, 5);
    // Only finiteness is checked, including for a negative exponent.
    for (double p1 : {150.0, 400.0, -400.0}) {
        CalibrationModel m(set, {0, p1, 2});
        for (double x : {500.0, 2000.0, 3900.0}) {
            const GeoPoint g = m.WeightedAffineFitPictureToGeo({x, x / 2});
            EXPECT_TRUE(std::isfinite(g.lat) && std::isfinite(g.lon)) << p1;
            const PicturePoint p = m.WeightedAffineFitGeoToPicture(map.geoOf(x, x / 2));
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << p1;
        }
    }
}

TEST(Calibration, ZeroAndNegativeWeightsPullTheFitThroughThePoint)
{
    const SyntheticMap map;
    TiePointSet set = map.points(30, 9);
    // Move one point off the smooth relation by 80 pixels and give it weight 0.
    set.edit(4).x += 80;
    // Both a zero and a negative weight must draw the fit through point 4.
    for (double weight : {0.0, -3.0}) {
        set.edit(4).weight = weight;
        for (auto [p1, p2] : {std::pair{4.0, 2.0}, {2.0, 4.0}, {4.0, 7.0}}) {
            CalibrationModel m(set, {0, p1, p2});
            // Half a pixel from the point, the fit follows the point, not its neighbours.
            const GeoPoint g = m.pictureToGeo({set[4].x + 0.5, set[4].y});
            ASSERT_TRUE(std::isfinite(g.lat) && std::isfinite(g.lon));
            // Within 2 metres of the tie point, although the neighbours imply a position 80 pixels
            // away.
            EXPECT_LT(GeoDistanceMetres(g, set[4].geo()), 2.0) << weight << " " << p1 << " " << p2;
            const PicturePoint p = m.geoToPicture({set[4].lat + 1e-6, set[4].lon});
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            EXPECT_LT(std::hypot(p.x - set[4].x, p.y - set[4].y), 2.0);
            // Elsewhere everything stays finite.
            for (double x : {0.0, 1000.0, 5000.0}) {
                const GeoPoint e = m.pictureToGeo({x, x});
                EXPECT_TRUE(std::isfinite(e.lat) && std::isfinite(e.lon));
            }
        }
    }
}

TEST(Calibration, NoEnabledPointsAndPolesGiveFinitePositions)
{
    TiePointSet none;
    none.add(tp(1, 1, 46, 7, 1, 0));
    none.add(tp(2, 2, 47, 8, 1, 0));
    CalibrationModel empty(none, {});
    // With no enabled points both directions return zero coordinates.
    EXPECT_EQ(empty.geoToPicture({46, 7}).x, 0);
    EXPECT_EQ(empty.pictureToGeo({1, 1}).lat, 0);

    // Three points at the north pole with different longitudes: degenerate layout,
    // and a similarity fit whose longitude scale vanishes.
    TiePointSet pole;
    pole.add(tp(100, 100, 90, 0));
    pole.add(tp(200, 100, 90, 90));
    pole.add(tp(300, 100, 90, 180));
    CalibrationModel m(pole, {});
    // At latitude 90 the cosine used for the longitude scale is about zero.
    ASSERT_TRUE(m.IsDegenerateLayout());
    const PicturePoint p = m.geoToPicture({89.9, 45});
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    const GeoPoint g = m.pictureToGeo({150, 120});
    EXPECT_TRUE(std::isfinite(g.lat) && std::isfinite(g.lon));

    // Two points at exactly the same position: the centre of their pictures.
    TiePointSet same;
    same.add(tp(100, 100, 46, 7));
    same.add(tp(300, 500, 46, 7));
    CalibrationModel s(same, {});
    const PicturePoint c = s.geoToPicture({46.1, 7.1});
    // The midpoint of (100, 100) and (300, 500) is (200, 300), whatever geographic position is
    // asked.
    EXPECT_DOUBLE_EQ(c.x, 200);
    EXPECT_DOUBLE_EQ(c.y, 300);
}
