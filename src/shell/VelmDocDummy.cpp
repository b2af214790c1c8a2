/*
 * Loads a picture into the reduced document and seeds the five matching points; each seed has zero
 * latitude and longitude and weight 1.
 */
#include "shell/VelmDocDummy.h"

namespace velm {

bool CVelmDocDummy::LoadAndSeed(const std::string &path)
{
    if (!LoadPictureOnly(path))
        return false;
    SeedPoints(points(), width(), height());
    return true;
}

void CVelmDocDummy::SeedPoints(TiePointSet &points, int W, int H)
{
    // For a 1000 × 600 picture: (500,120), (800,200), (666,480), (333,480), (200,200).
    const int seeds[5][2] = {
        {W / 2, H / 5}, {4 * W / 5, H / 3}, {2 * W / 3, 4 * H / 5}, {W / 3, 4 * H / 5}, {W / 5, H / 3},
    };
    for (const auto &seed : seeds) {
        TiePoint point;
        point.x = seed[0];
        point.y = seed[1];
        point.lat = 0;
        point.lon = 0;
        point.weight = 1.0;
        points.add(point);
    }
}

} // namespace velm
