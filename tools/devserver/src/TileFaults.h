#pragma once
// Tile layers made to fail on purpose, so that clients can be tested against a tile
// server that is partly down. A layer is named by the client's provider identifier
// and layer number ("OSM.OPM:2"); the fault applies to the path shape of that layer,
// so every provider that uses the same path shape sees it too.

#include <string>
#include <vector>

namespace devserver {

enum class TileFault {
    Unreachable, // 503 without a picture
    CutOff,      // announces the whole picture, sends half of it, then drops the connection
    Big,         // a well-formed picture of 512 x 512 pixels instead of 256 x 256
    NotPicture,  // 200 with an HTML page, as a proxy or an overloaded server sends
    Stalled,     // 200 with the picture's length announced, then nothing for 30 s
    Huge,        // 200 "image/png" with 200 MB of bytes that are no picture
};

struct TileFaultRule {
    std::string layer; // "IDENTIFIER:LAYER"
    TileFault fault = TileFault::Unreachable;
};

// Checks "IDENTIFIER:LAYER" against the known providers; returns an error text or "".
std::string checkTileLayer(const std::string &layer);

} // namespace devserver
