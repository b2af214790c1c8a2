/*
 * Implements velm tiles. It opens a map or picture without decoding the picture, works out the
 * archive path, and refuses any output that would overwrite one of the map's own files. It then
 * runs a VelmGenerateTilesTask in the terminal runner. On success it prints the archive's size and
 * the picture's dimensions from the document's info. Task errors go through a TaskErrorPrompt
 * attached to the task's progress; a stop or a failure returns 1.
 */
#include "cli/PyramidCommand.h"

#include "cli/CommandArgs.h"
#include "cli/CommandPrompts.h"
#include "cli/TerminalTaskRunner.h"

#include "model/VelmDoc.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "tiles/TilePyramid.h"
#include "tiles/VelmGenerateTilesTask.h"

#include <string>

namespace velm::cli {

namespace {

constexpr int kExitFailed = 1;

const char *const kTilesHelp =
    "Usage: velm tiles [--keep-files] [-o ARCHIVE] MAP\n"
    "\n"
    "Cuts the picture of MAP (a map document or a picture) into 256-pixel JPEG tiles\n"
    "at full size and at successive halvings and packs them, level by level, into the\n"
    "zip archive ARCHIVE (by default the picture's path with \".tiles\" appended).\n"
    "The map file itself is not changed.\n"
    "\n"
    "A run that fails or is stopped with Ctrl+C leaves the archive's name as it was;\n"
    "the tiles it made are in ARCHIVE.partial. ARCHIVE may not be one of the map's\n"
    "own files (the document, the picture, its reduced copies, the thumbnail, ...).\n"
    "\n"
    "Options:\n"
    "  --keep-files   keep the tiles and one index page per level (tiles_N.html) in\n"
    "                 the folder \"ARCHIVE files\"\n"
    "  -o ARCHIVE     where to write the archive\n"
    "  --help         show this text\n"
    "\n"
    "Exit status: 0 when the whole pyramid is in the archive, 1 when it failed or was\n"
    "stopped, 2 on bad input (an ARCHIVE over the map's own files) or an unreadable\n"
    "map.\n";



} // namespace

int runTiles(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (int s = parseArgs("tiles", kTilesHelp, {{"--keep-files", 0}, {"-o", 1}}, argc, argv, args, out, err); s >= 0)
        return s;
    // The open only asks whether to go on with a picture of unusual size; the user
    // has asked for its tiles and no map is written, so the answer is Yes.
    cli::StreamPrompt openPrompt(err, "velm tiles", UserPrompt::Answer::Yes);
    CVelmDoc doc;
    // The picture is decoded by the pyramid itself, from its file: a JPEG row by row
    // while the first tiles are already being made.
    CVelmDoc::OpenOptions options;
    options.decodePicture = false;
    // With decodePicture off, the open reads the document but leaves decoding the picture to the
    // tile task.
    if (!doc.OnOpenDocument(args.map, openPrompt, options))
        return kExitUsage;
    const auto *o = args.option("-o");
    // Without -o, the path comes from the picture's path; the help text shows the form of that
    // name.
    const std::string archive = o ? (*o)[0] : defaultTileArchivePath(doc.picturePath());
    const bool keepFiles = args.option("--keep-files") != nullptr;
    // keepFiles takes part in the check because the extra files folder could also collide with the
    // map's files.
    if (const std::string own = tileOutputOverwrites(doc, archive, keepFiles); !own.empty()) {
        std::fprintf(err, "velm tiles: the output would overwrite the map's own file %s\n", own.c_str());
        return kExitUsage;
    }

    cli::TaskErrorPrompt prompt("velm tiles");
    VelmGenerateTilesTask task(doc, archive, keepFiles, prompt);
    // Attaching before the run puts every message of the task into its progress error text, which
    // the runner prints.
    prompt.attach(task.progress());
    const bool stopped = runTaskInTerminal(task);
    if (stopped) {
        std::fprintf(err, "velm tiles: stopped; the tiles made so far are in %s\n",
                     unfinishedTileArchivePath(archive).c_str());
        return kExitFailed;
    }
    if (!task.succeeded())
        return kExitFailed;
    const MapInfo &info = doc.info();
    // The size and the dimensions are read from the document's info after the task has ended.
    std::fprintf(out, "%s: %d bytes, %d x %d picture\n", archive.c_str(), info.tilesSize, info.width, info.height);
    return 0;
}

} // namespace velm::cli
