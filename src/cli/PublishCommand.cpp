/*
 * Implements velm publish. It parses the per-part modes, --yes and the server-newer options, then
 * publishes each map in turn. publishOne opens the document, rejects a tile archive problem and
 * brings the map in step with the server through syncUnattended. It then runs a PublishTask in the
 * terminal runner, which calls publish with the four modes. PublishPrompt gives every question the
 * same fixed answer; while attached to the task's progress, it adds messages to the task's error
 * text. When the publish reloads the server's version, a copy of the local file is kept first and
 * the reloaded document is saved.
 */
#include "cli/PublishCommand.h"

#include "cli/CommandArgs.h"
#include "cli/TerminalTaskRunner.h"
#include "cli/UnattendedSync.h"
#include "model/VelmDoc.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "server/MapPublisher.h"
#include "server/ServerCatalog.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velm::cli {

namespace {

// This status is for a map that failed to publish; bad arguments return kExitUsage.
constexpr int kExitFailed = 1;

const char *const kPublishHelp =
    "Usage: velm publish [--info MODE] [--points MODE] [--image MODE] [--thumb MODE]\n"
    "                    [--yes] MAP...\n"
    "\n"
    "Publishes each map document to the map server, as \"Update server\" does in the\n"
    "desktop program: the calibration and the map's name, description and keywords\n"
    "are checked, a new map is added, the tile archive, picture and thumbnail go to\n"
    "the upload host when it lacks them or they changed, then the tie points and the\n"
    "map record; the document is saved. The map is first brought up to date with the\n"
    "server, as opening it in the desktop program does. Needs a login ('velm login').\n"
    "\n"
    "Each part is sent according to its MODE:\n"
    "  auto    when needed (default)\n"
    "  force   always\n"
    "  skip    never\n"
    "\n"
    "Options:\n"
    "  --info MODE     the map record (name, description, state, ...)\n"
    "  --points MODE   the tie points\n"
    "  --image MODE    the tile archive and the picture\n"
    "  --thumb MODE    the thumbnail\n"
    "  --yes           answer Yes to the questions (otherwise they are answered No);\n"
    "                  a map changed by another client is then taken from the server,\n"
    "                  this file kept as a copy as with --take-server\n"
    "  --take-server, --overwrite-server   see below\n"
    "  --help          show this text\n"
    "\n"
    "Messages go to standard error. A map without name, description or keywords is\n"
    "not published: fill them in with the desktop program's map properties.\n"
    "\n"
    "A map that cannot be looked up on the server is not published and stays as it is.\n"
    "\n"
    "Exit status: 0 when every map was published, 1 when one failed, 2 on bad\n"
    "arguments.\n";

// Messages go to standard error: at once while no task runs, and into the task's
// error text while one does, so that they follow the progress bar instead of
// breaking it. Questions are answered without waiting.
class PublishPrompt : public UserPrompt {
public:
    // yes fixes the answer to every question for the whole run.
    PublishPrompt(std::FILE *err, bool yes) : m_err(err), m_yes(yes) {}

    void attach(CPgTaskProgress *progress) { m_progress = progress; }

    void warn(const std::string &text) override { write(text); }
    void inform(const std::string &text) override { write(text); }
    Answer ask(const std::string &question) override
    {
        // The question is echoed with its answer, so the output shows what was decided.
        write(question + (m_yes ? " Yes" : " No"));
        return m_yes ? Answer::Yes : Answer::No;
    }

private:
    void write(std::string text)
    {
        // Trailing line breaks are stripped, so each message ends in exactly one after the prefix.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        const std::string line = "velm publish: " + text + "\n";
        if (!m_progress) {
            std::fputs(line.c_str(), m_err);
            return;
        }
        // The task's own errors carry no line break; the message starts a line.
        const std::string errors = m_progress->errorText();
        // Example: if the error text ends in "Upload failed" with no break, the message is added
        // as "\nvelm publish: ...\n" and starts its own line.
        m_progress->AddError(!errors.empty() && errors.back() != '\n' ? "\n" + line : line);
    }

