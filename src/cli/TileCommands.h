#pragma once

#include <cstdio>

namespace velm::cli {

// velm providers [--tile Z X Y]: lists the tile providers in map type order and, with
// --tile, the address of every layer of that tile for each of them.
int runProviders(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
