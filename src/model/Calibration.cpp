#include "model/Calibration.h"

#include "model/TiePointSet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace velm {

namespace {

constexpr double kHitDistance = 1e-10;
constexpr double kDistanceOffset = 1e-4;
// A weight sum outside this range has overflowed or underflowed (or lost its
// precision to subnormal numbers); the weights are then recomputed in log space.
constexpr double kMinSafeSum = 1e-280;
constexpr double kMaxSafeSum = 1e280;
// Point counts up to this size keep their per-evaluation weights on the stack.
constexpr size_t kStackPoints = 1024;

double clampWeight(double w)
{
    if (!(w >= CalibrationModel::kMinWeight)) // also NaN
        return CalibrationModel::kMinWeight;
    return std::min(w, CalibrationModel::kMaxWeight);
}

double integerPower(double base, int exponent)
{
    double result = 1.0;
    while (exponent > 0) {
        if (exponent & 1)
            result *= base;
        base *= base;
        exponent >>= 1;
    }
    return result;
}

struct Pair {
    double first;
    double second;
};

// The weighted affine fit shared by both directions.
//
// The source coordinates (s1, s2) are those of the evaluated position: latitude and
// longitude, or x and y. `scale2` scales the second source coordinate in the
// distance only (the cosine of the latitude for geographic input). The target
// coordinates (t1, t2) are the other side of each point. All coordinates are
// relative to the model's reference point; the result is relative too, except for a
// hit on a point, which returns that point's exact values through `hit`.
struct WeightedInput {
    const double *s1, *s2, *t1, *t2;
    const double *weightFactor, *logWeightFactor;
    size_t n;
    double q1, q2;   // evaluated position
    double scale2;   // distance scale of the second coordinate
    size_t skip = static_cast<size_t>(-1); // a point to leave out, or none
};

class DistanceFactor {
public:
    DistanceFactor(int mode, int intExponent, double p1)
        : m_mode(mode), m_int(intExponent), m_p1(p1) {}

    // dist[i] = distance + offset, w[i] = d^-p1 * weight factor, for every point;
    // `nearest` receives the smallest dist.
    void fill(const WeightedInput &in, double *dist, double *w, double &nearest) const
    {
        switch (m_mode) {
        case 0:
            fillWith(in, dist, w, nearest, [](double d) {
                const double inv = 1.0 / d;
                const double inv2 = inv * inv;
                return inv2 * inv2;
            });
            break;
        case 1:
            fillWith(in, dist, w, nearest, [](double d) {
                const double inv = 1.0 / d;
                return inv * inv;
            });
            break;
        case 2: {
            const int e = m_int;
            fillWith(in, dist, w, nearest,
                     [e](double d) { return e >= 0 ? integerPower(1.0 / d, e) : integerPower(d, -e); });
            break;
        }
        default: {
            const double p1 = m_p1;
            fillWith(in, dist, w, nearest, [p1](double d) { return std::exp(-p1 * std::log(d)); });
            break;
        }
        }
    }

private:
    template <typename Power>
    static void fillWith(const WeightedInput &in, double *dist, double *w, double &nearest, Power power)
    {
        const size_t n = in.n;
        double least = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < n; ++i) {
            const double a = in.q1 - in.s1[i];
            const double b = (in.q2 - in.s2[i]) * in.scale2;
            const double di = std::sqrt(a * a + b * b) + kDistanceOffset;
            dist[i] = di;
            w[i] = power(di) * in.weightFactor[i];
            least = std::min(least, di);
        }
        nearest = least;
    }

    int m_mode;
    int m_int;
    double m_p1;
};

