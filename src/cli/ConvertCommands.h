#pragma once

#include <cstdio>

namespace velm::cli {

// velm to-geo and velm to-picture; return the process exit status.
int runToGeo(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err);
int runToPicture(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err);

extern const char *const kToGeoHelp;
extern const char *const kToPictureHelp;

} // namespace velm::cli
