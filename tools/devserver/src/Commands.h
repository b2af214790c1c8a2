#pragma once
// The devserver's commands; each returns the process exit status.

#include "CommandLine.h"

namespace devserver {

int runServer(const ServerOptions &options);
int runAddUser(const std::string &dataDir, const std::string &email);
int runSeed(const std::string &dataDir, const SeedOptions &options);
int runActivate(const std::string &dataDir, std::int64_t mapId);
int runAddPlaces(const std::string &dataDir);

} // namespace devserver
