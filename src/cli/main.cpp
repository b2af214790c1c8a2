// velm: the command-line side of Quenlar Map Designer.

#include "cli/BatchCommand.h"
#include "cli/CatalogCommands.h"
#include "cli/ConvertCommands.h"
#include "cli/ElevationCommands.h"
#include "cli/ExportCommands.h"
#include "cli/FetchCommands.h"
#include "cli/GeoVersionCommand.h"
#include "cli/MapCommands.h"
#include "cli/PublishCommand.h"
#include "cli/PisteCommands.h"
#include "cli/PlacesCommand.h"
#include "cli/PyramidCommand.h"
#include "cli/SessionCommands.h"
#include "cli/TileCommands.h"
#include "cli/UploadCommand.h"
#include "cli/TrackCommands.h"
#include "platform/AppSettings.h"
#include "platform/Deployment.h"
#include "server/ServerSettings.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// The command list shown by 'velm --help', and on standard error when no command is given. Each
// name listed here is dispatched below, either directly or through the table.
const char *const kHelp =
    "Usage: velm COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Works with Quenlar map documents without a window.\n"
    "\n"
    "Commands:\n"
    "  to-geo       convert picture positions (x y) to latitude and longitude\n"
    "  to-picture   convert latitude and longitude to picture positions\n"
    "  points       list the tie points with their residuals (CSV)\n"
    "  check        run the calibration checks made before publishing\n"
    "  info         print the one-line summary of a map\n"
    "  user-marks   print the logged user positions that fall on a map\n"
    "  mesh         print the edges of the triangulation of the tie points\n"
    "  hull         print the convex hull of the tie points\n"
    "  grid         build and write the geographic lookup grid\n"
    "  analyse      average error for a table of exponents p1 and p2\n"
    "  new          start a new map for a picture\n"
    "  export-csv   write the tie points as CSV\n"
    "  import-csv   add points from a CSV file and save the map\n"
    "  login        log in to the map server\n"
    "  logout       forget the logged-in user\n"
    "  providers    list the tile providers and the addresses of a tile\n"
    "  get-tile     fetch one map tile of a tile provider into a file\n"
    "  location     print the approximate user location (longitude latitude)\n"
    "  check-update tell whether the web site announces a newer program version\n"
    "  tiles        make the tile pyramid archive of a map's picture\n"
    "  geo-version  make a map stitched from online tiles for an area\n"
    "  catalog      list the maps of the map server\n"
    "  open-server  download a server map into the \"Quenlar Maps\" folder\n"
    "  sync         bring a map document up to date with the server\n"
    "  upload       send a file to the upload host\n"
    "  export-kml   write the server's catalogue as KML\n"
    "  export-json  write the server's catalogue as the web pages' JavaScript list\n"
    "  publish      publish map documents to the map server\n"
    "  batch        publish every map document of a folder to the server\n"
    "  tracks       list the tracks and waypoints of GPX, KML and KMZ files\n"
    "  places       list the places around a map from the places service\n"
    "  contours     trace the contour lines of a map's elevation data or of a tile\n"
    "  elevation    print the ground height at a position of a map\n"
    "  pistes       list the ski runs and lifts around a map from OpenStreetMap\n"
    "  devices      list the phone and tablet screens of the picture preview\n"
    "\n"
    "Run 'velm COMMAND --help' for the options of a command.\n"
    "\n"
    "Exit status: 0 on success, 1 when a check or a build fails, 2 on bad input or\n"
    "an unreadable map.\n";

} // namespace

