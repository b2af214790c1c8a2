#pragma once

#include <cstdio>

namespace velm::cli {

// velm places MAP [--radius METRES] [--name TEXT]: one search of the places service
// around the map's centre, one place per line.
int runPlaces(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
