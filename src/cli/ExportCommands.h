#pragma once

#include <cstdio>

namespace velm::cli {

// velm export-kml and velm export-json; they return the process exit status.
int runExportKml(int argc, char **argv, std::FILE *out, std::FILE *err);
int runExportJson(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
