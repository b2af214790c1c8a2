/*
 * Implements velm login and velm logout. Login takes the e-mail from --email or from a line of
 * input, and reads the password with echo turned off when input is a terminal. It passes both to
 * loginToServer and overwrites the password buffer afterwards. Logout calls logoutFromServer.
 * Prompts go to err, so out holds only the result line.
 */
#include "cli/SessionCommands.h"

#include "platform/AppSettings.h"
#include "platform/Identity.h"
#include "server/ServerRequest.h"
#include "server/ServerSettings.h"

#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace velm::cli {

namespace {

const char *const kLoginHelp =
    "Usage: velm login [--email EMAIL]\n"
    "\n"
    "Logs in to the map server and stores who is logged in, as the desktop program\n"
    "does. The password is read from the terminal without showing it, or from\n"
    "standard input when that is not a terminal; it is never taken from the command\n"
    "line, so it does not end up in the shell history or the process list.\n";

const char *const kLogoutHelp =
    "Usage: velm logout\n"
    "\n"
    "Forgets the logged-in user.\n";

// One line without its line break; false at the end of the input.
bool readLine(std::FILE *in, std::string &line)
{
    line.clear();
    int c;
    // Reads up to the line break or the end of input; the break itself is not kept.
    while ((c = std::fgetc(in)) != EOF && c != '\n')
        line += char(c);
    // A "\r\n" line ending loses its carriage return as well.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Example: a last line "abc" without a break still returns true with "abc"; end of input with
    // nothing read returns false.
    return c != EOF || !line.empty();
}

// Reads a line with the terminal's echo off (when `in` is a terminal).
bool readSecret(std::FILE *in, std::FILE *err, std::string &secret)
{
    const int fd = fileno(in);
    // Piped input gets no prompt and no terminal change.
    if (!isatty(fd))
        return readLine(in, secret);
    std::fputs("Password: ", err);
    std::fflush(err);
    termios saved{};
    tcgetattr(fd, &saved);
    termios quiet = saved;
    // Only echo is turned off, so line editing still works; TCSAFLUSH also discards any input
    // typed before the switch.
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
    const bool ok = readLine(in, secret);
    // The saved settings are restored whether or not a line was read.
    tcsetattr(fd, TCSAFLUSH, &saved);
    // The Enter key was not echoed, so the line break is printed here.
    std::fputc('\n', err);
    return ok;
}

} // namespace

int runLogin(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err)
{
    std::string email;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kLoginHelp, out);
            return 0;
        }
        // A trailing --email with no value falls through to the unknown-argument error.
        if (a == "--email" && i + 1 < argc) {
            email = argv[++i];
            continue;
        }
        std::fprintf(err, "velm login: unknown argument '%s'\nTry 'velm login --help'.\n", argv[i]);
        return 2;
    }
    AppSettings::loadIdentity();
    if (email.empty()) {
        // The e-mail prompt is shown only on a terminal, so piped input stays quiet.
        if (isatty(fileno(in))) {
            std::fputs("Email: ", err);
            std::fflush(err);
        }
        // An empty line is rejected just like the end of input.
        if (!readLine(in, email) || email.empty()) {
            std::fprintf(err, "velm login: no e-mail given\n");
            return 2;
        }
    }
    std::string password;
    if (!readSecret(in, err, password)) {
        std::fprintf(err, "velm login: no password given\n");
        return 2;
    }
    std::string error;
    const bool ok = loginToServer(email, password, error);
    // The password text is overwritten with zeros once it has been used, whether the login
    // succeeded or not.
    password.assign(password.size(), '\0');
    if (!ok) {
        std::fprintf(err, "velm login: %s\n", error.c_str());
        return 1;
    }
    // The user id is read from currentIdentity after a successful login.
    std::fprintf(out, "Logged in as %s (user %d)\n", email.c_str(), currentIdentity().userId);
    return 0;
}

int runLogout(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    // Only the first argument is checked for help; any other argument is an error.
    if (argc >= 1 && (std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h")) {
        std::fputs(kLogoutHelp, out);
        return 0;
    }
    if (argc > 0) {
        std::fprintf(err, "velm logout: takes no arguments\n");
        return 2;
    }
    logoutFromServer();
    std::fputs("Logged out\n", out);
    return 0;
}

} // namespace velm::cli
