#pragma once

#include <cstdio>

namespace velm::cli {

// velm tiles [--keep-files] [-o ARCHIVE] MAP: the tile pyramid of the map's picture.
int runTiles(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
