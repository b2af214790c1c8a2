/*
 * Implements the tracks command. Each file named on the command line is loaded with its warnings
 * sent to standard error. Then one tab-separated line is printed per track and one per waypoint. A
 * file that fails to load only sets the exit status; the files after it are still read and
 * printed.
 */
#include "cli/TrackCommands.h"

#include "cli/CommandArgs.h"
#include "overlays/tracks/TrackFiles.h"
#include "platform/UserPrompt.h"

#include <cstring>
#include <string>

namespace velm::cli {

namespace {

const char *const kTracksHelp =
    "Usage: velm tracks FILE...\n"
    "\n"
    "Reads GPX, KML and KMZ track files and prints, tab-separated, one line per track:\n"
    "  file, index (from 0), name, number of points, length in km, start time\n"
    "  (ISO 8601, empty when the track has no times), duration in seconds\n"
    "followed by one line per waypoint of the file: name, latitude, longitude.\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when a file could not be read, 2 on\n"
    "bad usage.\n";

// Warnings of the loading go to standard error, prefixed with the command.
class StderrPrompt : public UserPrompt {
public:
    explicit StderrPrompt(std::FILE *err) : m_err(err) {}
    void warn(const std::string &text) override { std::fprintf(m_err, "velm tracks: %s\n", text.c_str()); }
    void inform(const std::string &text) override { warn(text); }
    // Prints the question and answers No, so loading never waits for input.
    Answer ask(const std::string &question) override
    {
        warn(question);
        return Answer::No;
    }

private:
    std::FILE *m_err;
};

} // namespace

int runTracks(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    if (argc < 1) {
        std::fputs(kTracksHelp, err);
        return kExitUsage;
    }
    // Help is looked for before any file is loaded, so 'velm tracks a.gpx --help' prints only the
    // help.
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kTracksHelp, out);
            return 0;
        }

    StderrPrompt prompt(err);
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        TrackFile file;
        if (!LoadTrackFile(file, argv[i], prompt)) {
            status = 1;
            continue;
        }
        const std::string path = field(file.path);
        for (size_t t = 0; t < file.tracks.size(); ++t) {
            const Track &track = *file.tracks[t];
            // A track without times (routes, KML) has no start.
            const std::string start = track.startTime.days == 0 ? std::string() : track.startTime.isoText();
            const std::string duration =
                track.duration.valid ? std::to_string(track.duration.seconds()) : std::string();
            // The length is divided by 1000 and printed with three decimals: 12345.6 gives 12.346.
            // Track lines have seven columns and waypoint lines three, which tells them apart.
            std::fprintf(out, "%s\t%zu\t%s\t%zu\t%.03f\t%s\t%s\n", path.c_str(), t, field(track.name).c_str(),
                         track.points.size(), track.length / 1000, start.c_str(), duration.c_str());
        }
        for (const auto &w : file.waypoints)
            std::fprintf(out, "%s\t%.6f\t%.6f\n", field(w->name).c_str(), w->latitude, w->longitude);
    }
    // A failed flush gives exit status 1 even when every file was read, because the output may
    // then be incomplete.
    if (std::fflush(out) != 0)
        return 1;
    return status;
}

} // namespace velm::cli
