/*
 * Implements the map commands export-csv, import-csv, new, points, check, info, user-marks, mesh,
 * hull, grid and analyse. Each one parses its arguments, loads the map into a CVelmDoc, asks the
 * document or a model helper for a result and writes it to out. Most commands use parseArgs and
 * loadMap, returning kExitUsage for argument errors and unreadable maps and kExitFailed when the
 * work itself fails. points and analyse set the shared displaySettings().autoWeights before the
 * map is loaded. Several commands build their whole output in one string and write it with a
 * single fputs.
 */
#include "cli/MapCommands.h"

#include "cli/CommandArgs.h"
#include "cli/TerminalTaskRunner.h"

#include "model/CalibrationQuality.h"
#include "model/DelaunayMesh.h"
#include "model/GeoLookupGrid.h"
#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "platform/NumberText.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"

#include <unistd.h>

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velm::cli {

namespace {

constexpr int kExitFailed = 1;

// On failure, value is left unchanged and a message naming the command and the option part is
// written to err.
bool parseNumber(const std::string &text, double &value, const char *command, const char *what, std::FILE *err)
{
    if (auto v = parseDoubleExact(text)) {
        value = *v;
        return true;
    }
    std::fprintf(err, "velm %s: %s must be a number, got '%s'\n", command, what, text.c_str());
    return false;
}

// Six decimals by default; analyse asks for 3 for its axis values and 1 for its error cells.
std::string fixed(double v, int decimals = 6)
{
    return formatFixed(v, decimals);
}

const char *const kPointsHelp =
    "Usage: velm points [--auto-weights] MAP\n"
    "\n"
    "Recalculates the residuals of MAP and writes its tie points as CSV:\n"
    "index,x,y,lat,lon,weight,use,acc,error, one row per point in the map's order.\n"
    "error is the point's leave-one-out residual in pixels.\n"
    "\n"
    "Options:\n"
    "  --auto-weights   derive the weights from the residuals first\n"
    "  --help           show this text\n";

const char *const kCheckHelp =
    "Usage: velm check MAP\n"
    "\n"
    "Runs the calibration checks made before publishing and prints their message, or\n"
    "OK. Exit status 0 when the map passes (also with a warning), 1 when it fails.\n";

const char *const kInfoHelp =
    "Usage: velm info MAP\n"
    "\n"
    "Prints the one-line summary of MAP: name, sizes, number of points, average\n"
    "error, scale and whether the calibration is linear.\n";

const char *const kUserMarksHelp =
    "Usage: velm user-marks MAP\n"
    "\n"
    "Prints the logged user positions that fall on MAP, one per line as\n"
    "'id lat lon acc value', in log order. The logs are the files of the \"Logs\"\n"
    "folder beside the program, else of \"Velm/Logs\" in the data folder; the\n"
    "setting \"UserAcc\" (default 50, negative: all) limits the accuracy.\n"
    "Standard error gets the number of log lines, of valid positions and of\n"
    "accepted positions.\n";

const char *const kMeshHelp =
    "Usage: velm mesh MAP\n"
    "\n"
    "Prints the edges of the Delaunay triangulation of the enabled tie points, one\n"
    "edge per line as lat1,lon1,lat2,lon2, in edge order (west to east).\n";

const char *const kHullHelp =
    "Usage: velm hull MAP\n"
    "\n"
    "Prints the convex hull of the enabled tie points, one vertex per line as\n"
    "lat,lon, counter-clockwise from the westernmost point.\n";

const char *const kGridHelp =
    "Usage: velm grid [--cells-per-degree K] [-o FILE] MAP\n"
    "\n"
    "Builds the geographic lookup grid of MAP and writes it to FILE (by default the\n"
    "map's own name with .grid appended).\n"
    "\n"
    "Options:\n"
    "  --cells-per-degree K   lattice resolution (default: the map's \"grid\" value;\n"
    "                         usual values 7200, 3600, 2400, 1200)\n"
    "  -o FILE                where to write the grid\n"
    "  --help                 show this text\n"
    "\n"
    "Exit status: 0 written, 1 the grid could not be built or written, 2 bad\n"
    "arguments or an unreadable map.\n";

const char *const kAnalyseHelp =
    "Usage: velm analyse [--p1 START END] [--p2 START END] [--auto-weights] MAP\n"
    "\n"
    "Computes the average residual of MAP for a 12 x 12 table of the distance\n"
    "exponent p1 (columns) and the weight exponent p2 (rows). The first line holds the\n"
    "p1 values; each further line starts with its p2 value followed by twelve average\n"
    "errors in pixels. Values are separated by commas.\n"
    "\n"
    "Options:\n"
    "  --p1 START END    p1 range (default 1 7; END itself is not a column)\n"
    "  --p2 START END    p2 range (default 1 7)\n"
    "  --auto-weights    derive the weights from the residuals for every cell\n"
    "  --help            show this text\n";

const char *const kNewHelp =
    "Usage: velm new [--yes] PICTURE\n"
    "\n"
    "Starts a new map for PICTURE (JPEG, PNG, GIF or BMP): writes the map document\n"
    "(PICTURE's name with .velm) and its thumbnail next to the picture, and prints the\n"
    "document's path. An existing document of that name is opened and saved again.\n"
    "\n"
    "Options:\n"
    "  --yes    answer Yes to the questions about huge, tiny or large pictures\n"
    "           (without it they are answered No and nothing is written)\n"
    "  --help   show this text\n";

// Messages on standard error; questions answered as the command line says.
class TerminalPrompt : public UserPrompt {
public:
    // Sends every message to err. ask() never reads input: it prints the question together with
    // the answer fixed by yes and returns that answer.
    TerminalPrompt(std::FILE *err, bool yes) : m_err(err), m_yes(yes) {}
    void warn(const std::string &text) override { std::fprintf(m_err, "velm: %s\n", text.c_str()); }
    void inform(const std::string &text) override { std::fprintf(m_err, "velm: %s\n", text.c_str()); }
    Answer ask(const std::string &question) override
    {
        std::fprintf(m_err, "velm: %s %s\n", question.c_str(), m_yes ? "Yes" : "No (give --yes to go on)");
        return m_yes ? Answer::Yes : Answer::No;
    }

private:
    std::FILE *m_err;
    bool m_yes;
};

const char *const kExportCsvHelp =
    "Usage: velm export-csv MAP [OUT]\n"
    "\n"
    "Writes the tie points of MAP as CSV (X,Y,Latitude,Longitude,Weight,Use) to OUT,\n"
    "by default MAP's name with .csv.\n";

const char *const kImportCsvHelp =
    "Usage: velm import-csv MAP FILE\n"
    "\n"
    "Adds the points of FILE to MAP and saves the map. FILE holds a line\n"
    "\"lat,lon,x,y,weight\" (case and blanks do not matter) followed by the values,\n"
    "separated by commas, blanks or line breaks. A latitude or longitude outside\n"
    "-180 ... 180 stops the import; the points read before it are kept.\n";

} // namespace

// Arguments are checked by hand here because OUT is optional. --help or -h is recognised only as
// the first argument.
int runExportCsv(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    if (argc >= 1 && (std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h")) {
        std::fputs(kExportCsvHelp, out);
        return 0;
    }
    if (argc < 1 || argc > 2) {
        std::fprintf(err, "velm export-csv: expected MAP [OUT]\nTry 'velm export-csv --help'.\n");
        return kExitUsage;
    }
    CVelmDoc doc;
    if (!loadMap(argv[0], doc, err))
        return kExitUsage;
    const QFileInfo map(QString::fromLocal8Bit(argv[0]));
    const std::string target =
        argc == 2 ? std::string(argv[1]) : (map.path() + '/' + map.completeBaseName() + ".csv").toStdString();
    TerminalPrompt prompt(err, false);
    if (!doc.ExportCsv(target, prompt))
        return kExitFailed;
    std::fprintf(out, "%s\n", target.c_str());
    return 0;
}

int runImportCsv(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    if (argc >= 1 && (std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h")) {
        std::fputs(kImportCsvHelp, out);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(err, "velm import-csv: expected MAP FILE\nTry 'velm import-csv --help'.\n");
        return kExitUsage;
    }
    TerminalPrompt prompt(err, false);
    // The map is opened with OnOpenDocument rather than loadMap because it is saved again
    // afterwards.
    CVelmDoc doc;
    // The map is saved again, so it is opened with its picture, as the program does.
    if (!doc.OnOpenDocument(argv[0], prompt))
        return kExitUsage;
    // The number added is taken from the size of the point set, so it is correct even when the
    // import stops partway. For example, five good rows followed by a latitude of 200 give 5
    // added, a saved map and exit status 1.
    const size_t before = doc.points().size();
    const bool complete = doc.ImportPoints(argv[1], prompt);
    const size_t added = doc.points().size() - before;
    if (added > 0 && !doc.OnSaveDocument(doc.documentPath(), prompt))
        return kExitFailed;
    std::fprintf(out, "%zu points imported into %s\n", added, doc.documentPath().c_str());
    return complete ? 0 : kExitFailed;
}

int runNew(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("new", kNewHelp, {{"--yes", 0}}, argc, argv, args, out, err); s >= 0)
        return s;
    // Without --yes, every question is answered No. A No that stops the open makes the command
    // return kExitFailed.
    TerminalPrompt prompt(err, args.option("--yes") != nullptr);
    CVelmDoc doc;
    if (!doc.OnOpenDocument(args.map, prompt))
        return kExitFailed;
    if (!doc.OnSaveDocument(doc.documentPath(), prompt))
        return kExitFailed;
    std::fprintf(out, "%s\n", doc.documentPath().c_str());
    return 0;
}

int runPoints(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("points", kPointsHelp, {{"--auto-weights", 0}}, argc, argv, args, out, err); s >= 0)
        return s;
    // Set before the map is loaded and recalculated, so both steps use the chosen weighting.
    displaySettings().autoWeights = args.option("--auto-weights") ? 1 : 0;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    doc.Recalculate();
    std::string text = "index,x,y,lat,lon,weight,use,acc,error\n";
    const TiePointSet &points = doc.points();
    for (size_t i = 0; i < points.size(); ++i) {
        // The columns follow the header order, and use is printed as an integer.
        const TiePoint &p = points[i];
        text += std::to_string(p.index) + ',' + fixed(p.x) + ',' + fixed(p.y) + ',' + fixed(p.lat) + ',' +
                fixed(p.lon) + ',' + fixed(p.weight) + ',' + std::to_string(p.use) + ',' + fixed(p.acc) + ',' +
                fixed(p.error) + '\n';
    }
    std::fputs(text.c_str(), out);
    return 0;
}

int runCheck(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("check", kCheckHelp, {}, argc, argv, args, out, err); s >= 0)
        return s;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    std::string message;
    const bool pass = doc.ValidateCalibration(message);
    // Empty message means the map passed cleanly. A pass with a warning prints the warning and
    // still exits 0.
    std::fprintf(out, "%s\n", message.empty() ? "OK" : message.c_str());
    return pass ? 0 : kExitFailed;
}