// Picks the application object from the command name and loads the logged-in identity. It then
// hands the arguments after the command name to that command's run function and returns that
// function's exit status unchanged. Help and unknown or missing commands are handled here.
int main(int argc, char **argv)
{
    // Image format plugins and the data folders need an application object; drawing
    // text (the placeholder tile) needs the GUI one, which runs without a display.
    const bool drawsText =
        argc >= 2 && (std::strcmp(argv[1], "get-tile") == 0 || std::strcmp(argv[1], "geo-version") == 0);
    // Only an unset platform is replaced, so a platform the user chose still applies. It must be
    // set before the QGuiApplication is built, because the platform is chosen in its constructor.
    // The test looks only at argv[1], so 'velm get-tile --help' also gets the GUI object.
    if (drawsText && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt needs argc and argv to stay valid while the application object lives. main's own argc and
    // argv do, and the unique_ptr destroys the object only when main returns.
    const std::unique_ptr<QCoreApplication> app(drawsText ? new QGuiApplication(argc, argv)
                                                          : new QCoreApplication(argc, argv));
    // The user of the last login, as the desktop program knows it: new maps and points
    // are theirs, and the access rule of opening a map applies to them.
    velm::AppSettings::loadIdentity();
    // The identity is loaded before this check, so it is loaded even when only the help is
    // printed. No command at all is bad usage: the help goes to standard error and the exit status
    // is 2.
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    // Help that was asked for goes to standard output with status 0, unlike the usage error above.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // login, to-geo and to-picture also read standard input, so they are called directly with
    // stdin. The table below holds only functions that take out and err.
    if (command == "login")
        return velm::cli::runLogin(argc - 2, argv + 2, stdin, stdout, stderr);
    if (command == "logout")
        return velm::cli::runLogout(argc - 2, argv + 2, stdout, stderr);
    if (command == "to-geo")
        return velm::cli::runToGeo(argc - 2, argv + 2, stdin, stdout, stderr);
    if (command == "to-picture")
        return velm::cli::runToPicture(argc - 2, argv + 2, stdin, stdout, stderr);
    using Command = int (*)(int, char **, std::FILE *, std::FILE *);
    // Command is int(int, char **, FILE *out, FILE *err). The names are unique and matched by
    // their exact text, so the order of the entries does not change which command runs.
    static const std::pair<const char *, Command> commands[] = {
        {"points", velm::cli::runPoints}, {"check", velm::cli::runCheck}, {"info", velm::cli::runInfo},
        {"mesh", velm::cli::runMesh},     {"hull", velm::cli::runHull},   {"grid", velm::cli::runGrid},
        {"analyse", velm::cli::runAnalyse}, {"new", velm::cli::runNew},
        {"export-csv", velm::cli::runExportCsv}, {"import-csv", velm::cli::runImportCsv},
        {"providers", velm::cli::runProviders}, {"get-tile", velm::cli::runGetTile},
        {"location", velm::cli::runLocation}, {"user-marks", velm::cli::runUserMarks},
        {"check-update", velm::cli::runCheckUpdate},
        {"tiles", velm::cli::runTiles}, {"geo-version", velm::cli::runGeoVersion},
        {"catalog", velm::cli::runCatalog}, {"open-server", velm::cli::runOpenServer},
        {"sync", velm::cli::runSync}, {"upload", velm::cli::runUpload},
        {"export-kml", velm::cli::runExportKml}, {"export-json", velm::cli::runExportJson},
        {"publish", velm::cli::runPublish},
        {"batch", velm::cli::runBatch},
        {"tracks", velm::cli::runTracks},
        {"places", velm::cli::runPlaces},
        {"contours", velm::cli::runContours},
        {"elevation", velm::cli::runElevation},
        {"pistes", velm::cli::runPistes},
        {"devices", velm::cli::runDevices},
    };
    // string_view compares by content with each C string. Each handler sees only its own
    // arguments: for 'velm tracks a.gpx b.kml' it gets argc 2, with argv[0] being "a.gpx".
    for (const auto &[name, run] : commands)
        if (command == name)
            return run(argc - 2, argv + 2, stdout, stderr);
    // An unknown command is bad usage, with status 2 as for a missing one.
    std::fprintf(stderr, "velm: unknown command '%s'\nTry 'velm --help'.\n", argv[1]);
    return 2;
}