// Returns false and sets `hitIndex` when the position lies on a point.
bool weightedFit(const WeightedInput &in, const DistanceFactor &factor, double p1,
                 bool alwaysLog, Pair &result, size_t &hitIndex)
{
    const size_t n = in.n;
    double stackBuffer[kStackPoints];
    std::unique_ptr<double[]> heapBuffer;
    double *w = stackBuffer;
    if (n > kStackPoints) {
        heapBuffer = std::make_unique<double[]>(2 * n);
        w = heapBuffer.get();
    }
    double stackDistances[kStackPoints];
    double *dist = n > kStackPoints ? heapBuffer.get() + n : stackDistances;

    // Pass 1: distances and weights, in a loop without branches so that it runs on
    // vector units; then the first hit in set order, if any.
    double nearest = std::numeric_limits<double>::infinity();
    factor.fill(in, dist, w, nearest);
    if (in.skip < n) {
        w[in.skip] = 0;
        dist[in.skip] = std::numeric_limits<double>::infinity();
        nearest = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < n; ++i)
            if (i != in.skip)
                nearest = std::min(nearest, dist[i]);
    }
    if (nearest < kHitDistance + kDistanceOffset) {
        for (size_t i = 0; i < n; ++i) {
            if (i != in.skip && dist[i] - kDistanceOffset < kHitDistance) {
                // The distance before the offset decides, as for the plain rule.
                const double a = in.q1 - in.s1[i];
                const double b = (in.q2 - in.s2[i]) * in.scale2;
                if (std::sqrt(a * a + b * b) < kHitDistance) {
                    hitIndex = i;
                    return false;
                }
            }
        }
    }
    if (alwaysLog)
        std::fill(w, w + n, 0.0);
    double sum = 0, m1 = 0, m2 = 0, mt1 = 0, mt2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double wi = w[i];
        sum += wi;
        m1 += wi * in.s1[i];
        m2 += wi * in.s2[i];
        mt1 += wi * in.t1[i];
        mt2 += wi * in.t2[i];
    }

    if (!(sum > kMinSafeSum && sum < kMaxSafeSum)) {
        // Overflow or underflow of d^-p1 * weight^-p2: the same weights, scaled by a
        // common factor that keeps the largest at 1. Normalisation removes the scale.
        double maxLog = -std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < n; ++i) {
            if (i == in.skip)
                continue;
            const double lw = -p1 * std::log(dist[i]) + in.logWeightFactor[i];
            w[i] = lw;
            maxLog = std::max(maxLog, lw);
        }
        sum = m1 = m2 = mt1 = mt2 = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i == in.skip) {
                w[i] = 0;
                continue;
            }
            const double wi = std::exp(w[i] - maxLog);
            w[i] = wi;
            sum += wi;
            m1 += wi * in.s1[i];
            m2 += wi * in.s2[i];
            mt1 += wi * in.t1[i];
            mt2 += wi * in.t2[i];
        }
        if (!(sum > 0) || !std::isfinite(sum)) {
            result = {0, 0};
            return true;
        }
    }

    const double inv = 1.0 / sum;
    m1 *= inv;
    m2 *= inv;
    mt1 *= inv;
    mt2 *= inv;

    // Pass 2: the weighted, centred normal equations.
    double S11 = 0, S22 = 0, S12 = 0, T1S1 = 0, T1S2 = 0, T2S1 = 0, T2S2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double wi = w[i];
        const double u = in.s1[i] - m1;
        const double v = in.s2[i] - m2;
        const double p = in.t1[i] - mt1;
        const double q = in.t2[i] - mt2;
        const double wu = wi * u;
        const double wv = wi * v;
        S11 += wu * u;
        S22 += wv * v;
        S12 += wu * v;
        T1S1 += wu * p;
        T1S2 += wv * p;
        T2S1 += wu * q;
        T2S2 += wv * q;
    }
    S11 *= inv;
    S22 *= inv;
    S12 *= inv;
    T1S1 *= inv;
    T1S2 *= inv;
    T2S1 *= inv;
    T2S2 *= inv;

    const double det = S11 * S22 - S12 * S12;
    if (det == 0) {
        result = {mt1, mt2};
        return true;
    }
    const double c11 = (S22 * T1S1 - S12 * T1S2) / det;
    const double c12 = (S11 * T1S2 - S12 * T1S1) / det;
    const double c21 = (S22 * T2S1 - S12 * T2S2) / det;
    const double c22 = (S11 * T2S2 - S12 * T2S1) / det;
    const double d1 = in.q1 - m1;
    const double d2 = in.q2 - m2;
    result = {mt1 + c11 * d1 + c12 * d2, mt2 + c21 * d1 + c22 * d2};
    // A nearly singular system can overflow the coefficients; the weighted centre is
    // the sound answer then, as for an exactly singular one.
    if (!std::isfinite(result.first) || !std::isfinite(result.second))
        result = {mt1, mt2};
    return true;
}

} // namespace

