/*
 * Implements the contours and elevation commands, which work on a map's elevation overlay without
 * a window. For a map, loadMapElevation loads the document and then runs LoadElevationTask through
 * the terminal task runner. A TaskErrorPrompt attached to the task's progress turns warnings into
 * task errors. contours can instead read one SRTM tile file, cover an ElevationGrid with it and
 * trace contours directly; both contour paths end in printContours, which lists the contours and
 * can also write GeoJSON. elevation checks MAP LAT LON, loads the elevation data and prints the
 * height at that position from the document's grid.
 */
#include "cli/ElevationCommands.h"

#include "cli/CommandArgs.h"
#include "cli/CommandPrompts.h"
#include "cli/TerminalTaskRunner.h"
#include "model/VelmDoc.h"
#include "overlays/elevation/ContourSet.h"
#include "overlays/elevation/ElevationData.h"
#include "overlays/elevation/ElevationGrid.h"
#include "overlays/elevation/SrtmTile.h"
#include "platform/NumberText.h"
#include "platform/UserPrompt.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace velm::cli {

namespace {

constexpr int kExitFailed = 1;

const char *const kContoursHelp =
    "Usage: velm contours MAP [--geojson OUT]\n"
    "       velm contours --hgt FILE [--interval M] [--step D] [--geojson OUT]\n"
    "\n"
    "Loads the elevation data of a map (SRTM tiles are downloaded into the tile folder\n"
    "when missing; an unchanged map reads its \".ele\" cache file) and traces its contour\n"
    "lines; or traces one whole SRTM tile file (named like N46E008.hgt).\n"
    "Prints \"interval I index X segments S\", then one line per contour: level, number\n"
    "of nodes, latitude and longitude of the first node. The boundary of the tie\n"
    "points is the contour of level -239.\n"
    "\n"
    "Options:\n"
    "  --geojson OUT  also write the contours as a GeoJSON FeatureCollection of\n"
    "                 LineStrings with a \"level\" property\n"
    "  --hgt FILE     trace this tile instead of a map\n"
    "  --interval M   contour interval in metres (default: chosen from the terrain)\n"
    "  --step D       lattice step (default 1)\n"
    "  --help         show this text\n";

const char *const kElevationHelp =
    "Usage: velm elevation MAP LAT LON\n"
    "\n"
    "Loads the elevation data of a map and prints the height in metres at a position\n"
    "(\"%.02f\"; -32768.00 where there is no value).\n";

// Wraps LoadElevation as a CPgTask so the terminal runner can show its progress. The result is
// kept in loaded because the runner's return value only tells whether the task was stopped.
class LoadElevationTask : public CPgTask {
public:
    LoadElevationTask(CVelmDoc &doc, UserPrompt &prompt)
        : CPgTask("Loading elevation data", false)
        , m_doc(doc)
        , m_prompt(prompt)
    {
    }
    int Run(CPgTaskProgress &progress) override
    {
        // The bar is set to 0 before the load and to 100 after it, whatever LoadElevation reports
        // in between.
        progress.SetProgress("Loading elevation data...", 0);
        loaded = LoadElevation(m_doc, &progress, m_prompt);
        progress.SetProgress("Loading elevation data...", 100);
        return loaded ? 1 : 0;
    }
    bool loaded = false;

private:
    CVelmDoc &m_doc;
    UserPrompt &m_prompt;
};

// Loads the map, then its elevation data as a task in the terminal. Gives 0, or the
// exit status of the failure; `stopped` tells whether the user stopped the task.
int loadMapElevation(const std::string &path, CVelmDoc &doc, std::FILE *err, bool &stopped)
{
    // stopped is cleared first so a caller sees false when loadMap fails before any task runs.
    stopped = false;
    if (!loadMap(path, doc, err))
        return kExitUsage;
    TaskErrorPrompt prompt("velm");
    LoadElevationTask task(doc, prompt);
    // The prompt must be attached before the task runs, because its warn writes through the
    // progress pointer, which is null until then.
    prompt.attach(task.progress());
    stopped = runTaskInTerminal(task);
    // The result is status 1 when the user stopped the task or the load failed, else 0, which the
    // callers treat as success.
    return stopped || !task.loaded ? kExitFailed : 0;
}

std::string number(double v, const char *format)
{
    char buffer[64];
    // snprintf cuts the text at 64 bytes and always ends it with a null character.
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

bool writeGeoJson(const std::string &path, const ContourSet &set, std::string &error)
{
    std::string text = "{\"type\":\"FeatureCollection\",\"features\":[";
    bool firstFeature = true;
    for (const auto &contour : set.contours) {
        // Contours with fewer than two nodes are left out, since a GeoJSON LineString needs at
        // least two positions; printContours still lists them.
        if (contour->nodes.size() < 2)
            continue;
        // Every feature after the first starts with a comma, so the array never ends in a stray
        // comma.
        text += firstFeature ? "\n" : ",\n";
        firstFeature = false;
        text += "{\"type\":\"Feature\",\"properties\":{\"level\":" + std::to_string(contour->level) +
                "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[";
        bool firstNode = true;
        for (const ContourNode &node : contour->nodes) {
            if (!firstNode)
                text += ',';
            firstNode = false;
            // GeoJSON positions are written longitude first, then latitude, each with nine
            // decimals.
            text += '[' + number(node.geo.lon, "%.9f") + ',' + number(node.geo.lat, "%.9f") + ']';
        }
        text += "]}}";
    }
    text += "\n]}\n";
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed or short
    // write leaves any existing file as it was.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit()) {
        error = "cannot write " + path + " - " + file.errorString().toStdString();
        return false;
    }
    return true;
}

int printContours(const ContourSet &set, const std::string &geojson, std::FILE *out, std::FILE *err)
{
    // The whole listing is built in one string and written with a single fputs.
    std::string text = "interval " + std::to_string(set.interval) + " index " + std::to_string(set.indexInterval) +
                       " segments " + std::to_string(set.segmentCount) + "\n";
    for (const auto &contour : set.contours) {
        text += std::to_string(contour->level) + ' ' + std::to_string(contour->nodes.size());
        // A contour without nodes gets only its level and a node count of 0, with no coordinates.
        if (!contour->nodes.empty())
            text += ' ' + number(contour->nodes[0].geo.lat, "%.7f") + ' ' + number(contour->nodes[0].geo.lon, "%.7f");
        text += '\n';
    }
    std::fputs(text.c_str(), out);
    // The GeoJSON is written after the listing, so a write failure still leaves the listing on out
    // but makes the status 1.
    if (!geojson.empty()) {
        std::string error;
        if (!writeGeoJson(geojson, set, error)) {
            std::fprintf(err, "velm contours: %s\n", error.c_str());
            return kExitFailed;
        }
    }
    return 0;
}

std::optional<int> positiveInt(const std::string &text)
{
    const auto v = parseDoubleExact(text);
    // Only whole values from 1 to 100000 are accepted, so "5" and "5.0" pass while "0", "2.5" and
    // "100001" do not. The upper bound keeps the int conversion in range.
    if (!v || *v != std::floor(*v) || *v < 1 || *v > 100000)
        return std::nullopt;
    return int(*v);
}

// One whole tile file, without a map: its position comes from its name.
int contoursOfTile(const std::string &path, int interval, int step, const std::string &geojson, std::FILE *out,
                   std::FILE *err)
{
    // The tile name is the base name before the last extension, cut to seven characters and
    // upper-cased. For example, "n46e008.hgt" and "N46E008_v2.hgt" both give "N46E008".
    const std::string name = QFileInfo(QString::fromStdString(path)).completeBaseName().left(7).toUpper().toStdString();
    std::optional<SrtmTile> tile = SrtmTile::FromName(name);
    // A name that FromName refuses is a usage error (status 2); a tile that then fails to read is
    // a failure (status 1).
    if (!tile) {
        std::fprintf(err, "velm contours: %s is not named like a tile (N46E008.hgt)\n", path.c_str());
        return kExitUsage;
    }
    if (!tile->ReadFile(path)) {
        std::fprintf(err, "velm contours: %s\n", tile->error.c_str());
        return kExitFailed;
    }
    ElevationGrid grid;
    grid.CoverTile(*tile);

    // Questions asked while tracing are printed together with the answer No.
    StreamPrompt prompt(err, "velm", UserPrompt::Answer::No);
    ContourSet set;
    TraceOptions options;
    options.interval = interval;
    options.step = step;
    const bool traced = TraceContours(grid, 0, set, prompt, options);
    // The contours are printed even when tracing failed, and the status is then 1 whatever
    // printing returned.
    const int status = printContours(set, geojson, out, err);
    return traced ? status : kExitFailed;
}

} // namespace

