// velm: the command-line side of Quenlar Map Designer.

#include "cli/ConvertCommands.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

const char *const kHelp =
    "Usage: velm COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Works with Quenlar map documents without a window.\n"
    "\n"
    "Commands:\n"
    "  to-geo       convert picture positions (x y) to latitude and longitude\n"
    "  to-picture   convert latitude and longitude to picture positions\n"
    "\n"
    "Run 'velm COMMAND --help' for the options of a command.\n"
    "\n"
    "Exit status: 0 on success, 2 on bad input or an unreadable map.\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "to-geo")
        return velm::cli::runToGeo(argc - 2, argv + 2, stdin, stdout, stderr);
    if (command == "to-picture")
        return velm::cli::runToPicture(argc - 2, argv + 2, stdin, stdout, stderr);
    std::fprintf(stderr, "velm: unknown command '%s'\nTry 'velm --help'.\n", argv[1]);
    return 2;
}