CalibrationModel::CalibrationModel(const TiePointSet &points, const CalibrationSettings &settings,
                                   std::ptrdiff_t skip)
    : m_settings(settings)
{
    const size_t n = points.size();
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
        const TiePoint &p = points[i];
        if (!p.use || static_cast<std::ptrdiff_t>(i) == skip)
            continue;
        if (first) {
            m_refLat = p.lat;
            m_refLon = p.lon;
            m_refX = p.x;
            m_refY = p.y;
            first = false;
        }
        add(p, i);
    }
    prepare();
}

std::ptrdiff_t CalibrationModel::packedIndexOf(size_t setIndex) const
{
    auto it = std::lower_bound(m_setIndex.begin(), m_setIndex.end(), setIndex);
    if (it == m_setIndex.end() || *it != setIndex)
        return -1;
    return it - m_setIndex.begin();
}

void CalibrationModel::add(const TiePoint &p, size_t setIndex)
{
    m_setIndex.push_back(setIndex);
    m_lat.push_back(p.lat - m_refLat);
    m_lon.push_back(p.lon - m_refLon);
    m_x.push_back(p.x - m_refX);
    m_y.push_back(p.y - m_refY);
    m_absLat.push_back(p.lat);
    m_absLon.push_back(p.lon);
    m_absX.push_back(p.x);
    m_absY.push_back(p.y);
    const double w = clampWeight(p.weight);
    m_weightFactor.push_back(std::pow(w, -m_settings.p2));
    m_logWeightFactor.push_back(-m_settings.p2 * std::log(w));
}

void CalibrationModel::prepare()
{
    const double p1 = m_settings.p1;
    if (p1 == 4.0) {
        m_power = DistancePower::Power4;
    } else if (p1 == 2.0) {
        m_power = DistancePower::Power2;
    } else if (p1 == std::trunc(p1) && std::fabs(p1) <= 64) {
        m_power = DistancePower::Integer;
        m_intExponent = static_cast<int>(p1);
    } else {
        m_power = DistancePower::General;
    }
    for (double f : m_weightFactor)
        if (!(f >= std::numeric_limits<double>::min() && f <= kMaxSafeSum))
            m_alwaysLogWeights = true;
    if (!std::isfinite(p1) || !std::isfinite(m_settings.p2))
        m_alwaysLogWeights = true;

    const size_t n = count();

    // Choice between the fits.
    m_degenerate = false;
    if (n <= 5 && n > 0) {
        double ma = 0, mo = 0;
        for (size_t i = 0; i < n; ++i) {
            ma += m_lat[i];
            mo += m_lon[i];
        }
        ma /= static_cast<double>(n);
        mo /= static_cast<double>(n);
        double saa = 0, soo = 0, sao = 0;
        for (size_t i = 0; i < n; ++i) {
            const double a = m_lat[i] - ma;
            const double o = m_lon[i] - mo;
            saa += a * a;
            soo += o * o;
            sao += a * o;
        }
        const double spread = saa + soo;
        const double quotient = std::fabs(saa * soo - sao * sao) / (spread * spread);
        m_degenerate = quotient < 0.01; // false for NaN: no spread at all
    }

    // Similarity fit: means, then the two least-squares rotations with scale.
    if (n == 0)
        return;
    double mlat = 0, mlon = 0, mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mlat += m_lat[i];
        mlon += m_lon[i];
        mx += m_x[i];
        my += m_y[i];
    }
    const double dn = static_cast<double>(n);
    mlat /= dn;
    mlon /= dn;
    mx /= dn;
    my /= dn;
    m_simMeanLat = mlat;
    m_simMeanLon = mlon;
    m_simMeanX = mx;
    m_simMeanY = my;
    const double c = std::cos((mlat + m_refLat) * kDegToRad);
    m_simCos = c;

    double S = 0, A = 0, B = 0, S2 = 0, A2 = 0, B2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double u = m_lat[i] - mlat;
        const double lonDev = m_lon[i] - mlon;
        const double p = m_x[i] - mx;
        const double yDev = m_y[i] - my;
        // geo to picture: longitude scaled
        const double v = lonDev * c;
        S += u * u + v * v;
        A += v * p - u * yDev;
        B += u * p + v * yDev;
        // picture to geo: the picture's y deviation scaled
        const double q = yDev * c;
        S2 += p * p + q * q;
        A2 += lonDev * p - u * q;
        B2 += u * p + lonDev * q;
    }
    m_simS = S;
    m_simA = S != 0 ? A / S : 0;
    m_simB = S != 0 ? B / S : 0;
    m_simS2 = S2;
    m_simA2 = S2 != 0 ? A2 / S2 : 0;
    m_simB2 = S2 != 0 ? B2 / S2 : 0;
}

