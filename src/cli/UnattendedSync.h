#pragma once
// Bringing a map document up to date with its server map in a command, where nobody
// can undo: a newer server version never silently replaces changes of the document
// that were not published, and a server that cannot be asked changes nothing.

#include "server/ServerCatalog.h"

#include <cstdio>
#include <string_view>

namespace velm {
class CVelmDoc;
class UserPrompt;
}

namespace velm::cli {

// The help lines of the two options that choose a side.
extern const char *const kServerNewerHelp;

// Takes "--take-server" or "--overwrite-server" into `choice`; false for any other
// argument. Giving both is a usage error, reported by `conflictingSides`.
bool parseServerNewerOption(std::string_view arg, ServerNewerChoice &choice, bool &conflictingSides);

// Synchronises `doc` (opened from `path`) for `command`. False, with the reason on
// `err`, when the map must not be published or saved now: the server could not be
// asked, it is newer while the document has unpublished changes and no side was
// chosen, or its points could not be downloaded. A taken server version is saved at
// once, after the document's own version was kept as a copy (its name is printed).
bool syncUnattended(CVelmDoc &doc, const std::string &path, UserPrompt &prompt, ServerNewerChoice choice,
                    const char *command, std::FILE *err, SyncResult *result = nullptr);

} // namespace velm::cli
