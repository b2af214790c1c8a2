/*
 * Implements three subcommands: catalog, which lists the server's maps; open-server, which
 * downloads one map into a document; and sync, which brings one local document up to date. catalog
 * reads its own flags, fetches the cached catalogue, filters and sorts a copy and prints one
 * tab-separated line per map. open-server and sync use parseArgs to get one MAP and their flags,
 * set a login hint, then run a task or an unattended sync. sync records the document's id,
 * revisions, name, point count and signature beforehand, prints each field that changed, and saves
 * only when one of the compared values differs.
 */
#include "cli/CatalogCommands.h"

#include "cli/CommandArgs.h"
#include "cli/TerminalTaskRunner.h"
#include "cli/UnattendedSync.h"
#include "model/UserLocation.h"
#include "model/VelmDoc.h"
#include "platform/Identity.h"
#include "platform/UserPrompt.h"
#include "server/CatalogOrder.h"
#include "server/MapCatalogCache.h"
#include "server/ServerCatalog.h"
#include "server/ServerSettings.h"

#include <string>
#include <string_view>

namespace velm::cli {

namespace {

const char *const kCatalogHelp =
    "Usage: velm catalog [--refresh] [--filter WORDS] [--sort MODE] [--descending]\n"
    "\n"
    "Lists the maps of the map server, one per line: ID, name, state, width x height,\n"
    "sizes and creator, separated by tabs, the logged-in user's maps first. The\n"
    "catalogue is kept in the same cache as the desktop program's and only the\n"
    "changes since the last request are asked for; --refresh asks for everything.\n"
    "\n"
    "  --filter WORDS  show the maps that match every word; a word starting with '~'\n"
    "                  must not match (\"ski ~europe\")\n"
    "  --sort MODE     name (default), image-size, tiles-size, dimensions, distance\n"
    "  --descending    reverse the order within each group\n";

const char *const kOpenServerHelp =
    "Usage: velm open-server [--overwrite] ID\n"
    "\n"
    "Downloads the server map ID with its picture, thumbnail and tie points into the\n"
    "\"Quenlar Maps\" data folder, saves it as a map document and prints its path.\n"
    "Downloading the points needs a login ('velm login').\n"
    "\n"
    "A document of that map already in the folder with changes that are not on the\n"
    "server is not replaced (exit status 1) unless --overwrite is given.\n";

const char *const kSyncHelp =
    "Usage: velm sync [--take-server | --overwrite-server] MAP\n"
    "\n"
    "Brings a map document up to date with its map on the server, prints what changed\n"
    "and saves the document when something did. When the server cannot be asked, the\n"
    "document stays as it is and the exit status is 1.\n"
    "\n"
    "When the server has a newer version of a map whose document has changes that were\n"
    "never published, nothing is changed (exit status 1) unless a side is chosen:\n"
    "  --take-server       keep the document as a copy beside it (NAME.local-TIME.velm.bak,\n"
    "                      printed) and take the server's version\n"
    "  --overwrite-server  keep the document; its next publication goes over the server's\n";

// Messages are prefixed with the command name; every question gets the same fixed answer, m_yes,
// which is echoed after the question so the output shows it.
class CommandPrompt : public UserPrompt {
public:
    CommandPrompt(const char *command, std::FILE *err, bool yes = false) : m_command(command), m_err(err), m_yes(yes)
    {
    }
    void warn(const std::string &text) override { std::fprintf(m_err, "velm %s: %s\n", m_command, text.c_str()); }
    void inform(const std::string &text) override { warn(text); }
    Answer ask(const std::string &question) override
    {
        std::fprintf(m_err, "velm %s: %s %s\n", m_command, question.c_str(), m_yes ? "Yes" : "No");
        return m_yes ? Answer::Yes : Answer::No;
    }

private:
    const char *m_command;
    std::FILE *m_err;
    bool m_yes;
};

// Names may carry tabs or line breaks; one map stays one line.
std::string oneLine(const QString &text)
{
    // Every character below 0x20 and DEL becomes a space, e.g. "Old\tRun" prints as "Old Run", so
    // tabs in a name cannot shift the columns.
    QString s = text;
    for (QChar &c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return s.toStdString();
}

// Points downloads need a user; the command line cannot ask, so it says how.
void installLoginHint(const char *command, std::FILE *err)
{
    // command is kept as a pointer; the callers pass string literals, which last for the whole
    // process.
    setLoginHandler([command, err] {
        std::fprintf(err, "velm %s: not logged in; log in first with 'velm login'\n", command);
        return false;
    });
}

} // namespace

// Unlike parseArgs this takes no MAP. --filter or --sort as the last argument, with no value after
// it, falls through to the unknown-argument error.
int runCatalog(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    bool refresh = false, descending = false;
    QString filterText;
    int mode = CatalogSortName;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kCatalogHelp, out);
            return 0;
        }
        if (a == "--refresh") {
            refresh = true;
        } else if (a == "--descending") {
            descending = true;
        } else if ((a == "--filter" || a == "--sort") && i + 1 < argc) {
            const QString value = QString::fromLocal8Bit(argv[++i]);
            if (a == "--filter") {
                filterText = value;
            } else if (auto m = catalogSortModeFromName(value)) {
                mode = *m;
            } else {
                std::fprintf(err, "velm catalog: unknown sort '%s'\nTry 'velm catalog --help'.\n", argv[i]);
                return kExitUsage;
            }
        } else {
            std::fprintf(err, "velm catalog: unknown argument '%s'\nTry 'velm catalog --help'.\n", argv[i]);
            return kExitUsage;
        }
    }

    CommandPrompt prompt("catalog", err);
    std::vector<MapInfo> maps;
    if (!fetchCatalog(refresh, maps, prompt))
        return 1;

    CatalogOrder order;
    order.mode = mode;
    order.descending = descending;
    // The user id lets the ordering put the logged-in user's maps first.
    order.currentUserId = QString::number(userIdForServer());
    // The user's location is looked up only when sorting by distance needs it.
    if (mode == CatalogSortDistance) {
        const LocationPair here = GetApproximateUserLocation();
        order.userLatitude = here.latitude;
        order.userLongitude = here.longitude;
    }
    // Filtering works on a copy, so maps keeps the whole catalogue.
    std::vector<MapInfo> shown = filterCatalog(maps, CatalogFilter::parse(filterText));
    sortCatalog(shown, order);
    for (const MapInfo &m : shown)
        std::fprintf(out, "%s\t%s\t%s\t%d x %d\t%s\t%s\n", oneLine(m.id).c_str(), oneLine(m.name).c_str(),
                     oneLine(m.stateText()).c_str(), m.width, m.height, oneLine(m.sizeText()).c_str(),
                     oneLine(m.creatorId).c_str());
    return 0;
}

