#pragma once
// Reads a new password for add-user: from the terminal without echo (asked twice), or,
// when standard input is not a terminal, as its first line.

#include <optional>
#include <string>

namespace devserver {

std::optional<std::string> readNewPassword(std::string &error);

} // namespace devserver
