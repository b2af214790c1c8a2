#pragma once

#include <cstdio>

namespace velm::cli {

// velm batch: publishes every map document of a folder; returns the exit status.
int runBatch(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
