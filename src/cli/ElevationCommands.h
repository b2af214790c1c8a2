#pragma once
// velm contours and velm elevation: the elevation overlay of a map without a window.

#include <cstdio>

namespace velm::cli {

int runContours(int argc, char **argv, std::FILE *out, std::FILE *err);
int runElevation(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
