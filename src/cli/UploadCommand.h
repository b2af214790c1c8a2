#pragma once

#include <cstdio>

namespace velm::cli {

// velm upload [--exists | --validate] REMOTE [FILE]: a file sent to the upload host,
// with the progress on standard error; or whether the host has REMOTE (and whether it
// equals FILE).
int runUpload(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
