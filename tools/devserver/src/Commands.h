#pragma once
// The devserver's commands; each returns the process exit status.

#include "CommandLine.h"

namespace devserver {

int runServer(const ServerOptions &options);
int runAddUser(const std::string &dataDir, const std::string &email);
int runSeed(const std::string &dataDir, const SeedOptions &options);
int runActivate(const std::string &dataDir, std::int64_t mapId);
int runAddPlaces(const std::string &dataDir);
// Writes synthetic elevation tiles into the data folder's srtm/ folder, or the one
// named tile to `out` when it is not empty.
int runMakeSrtm(const std::string &dataDir, const std::string &out, const std::vector<std::string> &names);

} // namespace devserver
