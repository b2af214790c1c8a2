/*
 * Serves generated test-pattern PNG tiles on every route in kShapes, and can swap the answer for a
 * configured fault. At registration, each rule's "IDENTIFIER:LAYER" is mapped through kProviders
 * to a source name, which gives each path shape's fault. On a request, the matching route reads
 * zoom, column and row from the regex groups and answers 404 for a tile outside the grid.
 * Otherwise it renders the tile and either sends it or hands it to answerWithFault. A rendered
 * tile has a pale per-source background, a graticule spaced to the tile's width in degrees, a
 * frame on two edges and centred labels.
 */
#include "TileRoutes.h"

#include "FaultSwitch.h"
#include "PngImage.h"
#include "ShutdownSignal.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <thread>

namespace devserver {

namespace {

// Every normal tile is this many pixels square; the graticule maps degrees onto this width, and
// the Big fault doubles it.
constexpr int kTileEdge = 256;
// Zoom from a path may have two digits, up to 99; values above this are refused, which keeps the
// shift 1 << zoom well inside 64 bits.
constexpr int kHighestZoom = 30;

// How a path carries the tile: zoom, column, row in that order, zoom, row, column
// (ArcGIS), or one quadkey (Bing).
enum class Order { ZoomColumnRow, ZoomRowColumn, QuadKey };

// One route: a regex whose groups tileFromMatch reads in the given order, and a source name that
// both labels the tile and links it to provider layers.
struct TileShape {
    const char *pattern; // a cpp-httplib route regex over the path
    const char *source;  // drawn on the tile
    Order order;
    // Layers drawn over a base map have a see-through background, as real overlay
    // tiles (hill shading, contours, pistes) do.
    bool overlay = false;
};

// Three groups: a zoom of one or two digits, then two numbers of up to ten digits each, so stoll
// never overflows and no negative value can match.
#define ZXY R"((\d{1,2})/(\d{1,10})/(\d{1,10}))"
// Each source name here must equal a string in kProviders exactly, because faults are found by
// comparing them.
constexpr TileShape kShapes[] = {
    {"/" ZXY R"(\.png)", "OpenStreetMap", Order::ZoomColumnRow},
    {"/landshaded/" ZXY R"(\.png)", "OPM hill shading", Order::ZoomColumnRow, true},
    {"/nocontours/" ZXY R"(\.png)", "OpenPisteMap", Order::ZoomColumnRow, true},
    {"/toposm-contours/" ZXY R"(\.png)", "TopOSM contours", Order::ZoomColumnRow, true},
    {"/toposm-features/" ZXY R"(\.png)", "TopOSM features", Order::ZoomColumnRow, true},
    {"/toposm-color-relief/" ZXY R"(\.jpg)", "TopOSM relief", Order::ZoomColumnRow},
    {"/cycle/" ZXY R"(\.png)", "OSM/Cycle", Order::ZoomColumnRow},
    {"/cgi-bin/tilecache.cgi/1.0.0/osm/" ZXY R"(\.png)", "Petrose", Order::ZoomColumnRow},
    {"/tiles/1.0.0/osm/" ZXY R"(\.png)", "MapQuest", Order::ZoomColumnRow},
    {"/tiles/tcr.cgi/" ZXY, "USGS/National", Order::ZoomColumnRow},
    {"/tiles/tilecache.cgi/1.0.0/drg/" ZXY, "USGS/Topo", Order::ZoomColumnRow},
    {"/tiles/tilecache.cgi/1.0.0/naip/" ZXY, "USGS/Aerial", Order::ZoomColumnRow},
    {"/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/" ZXY, "ArcGIS/World", Order::ZoomRowColumn},
    {"/ArcGIS/rest/services/USA_Topo_Maps/MapServer/tile/" ZXY, "ArcGIS/USA", Order::ZoomRowColumn},
    {"/maptiler/maptile/newest/satellite.day/" ZXY "/256/png8", "Ovi/Satellite", Order::ZoomColumnRow},
    {"/tiles/r([0-3]{0,30})", "Bing/Normal", Order::QuadKey},
    {"/tiles/h([0-3]{0,30})", "Bing/Satellite", Order::QuadKey},
};
#undef ZXY

// The path shape (its source name) of each layer of each provider of the client.
struct ProviderLayers {
    const char *identifier;
    // Indexed by the client's layer number, so position 0 is layer 0.
    std::vector<const char *> sources;
};
// Providers can share a source: "OpenStreetMap" is both OSM.Mapnik layer 0 and OSM.OPM layer 0, so
// a fault named through either reaches both.
const ProviderLayers kProviders[] = {
    {"OSM.Mapnik", {"OpenStreetMap"}},
    {"OSM.OPM", {"OpenStreetMap", "OPM hill shading", "TopOSM contours", "OpenPisteMap"}},
    {"OSM.Cycle", {"OSM/Cycle"}},
    {"Petrose", {"Petrose"}},
    {"MapQuest", {"MapQuest"}},
    {"Bing.Normal", {"Bing/Normal"}},
    {"USGS.National", {"USGS/National"}},
    {"ArcGIS.World", {"ArcGIS/World"}},
    {"ArcGIS.USA", {"ArcGIS/USA"}},
    {"USGS.Topo", {"USGS/Topo"}},
    {"TopOSM", {"TopOSM relief", "TopOSM contours", "TopOSM features"}},
    {"Bing.Satellite", {"Bing/Satellite"}},
    {"USGS.Aerial", {"USGS/Aerial"}},
    {"Ovi.Satellite", {"Ovi/Satellite"}},
};

// The source of "IDENTIFIER:LAYER", or nothing when there is no such layer.
std::optional<std::string> sourceOfLayer(const std::string &layer)
{
    // The last colon splits, so an identifier may itself hold colons; a string with no colon, or
    // with nothing after it, gives nothing.
    const size_t colon = layer.rfind(':');
    if (colon == std::string::npos || colon + 1 >= layer.size())
        return std::nullopt;
    const std::string identifier = layer.substr(0, colon);
    const std::string number = layer.substr(colon + 1);
    // One or two decimal digits only, which keeps stoul from throwing; "OSM.OPM:02" is taken as
    // layer 2.
    if (number.size() > 2 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const size_t index = std::stoul(number);
    // Example: "OSM.OPM:2" gives identifier "OSM.OPM", index 2 and source "TopOSM contours", the
    // same source as "TopOSM:1".
    for (const ProviderLayers &provider : kProviders)
        if (identifier == provider.identifier && index < provider.sources.size())
            return std::string(provider.sources[index]);
    return std::nullopt;
}

// The fault of a source, if any (the last rule naming it wins).
std::optional<TileFault> faultOf(const std::vector<TileFaultRule> &faults, const std::string &source)
{
    std::optional<TileFault> result;
    for (const TileFaultRule &rule : faults)
        if (sourceOfLayer(rule.layer) == source)
            result = rule.fault;
    return result;
}

// A tile position; the 64-bit column and row hold values up to 2^30 - 1 for zooms up to 30.
struct TileAddress {
    int zoom = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// A tile of twice the edge: what a server configured for high-resolution screens
// sends, and a client that stitches 256-pixel tiles must refuse.
std::string renderBigTile(const std::string &source, const TileAddress &tile)
{
    // The frame covers only the top and left edges, two pixels thick. The five scale-4 labels
    // start at y 100 and step down 64 pixels, so the last starts at 356.
    const int edge = 2 * kTileEdge;
    RgbImage image(edge, edge, Rgb{235, 235, 235});
    const Rgb ink{30, 30, 30};
    image.fillRect(0, 0, edge, 2, ink);
    image.fillRect(0, 0, 2, edge, ink);
    const std::string lines[] = {source, "512 PX", "Z " + std::to_string(tile.zoom), "X " + std::to_string(tile.x),
                                 "Y " + std::to_string(tile.y)};
    int y = 100;
    for (const std::string &line : lines) {
        image.drawText((edge - RgbImage::textWidth(line, 4)) / 2, y, line, 4, ink);
        y += 64;
    }
    return image.encodePng();
}

// A Stalled tile waits this long before its connection ends.
constexpr std::int64_t kStallMs = 30000;
// 200 MiB, that is 209,715,200 bytes, announced and sent by the Huge fault.
constexpr size_t kHugeBytes = size_t(200) << 20;

// Answers a route whose source has a fault, using the already rendered png where its length is
// announced or part of it is sent. Five of the six faults are handled by the branches; the
// remaining one, CutOff, falls through to sendHalfThenClose.
void answerWithFault(TileFault fault, const std::string &source, const TileAddress &tile, const std::string &png,
                     httplib::Response &res, ShutdownSignal *shutdown)
{
    if (fault == TileFault::NotPicture) {
        res.set_content("<html><body><h1>Service temporarily unavailable</h1></body></html>\n", "text/html");
        return;
    }
    if (fault == TileFault::Stalled) {
        // The real picture's length is announced, so the client waits for bytes that never come;
        // with a ShutdownSignal, the wait ends early when the server stops.
        res.set_content_provider(png.size(), "image/png", [shutdown](size_t, size_t, httplib::DataSink &) {
            if (shutdown)
                shutdown->waitFor(std::chrono::milliseconds(kStallMs));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
            return false; // ends the connection without a byte of the body
        });
        return;
    }
    if (fault == TileFault::Huge) {
        // Each call writes at most one 64 KiB block of 'x' and never more than remains of the
        // announced total, so the body is exactly kHugeBytes long.
        res.set_content_provider(kHugeBytes, "image/png", [](size_t offset, size_t wanted, httplib::DataSink &sink) {
            static const std::string block(size_t(64) << 10, 'x');
            sink.write(block.data(), std::min({wanted, block.size(), kHugeBytes - offset}));
            return true;
        });
        return;
    }
    if (fault == TileFault::Big) {
        res.set_content(renderBigTile(source, tile), "image/png");
        return;
    }
    if (fault == TileFault::Unreachable) {
        res.status = 503;
        res.set_content("tile layer unreachable\n", "text/plain");
        return;
    }
    sendHalfThenClose(res, png, "image/png");
}

// Reads the tile from the route's groups; false when it is outside its zoom's grid.
bool tileFromMatch(const httplib::Match &m, Order order, TileAddress &tile)
{
    // Each quadkey digit adds one bit to each coordinate: bit 0 to the column, bit 1 to the row.
    // For "213", x goes 0, 1, 3 and y goes 1, 2, 5, at zoom 3. An empty key is tile 0/0/0, and a
    // key can never leave its grid, so no range check is needed.
    if (order == Order::QuadKey) {
        const std::string key = m[1].str();
        tile.zoom = static_cast<int>(key.size());
        for (const char digit : key) {
            const int d = digit - '0';
            tile.x = tile.x * 2 + (d & 1);
            tile.y = tile.y * 2 + (d >> 1);
        }
        return true;
    }
    // The regex admits only digits, so these parses succeed; zoom is at most 99 here and is
    // refused above 30 before the shift.
    tile.zoom = std::stoi(m[1].str());
    const std::int64_t first = std::stoll(m[2].str());
    const std::int64_t second = std::stoll(m[3].str());
    tile.x = order == Order::ZoomColumnRow ? first : second;
    tile.y = order == Order::ZoomColumnRow ? second : first;
    if (tile.zoom > kHighestZoom)
        return false;
    // Valid columns and rows run from 0 to 2^zoom - 1; at zoom 2, only 0..3.
    const std::int64_t side = std::int64_t{1} << tile.zoom;
    return tile.x < side && tile.y < side;
}

// Mercator row position of a latitude in tiles at a zoom (0 at the northern edge).
double rowOfLatitude(double latitude, double tilesPerSide)
{
    // Web Mercator: row = (1 - ln(tan φ + sec φ) / π) / 2 × n, so latitude 0 lands at row n/2.
    const double phi = latitude * std::numbers::pi / 180.0;
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) * 0.5 * tilesPerSide;
}

// Inverse of rowOfLatitude: the latitude of a row's northern edge. Row 0 gives about 85.05 degrees
// and row n about -85.05.
double latitudeOfRow(double row, double tilesPerSide)
{
    return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * row / tilesPerSide))) * 180.0 / std::numbers::pi;
}

