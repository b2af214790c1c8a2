#pragma once

#include <cstdio>

namespace velm::cli {

// velm publish: publishes map documents to the map server; returns the exit status.
int runPublish(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
