/*
 * Implements the batch subcommand, which reads the mode options, the server-newer choice and one
 * folder from the arguments, checks that the folder holds map files, and then runs one publishing
 * task over all of them in the terminal. Options may come in any order and each mode option takes
 * its value either as the next argument or after '='. A login handler that only prints a hint is
 * set for the length of the run and cleared afterwards. Questions go to a BatchPrompt wrapped in a
 * LogRedirectPrompt. The exit status comes from whether the run was stopped and how many maps
 * failed.
 */
#include "cli/BatchCommand.h"

#include "cli/TerminalTaskRunner.h"
#include "cli/UnattendedSync.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "server/BatchUpdate.h"
#include "server/ServerCatalog.h"

#include <QDir>
#include <QFileInfo>

#include <string>
#include <string_view>

namespace velm::cli {

namespace {

// Printed for --help, followed by a blank line and kServerNewerHelp, so the choices shared with
// sync are described once.
const char *const kBatchHelp =
    "Usage: velm batch [--info MODE] [--points MODE] [--image MODE] [--thumb MODE]\n"
    "                  [--take-server | --overwrite-server] FOLDER\n"
    "\n"
    "Publishes every map document (*.velm) directly in FOLDER to the map server, one\n"
    "after the other. A map with nothing to send is skipped. The log of the run, with\n"
    "every message of the maps, goes to standard output and ends with a summary.\n"
    "\n"
    "MODE, for the map information, the points, the picture and the thumbnail:\n"
    "  auto    send when the map needs it (the default)\n"
    "  force   always send\n"
    "  skip    never send\n"
    "\n"
    "A map that cannot be looked up on the server fails and stays as it is.\n"
    "\n"
    "Exit status: 0 when no map failed, 1 when a map failed or the run was stopped,\n"
    "2 on bad input (no such folder, no map files).\n";

// Exit statuses, as promised in the help text: 1 for a failed map or a stopped run, 2 for bad
// input.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Messages outside the task's log (there are none while it runs) go to standard
// error; questions are answered with No.
class BatchPrompt : public UserPrompt {
public:
    // The stream is the caller's and is only written to, never closed.
    explicit BatchPrompt(std::FILE *err) : m_err(err) {}
    void warn(const std::string &text) override { std::fprintf(m_err, "velm batch: %s\n", text.c_str()); }
    void inform(const std::string &text) override { warn(text); }
    // The question is echoed with "No" appended, so the output shows which answer was taken; a
    // batch run never agrees to anything it is asked.
    Answer ask(const std::string &question) override
    {
        std::fprintf(m_err, "velm batch: %s No\n", question.c_str());
        return Answer::No;
    }

private:
    std::FILE *m_err;
};

// On unknown text this returns false and leaves mode as it was, so the caller can report the value
// and stop.
bool modeOf(std::string_view text, int &mode)
{
    if (text == "auto")
        mode = PublishAuto;
    else if (text == "force")
        mode = PublishForce;
    else if (text == "skip")
        mode = PublishSkip;
    else
        return false;
    return true;
}

} // namespace

// argv holds only the arguments after the subcommand, because argv[0] is parsed like any other
// argument and would otherwise be taken as FOLDER.
int runBatch(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    BatchModes modes;
    ServerNewerChoice side = ServerNewerChoice::Stop;
    bool bothSides = false;
    // Each option name is paired with the BatchModes field it sets, so the loop below handles all
    // four the same way.
    const std::pair<const char *, int *> options[] = {
        {"--info", &modes.info}, {"--points", &modes.points}, {"--image", &modes.image}, {"--thumb", &modes.thumb}};
    std::string folder;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kBatchHelp, out);
            std::fputs("\n", out);
            std::fputs(kServerNewerHelp, out);
            return 0;
        }
        // Server-newer options are checked first; the clash of both sides is only reported after
        // the loop, so their order does not matter.
        if (parseServerNewerOption(a, side, bothSides))
            continue;
        bool matched = false;
        for (const auto &[name, target] : options) {
            const std::string_view n = name;
            std::string_view value;
            // "--points force" reads the value from the next argument, and the skip past it keeps
            // "force" from being taken as FOLDER. "--points=force" takes the text after '='. The
            // length and '=' checks stop "--infox" from matching "--info".
            if (a == n) {
                if (i + 1 >= argc) {
                    std::fprintf(err, "velm batch: %s needs a value\n", name);
                    return kExitUsage;
                }
                value = argv[++i];
            } else if (a.size() > n.size() && a.starts_with(n) && a[n.size()] == '=') {
                value = a.substr(n.size() + 1);
            } else {
                continue;
            }
            // The value is printed with a length because a string_view taken from "--info=x" need
            // not end where the text does.
            if (!modeOf(value, *target)) {
                std::fprintf(err, "velm batch: %s takes auto, force or skip, not '%.*s'\n", name,
                             static_cast<int>(value.size()), value.data());
                return kExitUsage;
            }
            matched = true;
            break;
        }
        if (matched)
            continue;
        // A lone "-" is not an option and falls through to be taken as the folder.
        if (a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "velm batch: unknown option '%s'\nTry 'velm batch --help'.\n", argv[i]);
            return kExitUsage;
        }
        if (!folder.empty()) {
            std::fprintf(err, "velm batch: only one FOLDER may be given\nTry 'velm batch --help'.\n");
            return kExitUsage;
        }
        folder = argv[i];
    }
    if (bothSides) {
        std::fprintf(err, "velm batch: --take-server and --overwrite-server exclude each other\n");
        return kExitUsage;
    }
    if (folder.empty()) {
        std::fprintf(err, "velm batch: no FOLDER given\nTry 'velm batch --help'.\n");
        return kExitUsage;
    }
    const QString path = QString::fromLocal8Bit(folder.c_str());
    if (!QFileInfo(path).isDir()) {
        std::fprintf(err, "velm batch: '%s' is not a folder\n", folder.c_str());
        return kExitUsage;
    }
    // An empty list stops the run with the usage status before any login handler or task exists.
    std::vector<std::string> files = listBatchFiles(path);
    if (files.empty()) {
        std::fprintf(err, "velm batch: No map files in %s\n", folder.c_str());
        return kExitUsage;
    }

    // Publishing asks for a login when nobody is logged in; here that is a message.
    setLoginHandler([err] {
        std::fprintf(err, "velm batch: not logged in; log in first with 'velm login'\n");
        return false;
    });
    BatchPrompt normal(err);
    LogRedirectPrompt prompt(normal);
    VelmsServerUpdateTask task(std::move(files), modes, prompt);
    task.whenServerNewer = side;
    TerminalTaskRunner::Options runOptions;
    runOptions.log = out;
    TerminalTaskRunner runner(err, runOptions);
    // run() reports whether the run was stopped; the task itself counts the maps that failed.
    const bool stopped = runner.run(task);
    std::fflush(out);
    // The handler is reset so that later code in the process does not print this hint.
    setLoginHandler({});
    return stopped || task.mapsFailed() > 0 ? kExitFailed : 0;
}

} // namespace velm::cli