int runContours(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    std::string map, hgt, geojson;
    int interval = 0, step = 1;
    // Arguments are handled in order, so an error met before --help ends the command without
    // showing the help.
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kContoursHelp, out);
            return 0;
        }
        const bool takesValue = a == "--geojson" || a == "--hgt" || a == "--interval" || a == "--step";
        // An option that needs a value but comes last is refused before argv[i + 1] is read.
        if (takesValue && i + 1 >= argc) {
            std::fprintf(err, "velm contours: %s needs a value\n", a.c_str());
            return kExitUsage;
        }
        if (a == "--geojson") {
            geojson = argv[++i];
        } else if (a == "--hgt") {
            hgt = argv[++i];
        } else if (a == "--interval" || a == "--step") {
            const auto v = positiveInt(argv[++i]);
            if (!v) {
                std::fprintf(err, "velm contours: %s needs a whole number above 0\n", a.c_str());
                return kExitUsage;
            }
            (a == "--interval" ? interval : step) = *v;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(err, "velm contours: unknown option '%s'\nTry 'velm contours --help'.\n", a.c_str());
            return kExitUsage;
        } else if (map.empty()) {
            map = a;
        } else {
            std::fprintf(err, "velm contours: only one MAP may be given\n");
            return kExitUsage;
        }
    }
    // --hgt and MAP exclude each other. Because positiveInt never yields 0, a nonzero interval
    // means --interval was given, which is only allowed with --hgt.
    if (!hgt.empty()) {
        if (!map.empty()) {
            std::fprintf(err, "velm contours: give either MAP or --hgt FILE\n");
            return kExitUsage;
        }
        return contoursOfTile(hgt, interval, step, geojson, out, err);
    }
    if (map.empty()) {
        std::fprintf(err, "velm contours: no MAP given\nTry 'velm contours --help'.\n");
        return kExitUsage;
    }
    if (interval != 0 || step != 1) {
        std::fprintf(err, "velm contours: --interval and --step go with --hgt\n");
        return kExitUsage;
    }
    CVelmDoc doc;
    bool stopped = false;
    // Any nonzero status ends the command. The extra message tells a user stop apart from a load
    // failure, since both give status 1.
    if (const int status = loadMapElevation(map, doc, err, stopped)) {
        if (stopped)
            std::fprintf(err, "velm contours: stopped\n");
        return status;
    }
    return printContours(doc.contourSet(), geojson, out, err);
}

