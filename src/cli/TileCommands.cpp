/*
 * Implements the providers command. It reads the arguments after the command name and checks an
 * optional --tile Z X Y against the tile grid of that zoom. It then prints the provider table and,
 * when a tile was given, one address line for each provider and layer. Both printing functions
 * walk TileProviderTable() in the same order, so the index column of the address table matches the
 * index column of the provider table. A bad argument goes to `err` and returns the usage exit code
 * before anything is printed to `out`.
 */
#include "cli/TileCommands.h"

#include "cli/CommandArgs.h"
#include "tiles/TileProviders.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace velm::cli {

namespace {

const char *const kProvidersHelp =
    "Usage: velm providers [--tile Z X Y]\n"
    "\n"
    "Lists the tile providers in map type order: index, name, identifier, numeric\n"
    "identifier, layers and highest zoom, separated by tabs.\n"
    "\n"
    "  --tile Z X Y   also print the address of every layer of the tile at zoom Z,\n"
    "                 column X and row Y for every provider (index, identifier,\n"
    "                 layer, address)\n";

// Highest zoom accepted for --tile; columns and rows then still fit in 32 bits.
constexpr int kHighestTileZoom = 30;

struct TileArgument {
    int zoom = 0;
    long x = 0;
    long y = 0;
};

// True only when the whole text is one base-10 integer that fits in long. "12" gives 12, while
// "12a", "" and " 12" fail, and so does "+12", because from_chars takes a minus sign but no plus.
bool parseWhole(std::string_view text, long &value)
{
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !text.empty();
}

// Reads Z X Y and checks that the tile exists at that zoom.
bool parseTile(char **values, TileArgument &tile, std::FILE *err)
{
    long zoom = 0;
    // tile.x and tile.y may already be written when a later check fails, but the caller then stops
    // with a usage error and never uses them.
    if (!parseWhole(values[0], zoom) || !parseWhole(values[1], tile.x) || !parseWhole(values[2], tile.y)) {
        std::fputs("velm providers: --tile needs three whole numbers Z X Y\n", err);
        return false;
    }
    if (zoom < 0 || zoom > kHighestTileZoom) {
        std::fprintf(err, "velm providers: zoom %ld is outside 0..%d\n", zoom, kHighestTileZoom);
        return false;
    }
    tile.zoom = static_cast<int>(zoom);
    // The grid has 2^zoom tiles on each side: at zoom 3, side is 8, so X and Y must lie in 0..7.
    // Zoom is at most 30 here, so the shift fits in long.
    const long side = 1L << zoom;
    if (tile.x < 0 || tile.x >= side || tile.y < 0 || tile.y >= side) {
        std::fprintf(err, "velm providers: column and row must be within 0..%ld at zoom %ld\n", side - 1, zoom);
        return false;
    }
    return true;
}

void printTable(std::FILE *out)
{
    std::fputs("index\tname\tidentifier\tnumeric-id\tlayers\tmax-zoom\n", out);
    const auto table = TileProviderTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const CVelmTileProvider &p = *table[i];
        std::fprintf(out, "%zu\t%s\t%s\t%d\t%d\t%d\n", i, p.GetDisplayName().c_str(), p.GetIdString().c_str(),
                     static_cast<int>(p.GetNumericId()), p.GetLayerCount(), p.GetMaxZoom());
    }
}

void printAddresses(const TileArgument &tile, std::FILE *out)
{
    std::fprintf(out, "\ntile z=%d x=%ld y=%ld\n", tile.zoom, tile.x, tile.y);
    std::fputs("index\tidentifier\tlayer\taddress\n", out);
    const auto table = TileProviderTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const CVelmTileProvider &p = *table[i];
        // Layers are numbered from 0, and a provider with no layers adds no lines.
        for (int layer = 0; layer < p.GetLayerCount(); ++layer)
            std::fprintf(out, "%zu\t%s\t%d\t%s\n", i, p.GetIdString().c_str(), layer,
                         p.FormatTileUrl(layer, tile.zoom, tile.x, tile.y).c_str());
    }
}

} // namespace

int runProviders(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    bool withTile = false;
    TileArgument tile;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kProvidersHelp, out);
            return 0;
        }
        if (a != "--tile") {
            std::fprintf(err, "velm providers: unknown argument '%s'\nTry 'velm providers --help'.\n", argv[i]);
            return kExitUsage;
        }
        // The three values sit at i+1..i+3, so i+3 must still be below argc: with argc 4 and
        // --tile at index 0, the last value is argv[3].
        if (i + 3 >= argc) {
            std::fputs("velm providers: --tile needs three values Z X Y\n", err);
            return kExitUsage;
        }
        if (!parseTile(argv + i + 1, tile, err))
            return kExitUsage;
        withTile = true;
        // Skips the three values just read. A later --tile overwrites the tile of an earlier one.
        i += 3;
    }
    printTable(out);
    if (withTile)
        printAddresses(tile, out);
    return 0;
}

} // namespace velm::cli
