#pragma once
// Where uploaded files live: maps a remote name to its place under the files folder,
// refusing names that would leave it (see UploadName), and keeps the stored total
// within an optional quota.

#include <cstdint>
#include <filesystem>
#include <mutex>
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

    // The most bytes all stored files may take together; 0 means no limit.
    void setQuota(std::uintmax_t bytes) { quota_ = bytes; }
    std::uintmax_t quota() const { return quota_; }

    // Held while a received file is checked against the quota and moved into place,
    // so that two uploads at once cannot both pass the check.
    std::unique_lock<std::mutex> lockStore() const { return std::unique_lock(storeMutex_); }
    // Whether `target` may become a file of `size` bytes (replacing what is there)
    // without the stored total exceeding the quota. Call it under lockStore().
    bool withinQuota(const std::filesystem::path &target, std::uintmax_t size) const;
    // The bytes of all stored files.
    std::uintmax_t storedBytes() const;

private:
    std::filesystem::path root_;
    std::filesystem::path temporary_;
    std::uintmax_t quota_ = 0;
    mutable std::mutex storeMutex_;
};

} // namespace devserver
