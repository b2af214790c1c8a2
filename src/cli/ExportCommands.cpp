/*
 * Implements export-kml and export-json, which write the map server's catalogue to a file through
 * generateKml and generateJson and then print the paths those functions report as written. Both
 * commands share parseExportArgs for OUT and --help. Both also use a CommandPrompt that prints
 * messages with the command's name and answers every question No. Only export-json accepts
 * --upload, and only then creates the CVelmHttpUpload it passes on; otherwise it passes null.
 */
#include "cli/ExportCommands.h"

#include "cli/CommandArgs.h"
#include "platform/UserPrompt.h"
#include "server/CatalogExport.h"
#include "server/VelmUpload.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm::cli {

namespace {

const char *const kExportKmlHelp =
    "Usage: velm export-kml OUT\n"
    "\n"
    "Writes the Active maps of the map server's catalogue as KML for map viewers: one\n"
    "placemark per map with its name, description, thumbnail, ID and search words.\n"
    "The file is named after OUT without its extension, followed by \"_all.kml\"\n"
    "(map_list.kml gives map_list_all.kml); an existing file is replaced. Prints the\n"
    "path of the file written.\n";

const char *const kExportJsonHelp =
    "Usage: velm export-json [--upload] OUT\n"
    "\n"
    "Writes the Active maps of the map server's catalogue as the JavaScript list that\n"
    "web pages load (var data = { \"maps\": [...]}), UTF-8 with a byte-order mark and\n"
    "CR LF line ends. The file is named after OUT without its extension, followed by\n"
    "\"_all.json\". Prints the path of the file written.\n"
    "\n"
    "  --upload  also send the file to the upload host as \"maps/\" + its name; the\n"
    "            file written stays whatever the upload does\n";

// The command name is kept as a plain pointer, so it must outlive the prompt; both commands pass a
// string literal.
class CommandPrompt : public UserPrompt {
public:
    CommandPrompt(const char *command, std::FILE *err) : m_command(command), m_err(err) {}
    void warn(const std::string &text) override { std::fprintf(m_err, "velm %s: %s\n", m_command, text.c_str()); }
    void inform(const std::string &text) override { warn(text); }
    Answer ask(const std::string &question) override
    {
        // The question is echoed with the answer No, so the log shows what was declined.
        std::fprintf(m_err, "velm %s: %s No\n", m_command, question.c_str());
        return Answer::No;
    }

private:
    const char *m_command;
    std::FILE *m_err;
};

// Reads "[--upload] OUT" (--upload only when `uploadAllowed`); returns an exit status
// when the command should stop now, otherwise -1.
int parseExportArgs(const char *command, const char *help, bool uploadAllowed, int argc, char **argv,
                    std::string &out, bool &upload, std::FILE *stdOut, std::FILE *err)
{
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help, stdOut);
            return 0;
        }
        // export-kml does not accept --upload, so for it the word falls into the unknown-option
        // branch below.
        if (uploadAllowed && a == "--upload") {
            upload = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "velm %s: unknown option '%s'\nTry 'velm %s --help'.\n", command, argv[i], command);
            return kExitUsage;
        } else if (out.empty()) {
            out = argv[i];
        } else {
            std::fprintf(err, "velm %s: unexpected argument '%s'\nTry 'velm %s --help'.\n", command, argv[i],
                         command);
            return kExitUsage;
        }
    }
    // This check runs only after every argument has been read, so "--help" alone shows the help
    // instead of this error.
    if (out.empty()) {
        std::fprintf(err, "velm %s: no output file given\nTry 'velm %s --help'.\n", command, command);
        return kExitUsage;
    }
    return -1;
}

void printWritten(const std::vector<std::string> &written, std::FILE *out)
{
    for (const std::string &file : written)
        std::fprintf(out, "%s\n", file.c_str());
}

} // namespace

int runExportKml(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    std::string path;
    bool upload = false;
    // export-kml has no --upload, so upload stays false and is not used.
    if (const int status = parseExportArgs("export-kml", kExportKmlHelp, false, argc, argv, path, upload, out, err);
        status >= 0)
        return status;
    CommandPrompt prompt("export-kml", err);
    std::vector<std::string> written;
    // A failure gives status 1 with nothing printed here; the written paths are printed only on
    // success.
    if (!generateKml(path, prompt, &written))
        return 1;
    printWritten(written, out);
    return 0;
}

int runExportJson(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    std::string path;
    bool upload = false;
    if (const int status = parseExportArgs("export-json", kExportJsonHelp, true, argc, argv, path, upload, out, err);
        status >= 0)
        return status;
    CommandPrompt prompt("export-json", err);
    // The uploader exists only with --upload, and the unique_ptr keeps it alive through
    // generateJson. Without the option, generateJson receives null.
    std::unique_ptr<CVelmHttpUpload> uploader;
    if (upload)
        uploader = std::make_unique<CVelmHttpUpload>();
    std::vector<std::string> written;
    if (!generateJson(path, uploader.get(), prompt, &written))
        return 1;
    printWritten(written, out);
    return 0;
}

} // namespace velm::cli
