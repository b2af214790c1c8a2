/*
 * Runs the dev server binary as a child process for the tests and talks to it over pipes.
 * runDevServerCommand runs one command to its end, feeding optional text on stdin and collecting
 * stdout and the exit code; addUser builds on it and parses the id it prints. DevServerProcess
 * starts a long-running server on port 0, learns the port from its first stdout line, sends stderr
 * to a log file beside the data folder, and stop() ends and reaps it. TempFolder gives a test a
 * unique directory and removes it with all its contents on destruction. Each child asks for
 * SIGTERM if the test process dies.
 */
#include "support/DevServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devserver::testing {

namespace {

// Generous: only a server that never starts runs into it.
constexpr int kStartWaitMs = 30000;

// The pointers point into args, which must outlive the returned vector unchanged; the final
// nullptr ends the list as execv requires.
std::vector<char *> argvOf(std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got;
    // Reads until end of stream or a read error and returns what arrived.
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

int exitStatus(int status)
{
    // A normal exit gives its code; death by a signal maps to 128 plus the signal number, so
    // SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quenlar-devserver-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

CommandResult runDevServerCommand(const std::vector<std::string> &args, const std::string &input)
{
    std::vector<std::string> all{QUENLAR_DEVSERVER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv = argvOf(all);

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The child gets SIGTERM if the test process dies first.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDERR_FILENO);
        // Without closing the child's copy of in[1], its stdin would never see end of stream.
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        // 127 tells the parent that execv failed.
        _exit(127);
    }
    close(in[0]);
    // The parent closes its copy of the write end so readAll sees end of stream once the child
    // exits.
    close(out[1]);
    // The input is one short line; it fits in the pipe before the child reads it.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        // The child sees an empty input and reports it.
    }
    // Closing the write end gives the child end of stream on stdin.
    close(in[1]);
    CommandResult result;
    // stdout is read to its end before waitpid, so a child filling the pipe is never left waiting
    // for a reader.
    result.out = readAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = exitStatus(status);
    return result;
}

long long addUser(const std::string &dataDir, const std::string &email, const std::string &password)
{
    const CommandResult result = runDevServerCommand({"add-user", "--data", dataDir, email}, password + "\n");
    // The number follows the last "has id ", 7 characters on; a failed run or a missing marker
    // gives 0.
    const size_t id = result.out.rfind("has id ");
    if (result.exitCode != 0 || id == std::string::npos)
        return 0;
    return std::atoll(result.out.c_str() + id + 7);
}

DevServerProcess::DevServerProcess(const std::string &dataDir, const std::vector<std::string> &extraArgs)
{
    logPath_ = dataDir + ".log";
    // Port 0 lets the server choose a free port, which the first stdout line reports.
    std::vector<std::string> all{QUENLAR_DEVSERVER_PATH, "--host", "127.0.0.1", "--port", "0", "--data", dataDir};
    all.insert(all.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char *> argv = argvOf(all);

    int out[2];
    if (pipe(out) != 0) {
        startError_ = "pipe failed";
        return;
    }
    // Opened before the fork so the child inherits it as stderr; the parent then closes its own
    // copy.
    const int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(logFd);
    stdoutFd_ = out[0];

    // Read up to the first line break: "listening on 127.0.0.1:PORT".
    std::string line;
    // Each poll waits up to kStartWaitMs; the loop stops at a line break, a timeout, end of stream
    // or an error.
    while (line.find('\n') == std::string::npos) {
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, kStartWaitMs) <= 0)
            break;
        char buffer[256];
        const ssize_t got = read(stdoutFd_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<size_t>(got));
    }
    const std::string prefix = "listening on 127.0.0.1:";
    // Without the prefix, startError_ gathers what was read and the log, and port_ is not set.
    if (line.rfind(prefix, 0) != 0) {
        startError_ = "no listening line; output: " + line + "; log: " + log();
        return;
    }
    // atoi reads the digits after the prefix and stops at the line break.
    port_ = std::atoi(line.c_str() + prefix.size());
}

DevServerProcess::~DevServerProcess()
{
    stop();
    std::error_code ec;
    std::filesystem::remove(logPath_, ec);
}

int DevServerProcess::stop(int limitSeconds)
{
    // After a stop, pid_ is -1, so a second call just returns -1.
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    if (limitSeconds > 0) {
        // Checks every 50 ms, 20 times a second: a limit of 5 seconds gives 100 checks before
        // SIGKILL.
        for (int i = 0; i < limitSeconds * 20 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended)
                usleep(50 * 1000);
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            // -1 marks the forced kill, reported as kStopTimedOut.
            status = -1;
        }
    } else {
        // A limit of zero or less waits for the exit without bound.
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
    stdoutFd_ = -1;
    return status == -1 ? kStopTimedOut : exitStatus(status);
}

std::string DevServerProcess::log() const
{
    // Reads the whole log file; gives an empty string if it cannot be opened.
    std::ifstream in(logPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace devserver::testing
