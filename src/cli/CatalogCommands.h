#pragma once

#include <cstdio>

namespace velm::cli {

// velm catalog, velm open-server and velm sync; they return the process exit status.
int runCatalog(int argc, char **argv, std::FILE *out, std::FILE *err);
int runOpenServer(int argc, char **argv, std::FILE *out, std::FILE *err);
int runSync(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
