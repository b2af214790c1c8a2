#pragma once

#include <cstdio>

namespace velm::cli {

// velm get-tile [--provider INDEX|IDENTIFIER] Z X Y FILE: fetches one tile into FILE.
// Exit status 0 when the tile was had, 1 when not (FILE then holds the placeholder
// tile), 2 on bad arguments.
int runGetTile(int argc, char **argv, std::FILE *out, std::FILE *err);

// velm location: prints the approximate user location as "longitude latitude".
int runLocation(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