int runOpenServer(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    // parseArgs returns -1 to go on; any other value is the exit status, 0 after --help.
    if (const int status = parseArgs("open-server", kOpenServerHelp, {{"--overwrite", 0}}, argc, argv, args, out, err);
        status >= 0)
        return status;
    installLoginHint("open-server", err);
    // The only question is whether to replace a document with changes of its own.
    CommandPrompt prompt("open-server", err, args.option("--overwrite") != nullptr);
    CVelmDoc doc;
    VelmOpenFromServerTask task(doc, args.map, prompt);
    std::string opened;
    task.onOpened = [&opened](const std::string &path) { opened = path; };
    // A stopped run and a task that did not succeed both give exit status 1, and the path is then
    // not printed.
    if (runTaskInTerminal(task) || !task.succeeded())
        return 1;
    std::fprintf(out, "%s\n", opened.c_str());
    return 0;
}

int runSync(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    ParsedArgs args;
    if (const int status = parseArgs("sync", kSyncHelp, {{"--take-server", 0}, {"--overwrite-server", 0}}, argc,
                                     argv, args, out, err);
        status >= 0)
        return status;
    if (args.option("--take-server") && args.option("--overwrite-server")) {
        std::fprintf(err, "velm sync: --take-server and --overwrite-server exclude each other\n");
        return kExitUsage;
    }
    const ServerNewerChoice side = args.option("--take-server")        ? ServerNewerChoice::TakeServer
                                   : args.option("--overwrite-server") ? ServerNewerChoice::OverwriteServer
                                                                       : ServerNewerChoice::Stop;
    installLoginHint("sync", err);
    CommandPrompt prompt("sync", err);
    CVelmDoc doc;
    // A document that cannot be opened gives 2, the same status as bad input.
    if (!doc.OnOpenDocument(args.map, prompt))
        return 2;

    // The values are captured before the sync so that each change can be printed and the save
    // decision made afterwards.
    const MapInfo before = copyWithRevisions(doc.info());
    const size_t pointsBefore = doc.points().size();
    const std::string signature = doc.Signature();
    SyncResult result = SyncResult::UpToDate;
    // When the sync failed while replacing points, control goes on so the changes so far are
    // printed; the syncFailed branch below then returns 1 without saving.
    if (!syncUnattended(doc, args.map, prompt, side, "sync", err, &result) && !doc.syncFailed())
        return 1;
    // Only a result that asks for publishing and leaves the document without a server id gets the
    // "not on the server" notice.
    const bool needsUpdate = result == SyncResult::NeedsPublishing && doc.info().id.isEmpty();
    const MapInfo &after = doc.info();

    if (before.id != after.id)
        std::fprintf(out, "ID: %s -> %s\n", oneLine(before.id).c_str(),
                     after.id.isEmpty() ? "(none)" : oneLine(after.id).c_str());
    if (pointsBefore != doc.points().size() || before.pointsRevision != after.pointsRevision)
        std::fprintf(out, "Points: %zu -> %zu (points revision %lld -> %lld)\n", pointsBefore, doc.points().size(),
                     static_cast<long long>(before.pointsRevision), static_cast<long long>(after.pointsRevision));
    if (before.revision != after.revision)
        std::fprintf(out, "Revision: %lld -> %lld\n", static_cast<long long>(before.revision),
                     static_cast<long long>(after.revision));
    if (before.name != after.name)
        std::fprintf(out, "Name: %s -> %s\n", oneLine(before.name).c_str(), oneLine(after.name).c_str());
    if (doc.syncFailed()) {
        // The points were being replaced when their download failed: what is in memory
        // is not worth a save, and the file keeps the document as it was.
        std::fprintf(out, "The points could not be updated from the server; nothing was saved\n");
        return 1;
    }
    if (needsUpdate)
        std::fprintf(out, "The map is not on the server: the next server update publishes it again\n");

    // The document is saved only when its signature, id, revision, points revision or points stamp
    // changed; otherwise the file is left untouched.
    if (doc.Signature() == signature && before.id == after.id && before.revision == after.revision &&
        before.pointsRevision == after.pointsRevision && before.pointsStamp == after.pointsStamp) {
        std::fprintf(out, "Up to date\n");
        return 0;
    }
    if (!doc.OnSaveDocument(doc.documentPath(), prompt))
        return 1;
    std::fprintf(out, "Saved %s\n", doc.documentPath().c_str());
    return 0;
}

} // namespace velm::cli
