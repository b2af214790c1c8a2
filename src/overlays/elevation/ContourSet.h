#pragma once
// Contour lines traced through an elevation grid, with the picture position of every
// node.

#include "model/GeoTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velm {

class UserPrompt;
struct ElevationGrid;

struct ContourNode {
    GeoPoint geo;
    PicturePoint picture;
};

struct Contour {
    // Level of the boundary polygon of the tie points, drawn with the contours.
    static constexpr int kBoundaryLevel = -239;

    int level = 0; // metres
    std::vector<ContourNode> nodes;
};

struct ContourSet {
    int interval = 20;
    int indexInterval = 100;
    std::vector<std::unique_ptr<Contour>> contours; // in creation order
    // Size of the mapped area in picture pixels, for the drawing density.
    double area = 0;
    int segmentCount = 0;
};

// Most segments one tracing adds before it gives up.
inline constexpr int kMaxContourSegments = 200000;

struct TraceOptions {
    // Lattice step; 0 derives it from the metres per pixel.
    int step = 0;
    // A fixed contour interval (metres); 0 chooses it from the terrain.
    int interval = 0;
};

// Traces the contour lines of `grid` into `set` every d lattice cells, d following the
// map scale (metres per pixel / 7.5, at least 1). False, with "Too many contour lines"
// shown, when no interval suits the terrain or the segments exceed the limit; the
// contours traced so far stay.
bool TraceContours(const ElevationGrid &grid, double metresPerPixel, ContourSet &set, UserPrompt &prompt,
                   const TraceOptions &options = {});

// The lattice step and the terrain measure V that choose the interval.
int ContourStep(double metresPerPixel);
std::int64_t TerrainMeasure(const ElevationGrid &grid, int step);
// Sets interval and index interval from V; false when none suits and the interval
// stays 0.
bool ChooseContourInterval(std::int64_t terrainMeasure, ContourSet &set);

} // namespace velm
