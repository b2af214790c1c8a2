/*
 * Implements 'velm geo-version', which makes or remakes a map document whose picture is stitched
 * from downloaded tiles for a latitude and longitude area. The steps run in a fixed order. The
 * provider is resolved first, because both the zoom proposal and the refusal check depend on it.
 * The area and zooms are then validated, and the OUT name is checked. Next, either an existing
 * tile-based document is opened or a new one is created and saved at once. Finally
 * VelmGenerateGeoTask runs in the terminal, and its lastRun() record decides the message and the
 * exit status.
 */
#include "cli/GeoVersionCommand.h"

#include "cli/CommandArgs.h"
#include "cli/CommandPrompts.h"
#include "cli/TerminalTaskRunner.h"

#include "model/VelmDoc.h"
#include "platform/NumberText.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "tiles/GeoVersion.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileProviders.h"

#include <QFileInfo>

#include <charconv>
#include <string>
#include <string_view>

namespace velm::cli {

namespace {

// Failures found after the arguments were accepted, such as a failed save, a stopped run or
// missing tiles, return this; argument problems return kExitUsage via usage().
constexpr int kExitFailed = 1;
// Latitudes beyond this cannot be shown on the tiles' Mercator grid.
constexpr double kLatitudeLimit = 85.0;

const char *const kHelp =
    "Usage: velm geo-version [--provider INDEX|IDENTIFIER] --area SOUTH WEST NORTH EAST\n"
    "                        [--zooms LOWEST HIGHEST] [--keep-files]\n"
    "                        [--allow-missing-tiles] OUT.geomap.velm\n"
    "\n"
    "Makes a map whose picture is stitched from online map tiles for an area: the\n"
    "tiles are downloaded from the configured tile hosts, one picture is made per zoom\n"
    "and packed into a tile pyramid, and four tie points at the picture's corners\n"
    "calibrate it. For OUT = B.velm (for example alps.geomap.velm) it writes:\n"
    "  B.jpg               the picture at the highest zoom\n"
    "  B.1.jpg, B.2.jpg    the same area 1, 2, ... zooms lower, down to the lowest\n"
    "  B.jpg.tiles         the tile pyramid archive\n"
    "  \"B PROVIDER-ID\"     the downloaded tiles, reused by the next run\n"
    "  \"B files\"           with --keep-files: the archive's tiles and index pages\n"
    "and the map document OUT itself. An OUT that is already a geo version is made\n"
    "again for the area given; a map of another picture is refused.\n"
    "\n"
    "Options:\n"
    "  --provider P        the tile provider, by map type index or identifier\n"
    "                      (default 1, OpenPisteMap; 'velm providers' lists them)\n"
    "  --area S W N E      the area in degrees: south < north within -85..85,\n"
    "                      west < east within -180..180\n"
    "  --zooms LOW HIGH    the zooms to download; HIGH 0 stands for the provider's\n"
    "                      highest. Both are lowered to what the area allows (at most\n"
    "                      100 tiles at zoom 17 and 18, 16384 below). By default HIGH\n"
    "                      is the zoom chosen for the area and LOW the zoom that shows\n"
    "                      it in 8 tiles or fewer\n"
    "  --keep-files        keep the archive's tiles and an index page per level and\n"
    "                      per downloaded zoom (tiles_N.html)\n"
    "  --allow-missing-tiles\n"
    "                      make the map even when some tiles cannot be downloaded;\n"
    "                      they show \"No tile for you\" and are named in a warning\n"
    "  --help              show this text\n"
    "\n"
    "The new files take the place of the old ones only when the whole map was made:\n"
    "a run that fails, is stopped with Ctrl+C or is killed leaves OUT and its files\n"
    "as they were (a new map stays without picture and can be made again). Tiles\n"
    "that cannot be downloaded are never kept, so the next run asks for them again.\n"
    "\n"
    "Exit status: 0 when the whole geo version was made and saved, 1 when it failed,\n"
    "was stopped or missed tiles (without --allow-missing-tiles), 2 on bad input,\n"
    "an area that cannot be made or an OUT that cannot be used.\n";

// Prints the error with the command prefix and a pointer to --help, and returns kExitUsage, so
// callers can write 'return usage(err, ...)'.
int usage(std::FILE *err, const std::string &text)
{
    std::fprintf(err, "velm geo-version: %s\nTry 'velm geo-version --help'.\n", text.c_str());
    return kExitUsage;
}

// Accepts only a complete base-10 integer: from_chars must consume every character. For example,
// "12" gives 12, but "12 " and "3x" fail because ptr stops short of end, and "+3" fails because
// from_chars does not take a plus sign.
bool parseWhole(std::string_view text, long &value)
{
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// A name that parses as a whole number is only ever treated as a table index. For example, "7"
// with a five-entry table gives nullptr and is not retried as an identifier; any other text is
// looked up by identifier.
const CVelmTileProvider *findProvider(std::string_view name)
{
    const auto table = TileProviderTable();
    long index = 0;
    if (parseWhole(name, index))
        return index >= 0 && index < long(table.size()) ? table[std::size_t(index)] : nullptr;
    return FindTileProviderByIdString(name);
}



// Fills area from the four --area values, in the order south, west, north, east. It relies on
// parseArgs having collected exactly four values for --area. On failure, error is set and area may
// be partly filled, but the caller stops on false.
bool readArea(const std::vector<std::string> &values, GeoBounds &area, std::string &error)
{
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto number = parseDoubleExact(values[std::size_t(i)]);
        if (!number) {
            error = "--area needs four numbers SOUTH WEST NORTH EAST, not '" + values[std::size_t(i)] + "'";
            return false;
        }
        // Keep all four numbers before storing any, so a bad fourth value leaves area untouched.
        v[i] = *number;
    }
    area.south = v[0];
    area.west = v[1];
    area.north = v[2];
    area.east = v[3];
    area.empty = 0;
    // The '!(south < north)' form rejects equal values and also any NaN, which plain range
    // comparisons would let through. For example, 45 6 47 10 passes, while 47 6 45 10 and 45 6 45
    // 10 fail.
    if (area.south < -kLatitudeLimit || area.north > kLatitudeLimit || !(area.south < area.north)) {
        error = "--area needs -85 <= SOUTH < NORTH <= 85";
        return false;
    }
    if (area.west < -180 || area.east > 180 || !(area.west < area.east)) {
        error = "--area needs -180 <= WEST < EAST <= 180";
        return false;
    }
    return true;
}

// Overrides the proposed zooms only when both values pass, and both are written together. A
// HIGHEST of 0 is allowed through here and is left for later code to interpret as the provider's
// highest.
bool readZooms(const std::vector<std::string> &values, GeoZooms &zooms, std::string &error)
{
    long lowest = 0, highest = 0;
    if (!parseWhole(values[0], lowest) || !parseWhole(values[1], highest)) {
        error = "--zooms needs two whole numbers LOWEST HIGHEST";
        return false;
    }
    if (lowest < kMinAreaZoom || lowest > kMaxAreaZoom || highest < 0 || highest > kMaxAreaZoom) {
        error = "--zooms needs LOWEST within 1..18 and HIGHEST within 0..18 (0: the provider's highest)";
        return false;
    }
    zooms.lowest = int(lowest);
    zooms.highest = int(highest);
    return true;
}

} // namespace

// Returns 0 on success, kExitFailed when the task fails or is stopped, and kExitUsage for bad
// arguments, a refused area or an unusable OUT.
int runGeoVersion(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    // parseArgs returns a non-negative status when it has already handled --help or an argument
    // error, and a negative value when the command should go on.
    ParsedArgs args;
    if (int s = parseArgs("geo-version", kHelp,
                          {{"--provider", 1},
                           {"--area", 4},
                           {"--zooms", 2},
                           {"--keep-files", 0},
                           {"--allow-missing-tiles", 0}},
                          argc, argv, args,
                          out, err);
        s >= 0)
        return s;

    // The default provider is looked up by numeric id. It may be null, which the check below
    // reports unless --provider named one.
    const CVelmTileProvider *initial = FindTileProviderByNumericId(kInitialGeoTileSource);
    const CVelmTileProvider *provider = initial;
    if (const auto *p = args.option("--provider")) {
        provider = findProvider((*p)[0]);
        if (!provider)
            return usage(err, "no tile provider '" + (*p)[0] + "'");
    }
    if (!provider)
        return usage(err, "no tile provider");
    GeoBounds area;
    std::string error;
    const auto *areaValues = args.option("--area");
    if (!areaValues)
        return usage(err, "--area SOUTH WEST NORTH EAST is needed");
    if (!readArea(*areaValues, area, error))
        return usage(err, error);
    // Proposed first so that, without --zooms, the area's own choice is used. A given --zooms
    // replaces both values rather than just one.
    GeoZooms zooms = ProposeGeoZooms(area, *provider);
    if (const auto *z = args.option("--zooms"); z && !readZooms(*z, zooms, error))
        return usage(err, error);
    const bool keepFiles = args.option("--keep-files") != nullptr;
    const bool allowMissing = args.option("--allow-missing-tiles") != nullptr;
    // Checked after the zooms are final, since the refusal depends on the chosen highest zoom.
    if (const std::string refusal = GeoVersionRefusal(area, *provider, zooms.highest); !refusal.empty())
        return usage(err, refusal);

    // suffix() is the text after the last dot. 'alps.geomap.velm' gives 'velm', and the comparison
    // ignores case, so 'ALPS.VELM' is accepted too.
    const QFileInfo target(QString::fromStdString(args.map));
    if (target.suffix().compare("velm", Qt::CaseInsensitive) != 0)
        return usage(err, "OUT must be a map document ending in .velm, such as alps.geomap.velm");
    const std::string path = target.absoluteFilePath().toStdString();

    // Any question raised while opening or saving is answered No, so nothing interactive blocks
    // the command.
    cli::StreamPrompt streamPrompt(err, "velm geo-version", UserPrompt::Answer::No);
    CVelmDoc doc;
    if (target.exists()) {
        // Made again: the document keeps its name, description and other fields.
        CVelmDoc::OpenOptions options;
        // Only the document's fields are needed, since the picture is about to be replaced.
        options.decodePicture = false;
        if (!doc.OnOpenDocument(path, streamPrompt, options))
            return kExitUsage;
        if (!doc.isTileBased()) {
            std::fprintf(err, "velm geo-version: %s is a map of its own picture, not a geo version; it is left as it is\n",
                         path.c_str());
            return kExitUsage;
        }
        // A document whose stored tile source is not a known provider keeps its names unchanged.
        if (const CVelmTileProvider *previous = FindTileProviderByNumericId(doc.info().tileSource))
            RenameForProvider(doc.info(), *previous, *provider);
    } else {
        // An empty document serves as the source, so the new map starts from default fields.
        const CVelmDoc source;
        InitGeoVersion(doc, source, path, area);
        if (initial && provider != initial)
            RenameForProvider(doc.info(), *initial, *provider);
        // The new document is saved before the download, so a run that fails or is stopped leaves
        // a map without a picture that the next run reopens and remakes.
        if (!doc.OnSaveDocument(path, streamPrompt)) {
            std::fputs("velm geo-version: Failed to save\n", err);
            return kExitFailed;
        }
    }

    cli::TaskErrorPrompt prompt("velm geo-version");
    VelmGenerateGeoTask task(doc, *provider, area, zooms.lowest, zooms.highest, path, keepFiles, prompt);
    // With Refuse, missing tiles make the task fail and the exit status 1.
    task.setMissingTiles(allowMissing ? MissingTiles::Accept : MissingTiles::Refuse);
    prompt.attach(task.progress());
    // True when the user stopped the run from the terminal. In that case, lastRun() is not
    // consulted for the message.
    const bool stopped = runTaskInTerminal(task);
    const GeoVersionRun &run = task.lastRun();
    if (stopped) {
        std::fprintf(err, "velm geo-version: stopped; %s and its files are as they were\n", path.c_str());
        return kExitFailed;
    }
    if (!task.succeeded()) {
        // This message is printed only when the run itself recorded a stop before saving. Other
        // failures print nothing more here.
        if (run.stopped && !run.saved)
            std::fprintf(err, "velm geo-version: the map was not made; %s and its files are as they were\n",
                         path.c_str());
        return kExitFailed;
    }
    std::fprintf(out, "%s: %d x %d picture at zoom %d, zooms %d..%d, %d tiles in %s\n", path.c_str(), run.width,
                 run.height, run.highest, run.lowest, run.highest, run.archivedTiles,
                 geoArchivePath(path).c_str());
    return 0;
}

} // namespace velm::cli
