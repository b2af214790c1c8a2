#pragma once

#include <cstdio>

namespace velm::cli {

// velm get-tile [--provider INDEX|IDENTIFIER] Z X Y FILE: fetches one tile into FILE.
// Exit status 0 when the tile was had, 1 when not (FILE then holds the placeholder
// tile), 2 on bad arguments.
int runGetTile(int argc, char **argv, std::FILE *out, std::FILE *err);

// velm location: prints the approximate user location as "longitude latitude".
int runLocation(int argc, char **argv, std::FILE *out, std::FILE *err);

// velm check-update: fetches the update descriptor and prints the announced version
// and whether it is newer than this program. Exit status 0, 1 when the check failed.
int runCheckUpdate(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
