/*
 * Implements the upload command in three forms. --exists and --validate only ask the upload host a
 * question on this thread and print yes or no. A plain upload runs as an UploadFileTask through
 * runTaskInTerminal, which shows the progress on standard error and lets Ctrl+C stop it. The task
 * records whether the upload worked, and runUpload reads that after the runner returns.
 */
#include "cli/UploadCommand.h"

#include "cli/CommandArgs.h"
#include "cli/TerminalTaskRunner.h"

#include "platform/PgTask.h"
#include "server/VelmUpload.h"

#include <string>
#include <string_view>
#include <vector>

namespace velm::cli {

namespace {

constexpr int kExitFailed = 1;

const char *const kUploadHelp =
    "Usage: velm upload REMOTE FILE\n"
    "       velm upload --exists REMOTE\n"
    "       velm upload --validate REMOTE FILE\n"
    "\n"
    "Sends FILE to the upload host of the deployment (section [upload] of the\n"
    "deployment file), to be stored as REMOTE, a path such as /maps9/map12.jpg. The\n"
    "host checks the file's MD5 and keeps nothing of an upload that failed or was\n"
    "stopped with Ctrl+C. The progress is shown on standard error.\n"
    "\n"
    "Options:\n"
    "  --exists     only ask whether the host has a file named REMOTE\n"
    "  --validate   only ask whether the host's REMOTE has the MD5 of FILE\n"
    "  --help       show this text\n"
    "\n"
    "Exit status: 0 when the file was stored (or the answer is yes), 1 when the upload\n"
    "failed or was stopped (or the answer is no), 2 on bad arguments.\n";

// One upload as a background task, so that the terminal follows its progress and
// Ctrl+C stops it.
class UploadFileTask : public CPgTask {
public:
    UploadFileTask(std::string remoteName, std::string localPath)
        : CPgTask("Uploading...", false)
        , m_remoteName(std::move(remoteName))
        , m_localPath(std::move(localPath))
    {
    }

    // The outcome is kept in m_ok, not in the return value, which is always 1. runUpload reads it
    // through succeeded() once the task has ended.
    int Run(CPgTaskProgress &progress) override
    {
        CVelmHttpUpload upload(&progress);
        m_ok = upload.Upload(m_remoteName, m_localPath, m_remoteName);
        return 1;
    }

    bool succeeded() const { return m_ok; }

private:
    std::string m_remoteName;
    std::string m_localPath;
    bool m_ok = false;
};

int usageError(std::FILE *err, const std::string &text)
{
    std::fprintf(err, "velm upload: %s\nTry 'velm upload --help'.\n", text.c_str());
    return kExitUsage;
}

} // namespace

int runUpload(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    bool exists = false;
    bool validate = false;
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUploadHelp, out);
            return 0;
        }
        // Options may come before, between or after the positional values. A word starting with
        // "--" that is not known is refused, while any other word, even "-x", counts as REMOTE or
        // FILE.
        if (a == "--exists")
            exists = true;
        else if (a == "--validate")
            validate = true;
        else if (a.starts_with("--"))
            return usageError(err, "unknown option '" + std::string(a) + "'");
        else
            positional.emplace_back(a);
    }
    if (exists && validate)
        return usageError(err, "--exists and --validate exclude each other");
    // --exists takes REMOTE only. --validate and a plain upload take REMOTE and FILE, as in 'velm
    // upload /maps9/map12.jpg map12.jpg'.
    const size_t wanted = exists ? 1 : 2;
    if (positional.size() != wanted)
        return usageError(err, exists ? "--exists needs REMOTE" : "needs REMOTE and FILE");
    const std::string &remote = positional[0];

    if (exists || validate) {
        CVelmHttpUpload upload;
        const bool yes = exists ? upload.Exists(remote) : upload.Validate(remote, positional[1]);
        // A "no" that comes with error text means the host could not be asked. That text goes to
        // err, while "no" still goes to out.
        if (!yes && !upload.errorText().empty())
            std::fprintf(err, "velm upload: %s\n", upload.errorText().c_str());
        std::fputs(yes ? "yes\n" : "no\n", out);
        return yes ? 0 : kExitFailed;
    }

    UploadFileTask task(remote, positional[1]);
    const bool stopped = runTaskInTerminal(task);
    if (stopped || !task.succeeded()) {
        // A failure that left no error text in the task's progress is reported as an unreadable
        // FILE. A stopped upload prints nothing more here.
        if (!stopped && task.progress().errorText().empty())
            std::fprintf(err, "velm upload: cannot read %s\n", positional[1].c_str());
        return kExitFailed;
    }
    std::fprintf(out, "%s: stored as %s\n", positional[1].c_str(), remote.c_str());
    return 0;
}

} // namespace velm::cli
