#pragma once
// Where uploaded files live: maps a remote name to its place under the files folder,
// refusing names that would leave it (see UploadName).

#include <filesystem>
#include <optional>
#include <string_view>

namespace devserver {

class UploadFiles {
public:
    UploadFiles(std::filesystem::path root, std::filesystem::path temporary);

    // The file for a remote name, or nothing when the name is refused.
    std::optional<std::filesystem::path> locate(std::string_view remoteName) const;

    const std::filesystem::path &root() const { return root_; }
    const std::filesystem::path &temporary() const { return temporary_; }

private:
    std::filesystem::path root_;
    std::filesystem::path temporary_;
};

} // namespace devserver
