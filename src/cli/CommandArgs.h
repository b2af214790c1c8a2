#pragma once
// The argument rules shared by the commands that work on one map: named options with
// a fixed number of values ("--name value" or "--name=value"), "--help", and one MAP.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm {
class CVelmDoc;
}

namespace velm::cli {

inline constexpr int kExitUsage = 2;

// One option of a command: its name and how many values follow it.
struct OptionRule {
    const char *name;
    int values;
};

struct ParsedArgs {
    std::vector<std::pair<std::string, std::vector<std::string>>> options;
    std::string map;

    const std::vector<std::string> *option(std::string_view name) const;
};

// Returns an exit status when the command should stop now (help shown or a usage
// error), otherwise -1.
int parseArgs(const char *command, const char *help, std::initializer_list<OptionRule> specs, int argc, char **argv,
              ParsedArgs &args, std::FILE *out, std::FILE *err);

// For a command that takes no arguments but "--help": the exit status when it should
// stop now (help shown or an unexpected argument), otherwise -1.
int parseNoArgs(const char *command, const char *help, int argc, char **argv, std::FILE *out, std::FILE *err);

// `text` as one field of a tab-separated output line: tabs and line breaks inside it
// would break the line format, so they become blanks.
std::string field(const std::string &text);

// Reads a map document for a command (without decoding its picture); the reason of
// a failure goes to `err`.
bool loadMap(const std::string &path, CVelmDoc &doc, std::FILE *err);

} // namespace velm::cli
