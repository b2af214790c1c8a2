#pragma once

#include <cstdio>

namespace velm::cli {

// velm pistes MAP: loads the map's pistes and lifts (fetching the reply file beside
// the map when it does not exist yet), one way per line.
int runPistes(int argc, char **argv, std::FILE *out, std::FILE *err);

// velm devices: the phone and tablet screens of the preview, with their pixels per inch.
int runDevices(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
