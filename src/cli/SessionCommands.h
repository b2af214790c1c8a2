#pragma once

#include <cstdio>

namespace velm::cli {

// velm login and velm logout; they return the process exit status.
int runLogin(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err);
int runLogout(int argc, char **argv, std::FILE *out, std::FILE *err);

} // namespace velm::cli
