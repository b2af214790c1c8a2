/*
 * Reads a new password from standard input. On a terminal it prompts twice on standard error with
 * echo switched off and requires both entries to agree; otherwise it takes the first line as it
 * stands. A trailing carriage return is dropped either way, and an empty password is refused with
 * a reason.
 */
#include "PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace devserver {

namespace {

bool readLine(std::string &line)
{
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Prompts on standard error and reads one line with the terminal's echo turned off.
bool readHidden(const char *prompt, std::string &line)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed before the prompt, so such input cannot end up in
        // the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = readLine(line);
    if (haveTerminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // With echo off the user's Enter is not shown, so the line break is written here to keep the
    // next output on its own line.
    std::fputs("\n", stderr);
    return ok;
}

} // namespace

std::optional<std::string> readNewPassword(std::string &error)
{
    std::string password;
    if (isatty(STDIN_FILENO)) {
        std::string again;
        if (!readHidden("Password: ", password) || !readHidden("Repeat password: ", again)) {
            error = "no password given";
            return std::nullopt;
        }
        if (password != again) {
            error = "the passwords differ";
            return std::nullopt;
        }
    } else if (!readLine(password)) {
        error = "no password on standard input";
        return std::nullopt;
    }
    if (password.empty()) {
        error = "the password is empty";
        return std::nullopt;
    }
    return password;
}

} // namespace devserver
