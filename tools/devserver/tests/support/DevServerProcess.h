#pragma once
// Runs the real quenlar-devserver executable for tests: a temporary data folder, the
// server on 127.0.0.1 port 0 (its port read from the "listening on" line), its log
// captured in a file, and a clean stop with SIGTERM at the end. The child also gets
// SIGTERM if the test process dies, so no server outlives its test.

#include <string>
#include <sys/types.h>
#include <vector>

namespace devserver::testing {

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

struct CommandResult {
    int exitCode = -1;
    std::string out;
};

// Runs quenlar-devserver with `args`, `input` on its standard input (not a terminal).
CommandResult runDevServerCommand(const std::vector<std::string> &args, const std::string &input = {});

// Adds a user through the add-user command; returns its ID, or 0 on failure.
long long addUser(const std::string &dataDir, const std::string &email, const std::string &password);

class DevServerProcess {
public:
    DevServerProcess(const std::string &dataDir, const std::vector<std::string> &extraArgs = {});
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess &) = delete;
    DevServerProcess &operator=(const DevServerProcess &) = delete;

    bool started() const { return port_ > 0; }
    const std::string &startError() const { return startError_; }
    int port() const { return port_; }
    // Everything the server wrote to standard error so far.
    std::string log() const;
    // Stops the server; returns its exit status (0 for a clean stop). With a limit, a
    // server that has not ended after that many seconds is killed and the result is
    // kStopTimedOut.
    int stop(int limitSeconds = 0);
    static constexpr int kStopTimedOut = -2;

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
    std::string logPath_;
    std::string startError_;
};

} // namespace devserver::testing
