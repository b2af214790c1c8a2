#pragma once
// Writing files so that a crash or a full disk never leaves a half-written file where
// a good one was: the bytes go to a temporary file in the same folder, which replaces
// the target only when everything was written.

#include <string>
#include <string_view>

namespace velm {

// Writes `data` to `path` atomically. On failure returns false with the system's
// reason in `error` (when given) and leaves any existing file untouched;
// `openFailed` tells whether the file could not even be created.
bool writeFileAtomically(const std::string &path, std::string_view data, std::string *error = nullptr,
                         bool *openFailed = nullptr);

} // namespace velm
