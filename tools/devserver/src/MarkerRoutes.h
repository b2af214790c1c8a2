#pragma once
// Numbered map pins for the point markers of the web maps:
//
//   GET /markers/<colour><n>.png    colour: red, green, blue or gray;
//                                   n: the point's index, 0 to 999999, no leading zeros
//
// The reply is a 24 x 34 PNG: a disc of the colour with a white outline and a pointer
// whose tip, pixel (12, 33), is the point's position (the icon's anchor). The disc shows
// n + 1, the number the user sees, in white. Everything outside the pin is transparent.
//
//   GET /markers/quenlar_pin.png    the web site's map pin (catalogue KML placemarks):
//                                   a blue pin of the same shape with a white dot
//
// Other names under /markers/ fall through to later routes (the uploaded files), so
// they are 404 unless a file of that name was uploaded.

#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace devserver {

inline constexpr int kMarkerWidth = 24;
inline constexpr int kMarkerHeight = 34;

// The PNG of one pin; nothing for a colour other than the four above.
std::optional<std::string> renderMarkerIcon(const std::string &colour, long index);

std::string renderSitePin();

void registerMarkerRoutes(httplib::Server &server);

} // namespace devserver