PicturePoint CalibrationModel::SimilarityFitGeoToPicture(const GeoPoint &g) const
{
    if (count() == 0)
        return {0, 0};
    const double mx = m_simMeanX + m_refX;
    const double my = m_simMeanY + m_refY;
    // All points at one position (or at a pole, where the scaled longitudes vanish):
    // no rotation can be fitted, and the centre of the points is the sound answer.
    if (m_simS == 0 || !std::isfinite(m_simA) || !std::isfinite(m_simB))
        return {mx, my};
    const double du = (g.lat - m_refLat) - m_simMeanLat;
    const double dv = ((g.lon - m_refLon) - m_simMeanLon) * m_simCos;
    PicturePoint r{mx + m_simB * du + m_simA * dv, my + m_simB * dv - m_simA * du};
    if (!std::isfinite(r.x) || !std::isfinite(r.y))
        return {mx, my};
    return r;
}

GeoPoint CalibrationModel::SimilarityFitPictureToGeo(const PicturePoint &p) const
{
    if (count() == 0 || m_simS2 == 0 || !std::isfinite(m_simA2) || !std::isfinite(m_simB2))
        return {0, 0};
    const double dx = (p.x - m_refX) - m_simMeanX;
    const double dy = (p.y - m_refY) - m_simMeanY;
    const double c = m_simCos;
    GeoPoint r{m_refLat + m_simMeanLat + m_simB2 * dx - m_simA2 * c * dy,
               m_refLon + m_simMeanLon + m_simA2 * dx + m_simB2 * c * dy};
    if (!std::isfinite(r.lat) || !std::isfinite(r.lon))
        return {0, 0};
    return r;
}

PicturePoint CalibrationModel::WeightedAffineFitGeoToPicture(const GeoPoint &g) const
{
    return WeightedAffineFitGeoToPictureWithout(g, static_cast<size_t>(-1));
}

PicturePoint CalibrationModel::WeightedAffineFitGeoToPictureWithout(const GeoPoint &g, size_t skip) const
{
    const size_t remaining = count() - (skip < count() ? 1 : 0);
    if (remaining == 0)
        return {0, 0};
    const WeightedInput in{m_lat.data(), m_lon.data(), m_x.data(), m_y.data(),
                           m_weightFactor.data(), m_logWeightFactor.data(), count(),
                           g.lat - m_refLat, g.lon - m_refLon, std::cos(g.lat * kDegToRad), skip};
    const DistanceFactor factor(static_cast<int>(m_power), m_intExponent, m_settings.p1);
    Pair r{};
    size_t hit = 0;
    if (!weightedFit(in, factor, m_settings.p1, m_alwaysLogWeights, r, hit))
        return {m_absX[hit], m_absY[hit]};
    return {r.first + m_refX, r.second + m_refY};
}

GeoPoint CalibrationModel::WeightedAffineFitPictureToGeo(const PicturePoint &p) const
{
    if (count() == 0)
        return {0, 0};
    const WeightedInput in{m_x.data(), m_y.data(), m_lat.data(), m_lon.data(),
                           m_weightFactor.data(), m_logWeightFactor.data(), count(),
                           p.x - m_refX, p.y - m_refY, 1.0};
    const DistanceFactor factor(static_cast<int>(m_power), m_intExponent, m_settings.p1);
    Pair r{};
    size_t hit = 0;
    if (!weightedFit(in, factor, m_settings.p1, m_alwaysLogWeights, r, hit))
        return {m_absLat[hit], m_absLon[hit]};
    return {r.first + m_refLat, r.second + m_refLon};
}

} // namespace velm