int runInfo(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("info", kInfoHelp, {}, argc, argv, args, out, err); s >= 0)
        return s;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    std::fprintf(out, "%s\n", doc.SummaryLine().c_str());
    return 0;
}

int runUserMarks(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("user-marks", kUserMarksHelp, {}, argc, argv, args, out, err); s >= 0)
        return s;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    UserLogStore &store = UserLogStore::program();
    std::string text;
    // Each record is printed as 'id lat lon acc value'. The accuracy limit and the log sources are
    // applied inside UserMarks and the store.
    for (const UserLogRecord &r : doc.UserMarks(store))
        text += std::to_string(r.id) + ' ' + fixed(r.lat) + ' ' + fixed(r.lon) + ' ' + fixed(r.acc) + ' ' +
                fixed(r.value) + '\n';
    std::fputs(text.c_str(), out);
    const UserLogStore::Counters c = store.counters();
    const QString folder = UserLogsFolder();
    if (folder.isEmpty())
        std::fprintf(err, "no Logs folder\n");
    // The count in the last field comes from a second call to UserMarks, made after the counters
    // were read.
    std::fprintf(err, "%ld lines, %ld valid, %ld accepted, %ld user marks\n", c.lines, c.valid, c.accepted,
                 long(doc.UserMarks(store).size()));
    return 0;
}

