/*
 * Implements velm places. It loads a map and takes the search radius from --radius or from the
 * picture's size and scale. It then runs one Search of the places service around the map's stored
 * longitude and latitude, and prints each place of the reply in request order as a tab-separated
 * row. A successful search with no places still exits with 0.
 */
#include "cli/PlacesCommand.h"

#include "cli/CommandArgs.h"
#include "cli/CommandPrompts.h"
#include "model/VelmDoc.h"
#include "overlays/places/PlacesService.h"
#include "platform/UserPrompt.h"

#include <charconv>
#include <cmath>
#include <string>

namespace velm::cli {

namespace {

const char *const kPlacesHelp =
    "Usage: velm places [--radius METRES] [--name TEXT] MAP\n"
    "\n"
    "Searches the places service once around the centre of MAP and prints one place\n"
    "per line: place id, name, latitude, longitude and vicinity, separated by tabs.\n"
    "\n"
    "  --radius METRES  the search radius (default: half the picture's diagonal in\n"
    "                   metres, at most 50000)\n"
    "  --name TEXT      only places whose name holds TEXT\n"
    "\n"
    "Exit status: 0 when the search succeeded (also with no places), 1 when it failed,\n"
    "2 on bad arguments or an unreadable map.\n";

} // namespace

int runPlaces(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("places", kPlacesHelp, {{"--radius", 1}, {"--name", 1}}, argc, argv, args, out, err); s >= 0)
        return s;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    long radius = 0;
    if (const auto *value = args.option("--radius")) {
        const std::string &text = value->front();
        const auto result = std::from_chars(text.data(), text.data() + text.size(), radius);
        // The whole text must be a number of at least 1, so "12m", "0" and "-5" all give a usage
        // error.
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || radius < 1) {
            std::fprintf(err, "velm places: --radius needs a whole number of metres (1 or more)\n");
            return kExitUsage;
        }
    } else {
        // Example: a 4000 x 3000 picture has a 5000-pixel diagonal; at 2 metres per pixel, half of
        // it is 5000 m, which searchRadiusFor turns into the radius used.
        const double diagonal = std::hypot(double(doc.width()), double(doc.height()));
        radius = searchRadiusFor(diagonal * doc.metresPerPixel() * 0.5);
        // A result below 1 is taken as a map without scale, because no radius can then be derived
        // from it.
        if (radius < 1) {
            std::fprintf(err, "velm places: the map has no scale yet; give --radius\n");
            return kExitUsage;
        }
    }
    std::string name;
    if (const auto *value = args.option("--name"))
        name = value->front();

    // Messages of the search are written to err through this prompt.
    ErrorStreamPrompt prompt(err);
    PlaceRequest request;
    // A search of its own: its reply is kept apart from the desktop program's.
    if (!Search(request, "velm", radius, name, doc.info().longitude, doc.info().latitude, prompt))
        return 1;
    // Places are printed in the order given by bySequence. Coordinates get six decimals.
    for (const PlacePtr &place : request.bySequence())
        std::fprintf(out, "%s\t%s\t%.6f\t%.6f\t%s\n", field(place->placeId).c_str(), field(place->name).c_str(),
                     place->lat, place->lon, field(place->vicinity).c_str());
    return 0;
}

} // namespace velm::cli
