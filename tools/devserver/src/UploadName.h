#pragma once
// Turns a remote file name of the upload protocol into a path relative to the upload
// folder, or refuses it.
//
// Remote names are URL paths ("/maps9/map12.jpg", "maps/data/12_host_....velm"), so
// "/" separates sub-folders: one leading "/" is allowed and means the upload folder
// itself. Everything that could leave that folder or hide a file is refused: "." and
// ".." segments, empty segments, segments starting with ".", backslashes, control
// characters. The first segments "designer" and "test" are refused as well, because
// files there would be shadowed by the devserver's own endpoints.

#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// The relative path ("maps9/map12.jpg"), or nothing when the name is refused.
std::optional<std::string> confinedRelativePath(std::string_view remoteName);

} // namespace devserver
