#pragma once

#include <cstdio>

namespace velm::cli {

// velm geo-version [--provider P] --area S W N E [--zooms LOWEST HIGHEST] [--keep-files]
// OUT.geomap.velm: a map stitched from online tiles for an area.
int runGeoVersion(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