int runMesh(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("mesh", kMeshHelp, {}, argc, argv, args, out, err); s >= 0)
        return s;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    std::string text;
    // Each edge holds pointers to its two tie points, and the coordinates are read through them.
    for (const EdgeKey &e : MeshEdges(doc.points().mesh()))
        text += fixed(e.first->lat) + ',' + fixed(e.first->lon) + ',' + fixed(e.second->lat) + ',' +
                fixed(e.second->lon) + '\n';
    std::fputs(text.c_str(), out);
    return 0;
}

int runHull(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("hull", kHullHelp, {}, argc, argv, args, out, err); s >= 0)
        return s;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    std::string text;
    for (const GeoPoint &g : ConvexHull(doc.points()))
        text += fixed(g.lat) + ',' + fixed(g.lon) + '\n';
    std::fputs(text.c_str(), out);
    return 0;
}

int runGrid(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("grid", kGridHelp, {{"--cells-per-degree", 1}, {"-o", 1}}, argc, argv, args, out, err);
        s >= 0)
        return s;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    // Starts from the map's own grid value. --cells-per-degree replaces it, and a non-positive
    // result is refused below.
    int k = doc.info().gridCellsPerDegree;
    if (const auto *v = args.option("--cells-per-degree")) {
        const auto parsed = parseDoubleExact((*v)[0]);
        // Accepts a number whose value is whole: '7200' and '7200.0' pass, '7200.5' fails.
        if (!parsed || *parsed != static_cast<int>(*parsed)) {
            std::fprintf(err, "velm grid: --cells-per-degree must be a whole number, got '%s'\n", (*v)[0].c_str());
            return kExitUsage;
        }
        k = static_cast<int>(*parsed);
    }
    if (k <= 0) {
        std::fprintf(err, "velm grid: the map has no lookup grid (\"grid\" is %d); give --cells-per-degree\n", k);
        return kExitUsage;
    }
    const auto *o = args.option("-o");
    // Resolved before the build, and written only after a successful build.
    const std::string path = o ? (*o)[0] : doc.gridFilePath();

    // The build runs as a task: a progress bar on a terminal, and Ctrl+C stops it.
    class GridTask : public CPgTask {
    public:
        GridTask(const CVelmDoc &doc, int k) : CPgTask("Building lookup grid", false), m_doc(doc), m_k(k) {}
        int Run(CPgTaskProgress &progress) override
        {
            // The callback turns the fraction done, from 0 to 1, into a percentage, for example
            // 0.42 becomes 42. It returns SetProgress's result to build.
            built = GeoLookupGrid::build(m_doc, m_k, grid, error, [&progress](double done) {
                return progress.SetProgress("Building lookup grid", static_cast<int>(done * 100));
            });
            // Always returns 1. Whether the grid was built is reported through built and error,
            // which are read after runTaskInTerminal.
            return 1;
        }
        GeoLookupGrid grid;
        std::string error;
        bool built = false;

    private:
        const CVelmDoc &m_doc;
        int m_k;
    } task(doc, k);
    const bool stopped = runTaskInTerminal(task);
    if (stopped || !task.built) {
        std::fprintf(err, "velm grid: %s\n", stopped ? "stopped" : task.error.c_str());
        return kExitFailed;
    }
    const GeoLookupGrid &grid = task.grid;
    std::string error;
    if (!grid.writeFile(path, error)) {
        std::fprintf(err, "velm grid: %s\n", error.c_str());
        return kExitFailed;
    }
    std::fprintf(out, "%s: %d x %d cells at %d per degree\n", path.c_str(), grid.columns(), grid.rows(), k);
    return 0;
}

