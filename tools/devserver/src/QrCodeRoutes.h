#pragma once
// The QR-code picture service that catalogue KML balloons link to:
//
//   GET /img.php?s=S&d=DATA    a PNG of the QR code of DATA (after percent-decoding),
//                              S pixels per module (1 to 10, default 3), with the
//                              standard quiet zone of four modules; black on white.
//
// DATA must be 1 to 1024 bytes; anything else, or a bad S, is status 400.

#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace devserver {

// The PNG, or nothing when the data cannot be encoded.
std::optional<std::string> renderQrCode(const std::string &data, int moduleSize);

void registerQrCodeRoutes(httplib::Server &server);

} // namespace devserver
