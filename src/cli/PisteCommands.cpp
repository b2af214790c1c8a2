/*
 * Implements two read-only commands. pistes loads a map document, has LoadPiste fill its piste
 * overlay and prints each way as one tab-separated row. devices prints the preview's screen table.
 * Both parse their arguments first and return at once with the status that parsing gives; an
 * unloadable map gives kExitUsage and a failed piste load gives 1.
 */
#include "cli/PisteCommands.h"

#include "cli/CommandArgs.h"
#include "model/VelmDoc.h"
#include "overlays/piste/PisteLoader.h"
#include "platform/NumberText.h"
#include "tiles/DeviceScreen.h"

#include <string>

namespace velm::cli {

namespace {

const char *const kPistesHelp =
    "Usage: velm pistes MAP\n"
    "\n"
    "Loads the ski runs and aerial lifts around MAP from OpenStreetMap and prints one\n"
    "way per line, separated by tabs: way id, kind (0 lift, 1 piste, -1 neither),\n"
    "difficulty (0 easy, 1 intermediate, 2 difficult, -1 none), number of nodes (long\n"
    "segments are divided into pieces of about 10 m) and name.\n"
    "\n"
    "The Overpass service's reply is kept beside the map as MAP.osm and read instead of\n"
    "asking again while it exists; remove it to fetch the area anew.\n"
    "\n"
    "Exit status: 0 on success, 1 when fetching or reading fails, 2 on bad arguments or\n"
    "an unreadable map.\n";

const char *const kDevicesHelp =
    "Usage: velm devices\n"
    "\n"
    "Prints the phone and tablet screens of the picture preview, one per line,\n"
    "separated by tabs: number, name, horizontal and vertical pixels, diagonal in\n"
    "inches, display density (0 when not known) and pixels per inch.\n";

} // namespace

int runPistes(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    // A status of zero or more means parsing already ended the command (help shown or bad
    // arguments), so it is returned unchanged; a negative status means go on.
    if (int s = parseArgs("pistes", kPistesHelp, {}, argc, argv, args, out, err); s >= 0)
        return s;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    std::string error;
    // On failure LoadPiste puts its reason in error, which is printed after the command prefix.
    if (!LoadPiste(doc, &error)) {
        std::fprintf(err, "velm pistes: %s\n", error.c_str());
        return 1;
    }
    // The id is widened to long long so that it matches %lld; every text column goes through
    // field(), like the name here.
    for (const auto &way : doc.pistes().ways)
        std::fprintf(out, "%lld\t%d\t%d\t%zu\t%s\n", static_cast<long long>(way->id), int(way->kind),
                     int(way->difficulty), way->nodes.size(), field(way->name).c_str());
    return 0;
}

int runDevices(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    if (int s = parseNoArgs("devices", kDevicesHelp, argc, argv, out, err); s >= 0)
        return s;
    const auto &table = DeviceScreenTable();
    // Rows are numbered from 1, so the first table entry prints as 1. The diagonal gets two
    // decimals, the density and pixels per inch one.
    for (size_t i = 0; i < table.size(); ++i) {
        const DeviceScreen &d = table[i];
        std::fprintf(out, "%zu\t%s\t%d\t%d\t%s\t%s\t%s\n", i + 1, field(d.name).c_str(), d.horizontalPixels,
                     d.verticalPixels, formatFixed(d.diagonal, 2).c_str(), formatFixed(d.density, 1).c_str(),
                     formatFixed(d.pixelsPerInch, 1).c_str());
    }
    return 0;
}

} // namespace velm::cli