    std::FILE *m_err;
    bool m_yes;
    // Null while no task runs; write() then prints straight to m_err.
    CPgTaskProgress *m_progress = nullptr;
};

// The one publication of a map, as the task the terminal runner follows.
class PublishTask : public CPgTask {
public:
    PublishTask(CVelmDoc &doc, PublishPrompt &prompt, const std::array<int, 4> &modes)
        : CPgTask("Updating Server...", false), m_doc(doc), m_prompt(prompt), m_modes(modes)
    {
    }
    // Returns 1 on success and 0 on failure; the result is also kept for succeeded(), which
    // publishOne reads after the runner ends.
    int Run(CPgTaskProgress &progress) override
    {
        // Unattended, like batch publishing: missing fields are not asked for.
        m_ok = publish(m_doc, &progress, m_prompt, false, m_modes[0], m_modes[1], m_modes[2], m_modes[3], hooks);
        return m_ok ? 1 : 0;
    }
    // Does nothing; the terminal runner prints the task's errors itself.
    void OnFinish(CPgTaskProgress &, bool, const std::string &) override {}
    bool succeeded() const { return m_ok; }
    // Public, so that publishOne can install its callbacks before the task runs.
    PublishHooks hooks;

private:
    CVelmDoc &m_doc;
    PublishPrompt &m_prompt;
    std::array<int, 4> m_modes;
    bool m_ok = false;
};

// Matching is exact and case-sensitive; unknown text returns false and leaves mode unchanged.
bool parseMode(std::string_view text, int &mode)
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

// Text after the last newline of the error text printed so far ends without one.
void ensureLineEnd(const CPgTaskProgress &progress, std::FILE *err)
{
    const std::string errors = progress.errorText();
    if (!errors.empty() && errors.back() != '\n')
        std::fputc('\n', err);
}

bool publishOne(const std::string &path, const std::array<int, 4> &modes, bool yes, ServerNewerChoice side,
                std::FILE *err)
{
    PublishPrompt prompt(err, yes);
    CVelmDoc doc;
    // A map that cannot be opened counts as failed, and runPublish still goes on to the next map.
    if (!doc.OnOpenDocument(path, prompt))
        return false;
    // This check comes before syncUnattended, so a map with a tile archive problem is rejected
    // without contacting the server.
    if (const std::string problem = tileArchiveProblem(doc); !problem.empty()) {
        prompt.warn(problem);
        return false;
    }
    // As the desktop program does when it opens a map, but without an undo to fall
    // back on.
    if (!syncUnattended(doc, path, prompt, side, "publish", err))
        return false;
    PublishTask task(doc, prompt, modes);
    // Another client's version taken after the question: this file's version is kept
    // beside it first, and the taken one is saved, as --take-server does.
    bool reloaded = false;
    std::string copy;
    // The returned value tells the publish whether a local copy was actually made; an empty path
    // means it was not.
    task.hooks.beforeReload = [&](CVelmDoc &d) {
        copy = keepLocalCopy(d, prompt);
        return !copy.empty();
    };
    // Only records that a reload happened, for the save step after the run.
    task.hooks.refreshViews = [&reloaded](CVelmDoc &) { reloaded = true; };
    // The prompt is attached only while the task runs; after detaching, later messages print
    // directly again.
    prompt.attach(&task.progress());
    const bool stopped = runTaskInTerminal(task);
    prompt.attach(nullptr);
    ensureLineEnd(task.progress(), err);
    // A stopped run counts as failed even when the task reported success.
    if (stopped)
        std::fprintf(err, "velm publish: %s: stopped\n", path.c_str());
    if (reloaded) {
        std::fprintf(err, "velm publish: %s: this document's own version was kept as %s\n", path.c_str(),
                     copy.c_str());
        // The need-server-update mark is cleared before the taken version is saved under the
        // document's path.
        doc.setNeedServerUpdate(0);
        if (doc.OnSaveDocument(doc.documentPath(), prompt))
            std::fprintf(err, "velm publish: %s: saved the server's version\n", path.c_str());
    }
    return !stopped && task.succeeded();
}

} // namespace

int runPublish(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    // Index m of kModeOptions selects modes[m], so the option names and the modes stay in step.
    static const std::array<const char *, 4> kModeOptions = {"--info", "--points", "--image", "--thumb"};
    std::array<int, 4> modes = {PublishAuto, PublishAuto, PublishAuto, PublishAuto};
    bool yes = false;
    // Stop stays in force unless a server-newer option is given.
    ServerNewerChoice side = ServerNewerChoice::Stop;
    bool bothSides = false;
    std::vector<std::string> maps;
    // Options and maps may be mixed in any order; every argument that is not an option is a map.
    for (int i = 0; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kPublishHelp, out);
            std::fputs("\n", out);
            std::fputs(kServerNewerHelp, out);
            return 0;
        }
        if (a == "--yes") {
            yes = true;
            continue;
        }
        if (parseServerNewerOption(a, side, bothSides))
            continue;
        bool matched = false;
        for (size_t m = 0; m < kModeOptions.size() && !matched; ++m) {
            const std::string_view name = kModeOptions[m];
            std::string_view value;
            if (a == name) {
                // A mode option given as the last argument has no value and is a usage error.
                if (i + 1 >= argc) {
                    std::fprintf(err, "velm publish: %s needs a value\n", kModeOptions[m]);
                    return kExitUsage;
                }
                value = argv[++i];
            } else if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
                value = a.substr(name.size() + 1);
            } else {
                continue;
            }
            matched = true;
            if (!parseMode(value, modes[m])) {
                std::fprintf(err, "velm publish: %s must be auto, force or skip, not '%.*s'\n", kModeOptions[m],
                             int(value.size()), value.data());
                return kExitUsage;
            }
        }
        if (matched)
            continue;
        // A lone "-" is longer than 0 but not than 1, so it is taken as a map path, not an option.
        if (a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "velm publish: unknown option '%s'\nTry 'velm publish --help'.\n", argv[i]);
            return kExitUsage;
        }
        maps.emplace_back(a);
    }
    if (bothSides) {
        std::fprintf(err, "velm publish: --take-server and --overwrite-server exclude each other\n");
        return kExitUsage;
    }
    if (maps.empty()) {
        std::fprintf(err, "velm publish: no MAP given\nTry 'velm publish --help'.\n");
        return kExitUsage;
    }

    // A login needed during publishing is refused with this message instead of a prompt, since the
    // handler returns false.
    setLoginHandler([err] {
        std::fprintf(err, "velm publish: not logged in; log in first with 'velm login'\n");
        return false;
    });
    bool allPublished = true;
    for (const std::string &map : maps)
        allPublished = publishOne(map, modes, yes, side, err) && allPublished;
    return allPublished ? 0 : kExitFailed;
}

} // namespace velm::cli
