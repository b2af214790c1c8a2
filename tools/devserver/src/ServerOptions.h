#pragma once
// Settings of a server run, filled from the command line.

#include <cstddef>
#include <cstdint>
#include "TileFaults.h"

#include <string>
#include <vector>

namespace devserver {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8765; // the client's default deployment points here; 0 picks a free port
    std::string dataDir;
    std::string uploadUser;         // empty: the development default
    std::string uploadPasswordFile; // empty: the development default password
    double latitude = 46.8182;      // answer of the location lookup
    double longitude = 8.2275;
    // The key of the places service; the client's built-in development key.
    std::string placesKey = "quenlar-devserver-places-key-0123456789";
    std::size_t maxUploadBytes = std::size_t(512) << 20;
    std::uintmax_t uploadQuotaBytes = 0; // all stored uploads together; 0: no limit
    std::vector<TileFaultRule> tileFaults; // tile layers that fail on purpose
    // The update descriptor made from options instead of DIR/update.xml: on when a
    // version is given. The file is served at /designer/download/ + its name; the
    // descriptor's "user-url" points there and its "sha256" is the file's, unless
    // given ("-" leaves the attribute out).
    std::string updateVersion;
    std::string updateMessage;
    std::string updateFile;
    std::string updateUserUrl;
    std::string updateSha256;
};

} // namespace devserver
