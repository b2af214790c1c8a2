/*
 * Turns the outcome of synchronizeUnattended into messages on `err` and a yes-or-no answer for a
 * command. It also parses the two options that pick a side when the server is newer. A command
 * collects the choice with parseServerNewerOption while reading its arguments, then calls
 * syncUnattended for a document and goes on only when it returns true.
 */
#include "cli/UnattendedSync.h"

#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"

namespace velm::cli {

const char *const kServerNewerHelp =
    "When the server has a newer version of a map whose document has changes that were\n"
    "never published, nothing is changed and the map fails, unless a side is chosen:\n"
    "  --take-server       keep the document as a copy beside it (NAME.local-TIME.velm.bak,\n"
    "                      printed) and take the server's version\n"
    "  --overwrite-server  keep the document and publish it over the server's version\n";

bool parseServerNewerOption(std::string_view arg, ServerNewerChoice &choice, bool &conflictingSides)
{
    ServerNewerChoice chosen;
    if (arg == "--take-server")
        chosen = ServerNewerChoice::TakeServer;
    else if (arg == "--overwrite-server")
        chosen = ServerNewerChoice::OverwriteServer;
    else
        return false;
    // Giving the same option twice is no conflict; giving the other one after a side was already
    // chosen is. Either way `choice` keeps the last option given.
    if (choice != ServerNewerChoice::Stop && choice != chosen)
        conflictingSides = true;
    choice = chosen;
    return true;
}

bool syncUnattended(CVelmDoc &doc, const std::string &path, UserPrompt &prompt, ServerNewerChoice choice,
                    const char *command, std::FILE *err, SyncResult *result)
{
    const UnattendedSync sync = synchronizeUnattended(doc, prompt, choice);
    // The result is passed out even when the function returns false, so a caller can tell an
    // unreachable server from a newer one.
    if (result)
        *result = sync.result;
    switch (sync.result) {
    case SyncResult::Unreachable:
        std::fprintf(err, "velm %s: %s: the map could not be looked up on the server; nothing was changed\n",
                     command, path.c_str());
        return false;
    case SyncResult::ServerNewer:
        std::fprintf(err,
                     "velm %s: %s: choose a side with --take-server (this file is kept as a copy) or "
                     "--overwrite-server\n",
                     command, path.c_str());
        return false;
    case SyncResult::NeedsPublishing:
    case SyncResult::UpToDate:
        break;
    }
    // The kept copy is named before the later checks, so it is reported even when one of those
    // checks fails.
    if (!sync.keptCopy.empty())
        std::fprintf(err, "velm %s: %s: this document's own version was kept as %s\n", command, path.c_str(),
                     sync.keptCopy.c_str());
    if (!sync.saved)
        return false;
    if (doc.syncFailed()) {
        std::fprintf(err, "velm %s: %s: the map could not be brought up to date with the server\n", command,
                     path.c_str());
        return false;
    }
    return true;
}

} // namespace velm::cli
