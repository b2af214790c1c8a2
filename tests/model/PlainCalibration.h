#pragma once
// The fits written out step by step, with std::pow, normalised weights and the
// per-point products, exactly as the calibration is defined. The optimised model
// must agree with these.

#include "model/TiePointSet.h"

#include <cmath>
#include <vector>

namespace velm::testing {

struct PlainPoint {
    double lat, lon, x, y, weight;
};

inline std::vector<PlainPoint> enabledOf(const TiePointSet &set)
{
    std::vector<PlainPoint> r;
    for (size_t i = 0; i < set.size(); ++i)
        if (set[i].use)
            r.push_back({set[i].lat, set[i].lon, set[i].x, set[i].y, set[i].weight});
    return r;
}

template <typename Real = double>
PicturePoint plainAffineGeoToPicture(const std::vector<PlainPoint> &pts, GeoPoint g, double p1, double p2)
{
    const Real c = std::cos(g.lat * Real(M_PI) / 180);
    std::vector<Real> w(pts.size());
    Real sum = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const Real d = std::sqrt(std::pow(g.lat - pts[i].lat, 2) + std::pow((g.lon - pts[i].lon) * c, 2));
        if (d < 1e-10)
            return {pts[i].x, pts[i].y};
        w[i] = std::pow(d + 1e-4, -p1) * std::pow(Real(pts[i].weight), -p2);
        sum += w[i];
    }
    Real mlat = 0, mlon = 0, mx = 0, my = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        w[i] /= sum;
        mlat += w[i] * pts[i].lat;
        mlon += w[i] * pts[i].lon;
        mx += w[i] * pts[i].x;
        my += w[i] * pts[i].y;
    }
    std::vector<Real> u(pts.size()), v(pts.size()), p(pts.size()), q(pts.size());
    Real Suu = 0, Svv = 0, Suv = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const Real s = std::sqrt(w[i]);
        u[i] = (pts[i].lat - mlat) * s;
        v[i] = (pts[i].lon - mlon) * s;
        p[i] = (pts[i].x - mx) * s;
        q[i] = (pts[i].y - my) * s;
        Suu += u[i] * u[i];
        Svv += v[i] * v[i];
        Suv += u[i] * v[i];
    }
    const Real det = Suu * Svv - Suv * Suv;
    if (det == 0)
        return {double(mx), double(my)};
    Real Cxu = 0, Cxv = 0, Cyu = 0, Cyv = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const Real gg = (Svv * u[i] - Suv * v[i]) / det;
        const Real h = (Suu * v[i] - Suv * u[i]) / det;
        Cxu += p[i] * gg;
        Cxv += p[i] * h;
        Cyu += q[i] * gg;
        Cyv += q[i] * h;
    }
    const Real dlat = g.lat - mlat, dlon = g.lon - mlon;
    return {double(mx + Cxu * dlat + Cxv * dlon), double(my + Cyu * dlat + Cyv * dlon)};
}

template <typename Real = double>
GeoPoint plainAffinePictureToGeo(const std::vector<PlainPoint> &pts, PicturePoint pp, double p1, double p2)
{
    std::vector<Real> w(pts.size());
    Real sum = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const Real d = std::sqrt(std::pow(pp.x - pts[i].x, 2) + std::pow(pp.y - pts[i].y, 2));
        if (d < 1e-10)
            return {pts[i].lat, pts[i].lon};
        w[i] = std::pow(d + 1e-4, -p1) * std::pow(Real(pts[i].weight), -p2);
        sum += w[i];
    }
    Real mlat = 0, mlon = 0, mx = 0, my = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        w[i] /= sum;
        mlat += w[i] * pts[i].lat;
        mlon += w[i] * pts[i].lon;
        mx += w[i] * pts[i].x;
        my += w[i] * pts[i].y;
    }
    std::vector<Real> u(pts.size()), v(pts.size()), p(pts.size()), q(pts.size());
    Real Spp = 0, Sqq = 0, Spq = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const Real s = std::sqrt(w[i]);
        u[i] = (pts[i].lat - mlat) * s;
        v[i] = (pts[i].lon - mlon) * s;
        p[i] = (pts[i].x - mx) * s;
        q[i] = (pts[i].y - my) * s;
        Spp += p[i] * p[i];
        Sqq += q[i] * q[i];
        Spq += p[i] * q[i];
    }
    const Real det = Spp * Sqq - Spq * Spq;
    if (det == 0)
        return {double(mlat), double(mlon)};
    Real Cax = 0, Cay = 0, Cox = 0, Coy = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const Real gg = (Sqq * p[i] - Spq * q[i]) / det;
        const Real h = (Spp * q[i] - Spq * p[i]) / det;
        Cax += u[i] * gg;
        Cay += u[i] * h;
        Cox += v[i] * gg;
        Coy += v[i] * h;
    }
    const Real dx = pp.x - mx, dy = pp.y - my;
    return {double(mlat + Cax * dx + Cay * dy), double(mlon + Cox * dx + Coy * dy)};
}

inline PicturePoint plainSimilarityGeoToPicture(const std::vector<PlainPoint> &pts, GeoPoint g)
{
    double mlat = 0, mlon = 0, mx = 0, my = 0;
    for (const auto &t : pts) {
        mlat += t.lat; mlon += t.lon; mx += t.x; my += t.y;
    }
    const double n = double(pts.size());
    mlat /= n; mlon /= n; mx /= n; my /= n;
    const double c = std::cos(mlat * M_PI / 180);
    double S = 0, A = 0, B = 0;
    for (const auto &t : pts) {
        const double u = t.lat - mlat, v = (t.lon - mlon) * c, p = t.x - mx, q = t.y - my;
        S += u * u + v * v;
        A += v * p - u * q;
        B += u * p + v * q;
    }
    const double a = A / S, b = B / S;
    const double du = g.lat - mlat, dv = (g.lon - mlon) * c;
    return {mx + b * du + a * dv, my + b * dv - a * du};
}

inline GeoPoint plainSimilarityPictureToGeo(const std::vector<PlainPoint> &pts, PicturePoint pp)
{
    double mlat = 0, mlon = 0, mx = 0, my = 0;
    for (const auto &t : pts) {
        mlat += t.lat; mlon += t.lon; mx += t.x; my += t.y;
    }
    const double n = double(pts.size());
    mlat /= n; mlon /= n; mx /= n; my /= n;
    const double c = std::cos(mlat * M_PI / 180);
    double S = 0, A = 0, B = 0;
    for (const auto &t : pts) {
        const double u = t.lat - mlat, v = t.lon - mlon, p = t.x - mx, q = (t.y - my) * c;
        S += p * p + q * q;
        A += v * p - u * q;
        B += u * p + v * q;
    }
    if (S == 0)
        return {0, 0};
    const double a = A / S, b = B / S;
    const double dx = pp.x - mx, dy = pp.y - my;
    return {mlat + b * dx - a * c * dy, mlon + a * dx + b * c * dy};
}

} // namespace velm::testing