int runAnalyse(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("analyse", kAnalyseHelp, {{"--p1", 2}, {"--p2", 2}, {"--auto-weights", 0}}, argc, argv,
                          args, out, err);
        s >= 0)
        return s;
    AnalysisGrid grid;
    // The p1 and p2 ranges are parsed before the map is loaded, so a bad number fails without
    // reading the map. Ranges not given keep AnalysisGrid's defaults.
    if (const auto *v = args.option("--p1")) {
        if (!parseNumber((*v)[0], grid.start1, "analyse", "--p1 START", err) ||
            !parseNumber((*v)[1], grid.end1, "analyse", "--p1 END", err))
            return kExitUsage;
    }
    if (const auto *v = args.option("--p2")) {
        if (!parseNumber((*v)[0], grid.start2, "analyse", "--p2 START", err) ||
            !parseNumber((*v)[1], grid.end2, "analyse", "--p2 END", err))
            return kExitUsage;
    }
    const bool autoWeights = args.option("--auto-weights") != nullptr;
    // The flag is set in both the shared setting and the compute() call, so cell computations and
    // map loading agree.
    displaySettings().autoWeights = autoWeights ? 1 : 0;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitUsage;
    grid.compute(doc.points(), autoWeights);

    std::string text;
    for (int i = 0; i < AnalysisGrid::kSize; ++i)
        text += ',' + fixed(grid.columnValue(i), 3);
    text += '\n';
    for (int j = 0; j < AnalysisGrid::kSize; ++j) {
        text += fixed(grid.rowValue(j), 3);
        for (int i = 0; i < AnalysisGrid::kSize; ++i)
            text += ',' + fixed(grid.cell(i, j).averageError, 1);
        text += '\n';
    }
    std::fputs(text.c_str(), out);
    return 0;
}

} // namespace velm::cli
