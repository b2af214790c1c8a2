// quenlar-devserver: the loopback stand-in for the map server, the upload host and the
// web site's services. See CommandLine.h for the commands and --help for a summary.

#include "CommandLine.h"
#include "Commands.h"

#include <cstdio>

int main(int argc, char **argv)
{
    using namespace devserver;
    const Command command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.kind) {
    case Command::Kind::Help:
        std::fputs(helpText(), stdout);
        return 0;
    case Command::Kind::Invalid:
        std::fprintf(stderr, "quenlar-devserver: %s\nTry quenlar-devserver --help.\n", command.error.c_str());
        return 2;
    case Command::Kind::AddUser:
        return runAddUser(command.serve.dataDir, command.email);
    case Command::Kind::Seed:
        return runSeed(command.serve.dataDir, command.seed);
    case Command::Kind::AddPlaces:
        return runAddPlaces(command.serve.dataDir);
    case Command::Kind::Activate:
        return runActivate(command.serve.dataDir, command.mapId);
    case Command::Kind::MakeSrtm:
        return runMakeSrtm(command.serve.dataDir, command.out, command.tileNames);
    case Command::Kind::Serve:
        return runServer(command.serve);
    }
    return 2;
}
