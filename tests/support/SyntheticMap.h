#pragma once
// Deterministic tie-point sets for tests and benchmarks: a picture of a mountain
// area, rotated against north and mildly distorted, so that the local fits matter.

#include "model/TiePointSet.h"

#include <cmath>
#include <random>

namespace velm::testing {

struct SyntheticMap {
    int width = 4000;
    int height = 3000;
    double lat0 = 46.52;   // picture top-left corner
    double lon0 = 7.48;
    double degPerPixel = 1.5e-5;
    double rotation = 0.3; // radians against north-up

    GeoPoint geoOf(double x, double y) const
    {
        const double c = std::cos(rotation), s = std::sin(rotation);
        // gentle non-linearity, as a hand-drawn trail map has
        const double xd = x + 2e-5 * (y - 1500) * (y - 1500);
        const double yd = y + 1e-5 * (x - 2000) * (x - 2000);
        const double east = (c * xd + s * yd) * degPerPixel;
        const double south = (-s * xd + c * yd) * degPerPixel;
        return {lat0 - south, lon0 + east / std::cos(lat0 * 3.14159265358979323846 / 180)};
    }

    TiePointSet points(int count, unsigned seed = 7) const
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> ux(0, width), uy(0, height), uw(1, 20);
        TiePointSet set;
        for (int i = 0; i < count; ++i) {
            TiePoint p;
            p.x = ux(rng);
            p.y = uy(rng);
            const GeoPoint g = geoOf(p.x, p.y);
            p.lat = g.lat;
            p.lon = g.lon;
            p.weight = uw(rng);
            set.add(p);
        }
        return set;
    }
};

} // namespace velm::testing
