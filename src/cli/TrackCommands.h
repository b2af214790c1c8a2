#pragma once

#include <cstdio>

namespace velm::cli {

// velm tracks FILE...: the tracks and waypoints of GPX, KML and KMZ files.
int runTracks(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
