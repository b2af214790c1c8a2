#include "shell/VelmDocDummy.h"

namespace velm {

bool CVelmDocDummy::LoadAndSeed(const std::string &path)
{
    // Restoring a state with another picture path loads that picture and takes its
    // size, and nothing else: no map document next to the picture is read.
    DocumentSnapshot state;
    state.picturePath = path;
    RestoreSnapshot(state);
    if (!picture() || picture()->isNull())
        return false;
    int W = picture()->width(), H = picture()->height();
    const int o = picture()->orientation();
    if (o == 6 || o == 8)
        std::swap(W, H);
    setPictureSize(W, H);
    SeedPoints(points(), W, H);
    return true;
}

void CVelmDocDummy::SeedPoints(TiePointSet &points, int W, int H)
{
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