// The largest step of 1, 2 or 5 times a power of ten that still puts a few lines on a
// tile of this width in degrees.
double graticuleStep(double tileWidthDegrees)
{
    // Tries 500, 200, 100, 50, 20, 10 and so on, and takes the first value that is at most a third
    // of the width. Zoom 0 (360 degrees, 120 per third) gives 100; zoom 1 (180, 60) gives 50.
    for (double power = 100.0;; power /= 10.0)
        for (const double mantissa : {5.0, 2.0, 1.0})
            if (mantissa * power <= tileWidthDegrees / 3.0)
                return mantissa * power;
}

void drawGraticule(RgbImage &image, const TileAddress &tile, double step)
{
    const Rgb lineColour{40, 90, 200};
    // n is the number of tiles per side; meridians are evenly spaced across the tile, because
    // longitude is linear in Mercator.
    const double n = std::ldexp(1.0, tile.zoom);
    const double west = static_cast<double>(tile.x) / n * 360.0 - 180.0;
    const double east = static_cast<double>(tile.x + 1) / n * 360.0 - 180.0;
    // Draws a line at each multiple of step in [west, east). At zoom 0 with step 100, k runs -1,
    // 0, 1, and the meridians fall at pixels 57, 128 and 199.
    for (auto k = static_cast<std::int64_t>(std::ceil(west / step)); k * step < east; ++k) {
        const int px = static_cast<int>(std::lround((k * step - west) / (east - west) * kTileEdge));
        image.fillRect(px, 0, 1, kTileEdge, lineColour);
    }
    const double north = latitudeOfRow(static_cast<double>(tile.y), n);
    const double south = latitudeOfRow(static_cast<double>(tile.y + 1), n);
    // Parallels are not evenly spaced, so each multiple of step between south and north goes
    // through rowOfLatitude and is offset by the tile's row to get its fraction down the tile.
    for (auto k = static_cast<std::int64_t>(std::ceil(south / step)); k * step < north; ++k) {
        const double row = rowOfLatitude(k * step, n) - static_cast<double>(tile.y);
        image.fillRect(0, static_cast<int>(std::lround(row * kTileEdge)), kTileEdge, 1, lineColour);
    }
}

