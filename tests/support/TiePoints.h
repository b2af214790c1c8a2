#pragma once
// Tie points for tests, written as picture position and geographic position.

#include "model/TiePoint.h"

namespace velm::testing {

inline TiePoint tiePointAt(double x, double y, double lat, double lon, int use = 1)
{
    TiePoint p;
    p.x = x;
    p.y = y;
    p.lat = lat;
    p.lon = lon;
    p.use = use;
    return p;
}

} // namespace velm::testing
