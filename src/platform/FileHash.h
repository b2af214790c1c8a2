#pragma once

#include <string>
#include <string_view>

namespace velm {

enum class HashAlgorithm { Md5, Sha256 };

// The digest of a whole file as lower-case hexadecimal digits (32 for MD5, 64 for
// SHA-256), read in blocks of 1 MiB. On failure returns false with
// "Error opening file " + path or "Error reading file".
bool FileHash(const std::string &path, std::string &digest, std::string &error,
              HashAlgorithm algorithm = HashAlgorithm::Md5);

// MD5 of a block of memory as 32 lower-case hexadecimal digits.
std::string MemoryHash(std::string_view data);

} // namespace velm