// A pale background that differs between sources, so that stacked layers are told apart.
Rgb backgroundFor(const std::string &source)
{
    // A base-31 hash of the source; three base-50 digits of it give channels from 200 to 249, pale
    // enough for the dark text and blue lines.
    unsigned hash = 0;
    for (const char ch : source)
        hash = hash * 31 + static_cast<unsigned char>(ch);
    return {static_cast<std::uint8_t>(200 + hash % 50), static_cast<std::uint8_t>(200 + hash / 50 % 50),
            static_cast<std::uint8_t>(200 + hash / 2500 % 50)};
}

// Centring assumes a normal 256-pixel tile; renderBigTile centres its own text on 512.
void drawCentred(RgbImage &image, int y, const std::string &text, int scale, Rgb colour)
{
    image.drawText((kTileEdge - RgbImage::textWidth(text, scale)) / 2, y, text, scale, colour);
}

} // namespace

// Accepts exactly the layers that sourceOfLayer resolves; the message shows the expected form.
std::string checkTileLayer(const std::string &layer)
{
    if (sourceOfLayer(layer))
        return {};
    return "no tile layer " + layer + " (IDENTIFIER:LAYER, e.g. OSM.OPM:2)";
}

std::string renderTestTile(const std::string &source, int zoom, std::int64_t x, std::int64_t y, bool overlay)
{
    const TileAddress tile{zoom, x, y};
    RgbImage image(kTileEdge, kTileEdge, backgroundFor(source));
    // With the background colour marked transparent, an overlay keeps only the graticule, frame
    // and labels.
    if (overlay)
        image.setTransparentColour(backgroundFor(source));
    // A tile's width in degrees is 360 / 2^zoom.
    const double step = graticuleStep(360.0 / std::ldexp(1.0, zoom));
    drawGraticule(image, tile, step);

    // A dark frame shows where one tile meets the next.
    const Rgb ink{30, 30, 30};
    // Each tile draws only its top and left edges, so its neighbours complete a one-pixel grid
    // with no doubled lines.
    image.fillRect(0, 0, kTileEdge, 1, ink);
    image.fillRect(0, 0, 1, kTileEdge, ink);

    // %g keeps small steps short, for example "grid 1e-07 deg" at zoom 30, well within the 40
    // characters.
    char grid[40];
    std::snprintf(grid, sizeof grid, "grid %g deg", step);
    drawCentred(image, 12, source, 2, ink);
    drawCentred(image, 84, "Z " + std::to_string(zoom), 3, ink);
    drawCentred(image, 116, "X " + std::to_string(x), 3, ink);
    drawCentred(image, 148, "Y " + std::to_string(y), 3, ink);
    drawCentred(image, 232, grid, 2, ink);
    return image.encodePng();
}

void registerTileRoutes(httplib::Server &server, const std::vector<TileFaultRule> &faults, ShutdownSignal *shutdown)
{
    // Faults are resolved once per shape here, so the rule list is read only during registration.
    for (const TileShape &shape : kShapes) {
        const std::optional<TileFault> fault = faultOf(faults, shape.source);
        // shape, fault and shutdown are captured by value; a given shutdown object must therefore
        // outlive the server's handlers.
        server.Get(shape.pattern, [shape, fault, shutdown](const httplib::Request &req, httplib::Response &res) {
            TileAddress tile;
            if (!tileFromMatch(req.matches, shape.order, tile)) {
                res.status = 404;
                res.set_content("no such tile\n", "text/plain");
                return;
            }
            // The tile is rendered even when a fault replaces it, because Stalled announces its
            // length and CutOff sends half of it.
            std::string png = renderTestTile(shape.source, tile.zoom, tile.x, tile.y, shape.overlay);
            if (fault)
                return answerWithFault(*fault, shape.source, tile, png, res, shutdown);
            res.set_content(std::move(png), "image/png");
        });
    }
}

} // namespace devserver
