#pragma once

#include <string>
#include <string_view>

namespace velm {

// MD5 of a whole file as 32 lower-case hexadecimal digits, read in blocks of 1 MiB.
// On failure returns false with "Error opening file " + path or "Error reading file".
bool FileHash(const std::string &path, std::string &digest, std::string &error);

// MD5 of a block of memory as 32 lower-case hexadecimal digits.
std::string MemoryHash(std::string_view data);

} // namespace velm
