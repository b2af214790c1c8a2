/*
 * Shared argument handling for subcommands that take one MAP and a few options, plus helpers for
 * printing fields and loading a map. parseArgs walks the arguments once, records each option with
 * its values in the order given and takes the single non-option argument as MAP. It returns -1
 * when the command should go on, or an exit status when it should stop.
 */
#include "cli/CommandArgs.h"

#include "model/VelmDoc.h"

namespace velm::cli {

// The search is linear and returns the first recording of the name. An option with no values still
// returns a pointer to an empty vector, so presence can be tested against nullptr.
const std::vector<std::string> *ParsedArgs::option(std::string_view name) const
{
    for (const auto &o : options)
        if (o.first == name)
            return &o.second;
    return nullptr;
}

int parseArgs(const char *command, const char *help, std::initializer_list<OptionRule> specs, int argc,
              char **argv, ParsedArgs &args, std::FILE *out, std::FILE *err)
{
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help, out);
            return 0;
        }
        const OptionRule *spec = nullptr;
        std::string_view inlineValue;
        bool hasInline = false;
        for (const auto &s : specs) {
            const std::string_view name = s.name;
            if (a == name) {
                spec = &s;
            } else if (s.values == 1 && a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
                spec = &s;
                inlineValue = a.substr(name.size() + 1);
                hasInline = true;
            }
        }
        if (spec && hasInline) {
            args.options.emplace_back(spec->name, std::vector<std::string>{std::string(inlineValue)});
            continue;
        }
        if (spec) {
            // For an option with two values seen at argc-2, the values would run past the end, so
            // this reports the count that is needed.
            if (i + spec->values >= argc) {
                std::fprintf(err, "velm %s: %s needs %d value%s\n", command, spec->name, spec->values,
                             spec->values == 1 ? "" : "s");
                return kExitUsage;
            }
            // The next values are taken as they stand, even ones starting with '-'.
            std::vector<std::string> values(argv + i + 1, argv + i + 1 + spec->values);
            args.options.emplace_back(spec->name, std::move(values));
            i += spec->values;
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "velm %s: unknown option '%s'\nTry 'velm %s --help'.\n", command, argv[i], command);
            return kExitUsage;
        }
        if (!args.map.empty()) {
            std::fprintf(err, "velm %s: only one MAP may be given\nTry 'velm %s --help'.\n", command, command);
            return kExitUsage;
        }
        args.map = argv[i];
    }
    if (args.map.empty()) {
        std::fprintf(err, "velm %s: no MAP given\nTry 'velm %s --help'.\n", command, command);
        return kExitUsage;
    }
    return -1;
}

// Any argument other than a help flag is an error; -1 means carry on.
int parseNoArgs(const char *command, const char *help, int argc, char **argv, std::FILE *out, std::FILE *err)
{
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(help, out);
            return 0;
        }
        std::fprintf(err, "velm %s: unexpected argument '%s'\nTry 'velm %s --help'.\n", command, argv[i], command);
        return kExitUsage;
    }
    return -1;
}

// Only tab, CR and LF become spaces; other control characters pass through.
std::string field(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return out;
}

// On failure the loader's message is printed with the "velm:" prefix and false is returned.
bool loadMap(const std::string &path, CVelmDoc &doc, std::FILE *err)
{
    std::string error;
    if (!doc.LoadCalibrationFile(path, error)) {
        std::fprintf(err, "velm: %s\n", error.c_str());
        return false;
    }
    return true;
}


} // namespace velm::cli
