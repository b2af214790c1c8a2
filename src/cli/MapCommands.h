#pragma once

#include <cstdio>

namespace velm::cli {

// Commands that read one map and report on its calibration; each returns the
// process exit status.
int runPoints(int argc, char **argv, std::FILE *out, std::FILE *err);
int runCheck(int argc, char **argv, std::FILE *out, std::FILE *err);
int runInfo(int argc, char **argv, std::FILE *out, std::FILE *err);
int runUserMarks(int argc, char **argv, std::FILE *out, std::FILE *err);
int runMesh(int argc, char **argv, std::FILE *out, std::FILE *err);
int runHull(int argc, char **argv, std::FILE *out, std::FILE *err);
int runGrid(int argc, char **argv, std::FILE *out, std::FILE *err);
int runAnalyse(int argc, char **argv, std::FILE *out, std::FILE *err);
int runNew(int argc, char **argv, std::FILE *out, std::FILE *err);
int runExportCsv(int argc, char **argv, std::FILE *out, std::FILE *err);
int runImportCsv(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