int runElevation(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kElevationHelp, out);
            return 0;
        }
        // Negative coordinates look like options; they are numbers here.
        if (a.size() > 1 && a[0] == '-' && !parseDoubleExact(a)) {
            std::fprintf(err, "velm elevation: unknown option '%s'\n", a.c_str());
            return kExitUsage;
        }
        positional.push_back(a);
    }
    if (positional.size() != 3) {
        std::fprintf(err, "velm elevation: needs MAP LAT LON\nTry 'velm elevation --help'.\n");
        return kExitUsage;
    }
    const auto lat = parseDoubleExact(positional[1]);
    const auto lon = parseDoubleExact(positional[2]);
    // The coordinates are checked before the map is loaded, so bad numbers never start a data
    // load.
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) {
        std::fprintf(err, "velm elevation: LAT and LON must be degrees (-90..90, -180..180)\n");
        return kExitUsage;
    }
    CVelmDoc doc;
    bool stopped = false;
    if (const int status = loadMapElevation(positional[0], doc, err, stopped))
        return status;
    // Without a grid after a successful load there is nothing to sample, and the command gives
    // status 1 with no message.
    if (!doc.elevationGrid())
        return kExitFailed;
    std::fprintf(out, "%.02f\n", ElevationAt(*doc.elevationGrid(), *lat, *lon));
    return 0;
}

} // namespace velm::cli
