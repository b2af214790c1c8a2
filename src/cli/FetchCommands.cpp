/*
 * Implements get-tile, location and check-update. get-tile reads its options and four positional
 * arguments, resolves the tile provider by table index or identifier, and checks zoom, column and
 * row against the tile grid of that zoom. It then calls GetTile with an ErrorStreamPrompt, so its
 * messages go to standard error. location and check-update take no arguments except --help,
 * checked by parseNoArgs, and print the approximate user location or the result of the update
 * check.
 */
#include "cli/FetchCommands.h"

#include "cli/CommandArgs.h"
#include "cli/CommandPrompts.h"
#include "model/UserLocation.h"
#include "platform/NumberText.h"
#include "platform/UserPrompt.h"
#include "server/UpdateCheck.h"
#include "tiles/TileFetch.h"
#include "tiles/TileProviders.h"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace velm::cli {

namespace {

const char *const kGetTileHelp =
    "Usage: velm get-tile [--provider INDEX|IDENTIFIER] Z X Y FILE\n"
    "\n"
    "Fetches the tile at zoom Z, column X and row Y into FILE. An existing FILE of a\n"
    "single-layer provider is kept as the tile; layered providers are downloaded\n"
    "layer by layer (FILE.0, FILE.1, ...) and composed. The extension of FILE picks\n"
    "the image format (none: BMP, .jpg: JPEG, .png: PNG, ...).\n"
    "\n"
    "  --provider P   the tile provider, by map type index or identifier\n"
    "                 (default 0; 'velm providers' lists them)\n"
    "\n"
    "Exit status: 0 when the tile was had, 1 when not (FILE is then left as it was),\n"
    "2 on bad arguments.\n";

const char *const kLocationHelp =
    "Usage: velm location\n"
    "\n"
    "Prints the approximate position of the user as \"longitude latitude\" in\n"
    "degrees. It is asked of the web site at most once an hour; in between the last\n"
    "answer is used. 0 0 when nothing is known.\n";

const char *const kCheckUpdateHelp =
    "Usage: velm check-update\n"
    "\n"
    "Fetches the update descriptor from the web site (designer/update.xml) into\n"
    "quenlar_update.xml of the data folder and prints the announced version\n"
    "followed by \"newer\" or \"not newer\" than this program (8.4). When there is\n"
    "one, the announcement's message follows on the next line. A successful check\n"
    "counts as the program's daily update check.\n"
    "\n"
    "Exit status: 0 when the descriptor was read, 1 when the check failed.\n";

// Highest zoom accepted; columns and rows then still fit in 32 bits.
constexpr int kHighestZoom = 30;

// from_chars must consume the whole text: "12" parses, while "12a", "+12", " 12", empty text and
// values beyond the range of long are refused.
bool parseWhole(std::string_view text, long &value)
{
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

const CVelmTileProvider *findProvider(std::string_view name)
{
    const auto table = TileProviderTable();
    long index = 0;
    // Text that parses as a number is always treated as a table index, never as an identifier. "2"
    // picks the third entry, while "-1" or a number past the end gives null.
    if (parseWhole(name, index))
        return index >= 0 && index < static_cast<long>(table.size()) ? table[static_cast<std::size_t>(index)] : nullptr;
    return FindTileProviderByIdString(name);
}

int usage(std::FILE *err, const std::string &text)
{
    std::fprintf(err, "velm get-tile: %s\nTry 'velm get-tile --help'.\n", text.c_str());
    return kExitUsage;
}

} // namespace

int runGetTile(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    // Provider 0 is the default, and a later --provider replaces an earlier one.
    std::string providerName = "0";
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kGetTileHelp, out);
            return 0;
        }
        if (a == "--provider") {
            if (i + 1 >= argc)
                return usage(err, "--provider needs a value");
            providerName = argv[++i];
        } else if (a.starts_with("--provider=")) {
            // 11 is the length of "--provider=", so "--provider=3" gives "3".
            providerName = std::string(a.substr(11));
        } else if (a.size() > 1 && a[0] == '-' && positional.size() < 3) {
            return usage(err, "unknown option '" + std::string(a) + "'");
        } else {
            positional.emplace_back(a);
        }
    }
    // Exactly Z, X, Y and FILE are needed; any other count is a usage error.
    if (positional.size() != 4)
        return usage(err, "needs Z X Y FILE");
    const CVelmTileProvider *provider = findProvider(providerName);
    if (!provider)
        return usage(err, "no tile provider '" + providerName + "'");
    long zoom = 0, x = 0, y = 0;
    if (!parseWhole(positional[0], zoom) || !parseWhole(positional[1], x) || !parseWhole(positional[2], y))
        return usage(err, "Z X Y must be whole numbers");
    if (zoom < 0 || zoom > kHighestZoom)
        return usage(err, "zoom " + std::to_string(zoom) + " is outside 0.." + std::to_string(kHighestZoom));
    // At zoom z there are 2^z columns and rows, so zoom 3 allows 0..7. At zoom 30, side is
    // 1073741824 and the largest index, 1073741823, still fits in a signed 32-bit value.
    const long side = 1L << zoom;
    if (x < 0 || x >= side || y < 0 || y >= side)
        return usage(err, "column and row must be within 0.." + std::to_string(side - 1) + " at zoom " +
                              std::to_string(zoom));
    if (positional[3].empty())
        return usage(err, "FILE must not be empty");

    ErrorStreamPrompt prompt(err);
    // Only TileStatus::Ok counts as success. Any other status gives exit status 1 and a message
    // naming the tile and the provider's identifier.
    if (GetTile(*provider, static_cast<int>(zoom), x, y, positional[3], prompt) == TileStatus::Ok)
        return 0;
    std::fprintf(err, "velm get-tile: no tile %ld/%ld/%ld of %s\n", zoom, x, y, provider->GetIdString().c_str());
    return 1;
}

int runLocation(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    if (int s = parseNoArgs("location", kLocationHelp, argc, argv, out, err); s >= 0)
        return s;
    const LocationPair location = GetApproximateUserLocation();
    // Longitude is printed before latitude.
    std::fprintf(out, "%s %s\n", formatFixed(location.longitude).c_str(), formatFixed(location.latitude).c_str());
    return 0;
}

int runCheckUpdate(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    if (int s = parseNoArgs("check-update", kCheckUpdateHelp, argc, argv, out, err); s >= 0)
        return s;
    UpdateInfo info;
    // A failed check gives status 1, and nothing is printed on out.
    if (!checkForUpdate(info)) {
        std::fprintf(err, "Failed to check update info\n");
        return 1;
    }
    // A descriptor without a version announces nothing.
    const std::string version = info.latestVersion.empty() ? "(none)" : info.latestVersion;
    // The raw version, possibly empty, decides "newer" or "not newer"; "(none)" is only used for
    // the printed text.
    std::fprintf(out, "%s %s\n", version.c_str(), isNewerVersion(info.latestVersion) ? "newer" : "not newer");
    if (!info.message.empty())
        std::fprintf(out, "%s\n", info.message.c_str());
    return 0;
}

} // namespace velm::cli
