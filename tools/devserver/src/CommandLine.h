#pragma once
// The devserver's command line:
//
//   quenlar-devserver [--host H] [--port P] [--data DIR] [--upload-user U]
//                     [--upload-password-file F] [--location LAT,LON] [--max-upload-mb N]
//                     [--places-key K]
//                     [--unreachable-layer ID:LAYER]... [--cut-off-layer ID:LAYER]...
//                     [--big-tile-layer ID:LAYER]...
//                     [--update-version V [--update-message M] [--update-file F]
//                      [--update-user-url U] [--update-sha256 H]]
//   quenlar-devserver add-user [--data DIR] EMAIL
//   quenlar-devserver seed [--data DIR] [--maps N] [--creator ID] [--base-url URL]
//                          [--no-pictures]
//   quenlar-devserver activate [--data DIR] ID
//   quenlar-devserver add-places [--data DIR] < PLACES
//   quenlar-devserver make-srtm [--data DIR | --out FILE] NAME...
//   quenlar-devserver --help
//
// Options may also be written "--name=value".

#include "ServerOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devserver {

struct SeedOptions {
    std::int64_t maps = 12;
    bool pictures = true; // draw and store a picture and a thumbnail per map
    std::int64_t creatorId = 1; // not a registered user: the maps belong to "someone else"
    std::string baseUrl = "http://127.0.0.1:8765/maps9/";
};

struct Command {
    enum class Kind { Serve, AddUser, Seed, Activate, AddPlaces, MakeSrtm, Help, Invalid };
    Kind kind = Kind::Serve;
    ServerOptions serve;  // serve; its dataDir is also the folder of add-user and seed
    std::string email;    // add-user
    SeedOptions seed;     // seed
    std::int64_t mapId = 0; // activate
    std::vector<std::string> tileNames; // make-srtm
    std::string out;                    // make-srtm --out
    std::string error;    // Invalid
};

Command parseCommandLine(const std::vector<std::string> &args);

const char *helpText();

} // namespace devserver
