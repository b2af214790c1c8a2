/*
 * Maps remote upload names onto files under a root folder and measures the stored bytes against an
 * optional quota. The root is made canonical once, at construction, so that locate can compare
 * resolved paths with it component by component. storedBytes walks the whole tree on every call,
 * and withinQuota builds on it under the store lock.
 */
#include "UploadFiles.h"

#include "UploadName.h"

#include <algorithm>
#include <system_error>

namespace devserver {

UploadFiles::UploadFiles(std::filesystem::path root, std::filesystem::path temporary)
    : root_(std::move(root))
    , temporary_(std::move(temporary))
{
    // If the root does not exist yet or cannot be resolved, the path is kept as given.
    std::error_code ec;
    if (auto canonical = std::filesystem::canonical(root_, ec); !ec)
        root_ = canonical;
}

std::optional<std::filesystem::path> UploadFiles::locate(std::string_view remoteName) const
{
    const auto relative = confinedRelativePath(remoteName);
    if (!relative)
        return std::nullopt;
    const std::filesystem::path path = root_ / *relative;
    // The name rules already keep the path inside; checking the resolved path as well
    // also refuses a link that someone placed in the folder by hand.
    std::error_code ec;
    // weakly_canonical resolves links only in the part of the path that exists, so a name whose
    // file is not there yet still resolves.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return std::nullopt;
    // root_ must be a component-wise prefix of the resolved path; the path returned is the
    // unresolved one under root_.
    const auto [rootEnd, _] = std::mismatch(root_.begin(), root_.end(), resolved.begin(), resolved.end());
    if (rootEnd != root_.end())
        return std::nullopt;
    return path;
}

std::uintmax_t UploadFiles::storedBytes() const
{
    std::uintmax_t total = 0;
    std::error_code ec;
    // An error on the tree stops the walk and returns the partial total; an entry whose type or
    // size cannot be read is skipped.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                total += size;
        }
    }
    return total;
}

bool UploadFiles::withinQuota(const std::filesystem::path &target, std::uintmax_t size) const
{
    if (quota_ == 0)
        return true;
    // The bytes of the file being replaced are taken off, clamped at zero, because the new file
    // takes its place.
    std::uintmax_t stored = storedBytes();
    std::error_code ec;
    if (std::filesystem::is_regular_file(target, ec)) {
        const std::uintmax_t replaced = std::filesystem::file_size(target, ec);
        if (!ec)
            stored -= std::min(stored, replaced);
    }
    // Written this way so that stored + size cannot overflow. Example: quota 100, 70 bytes stored
    // including a 20-byte target, new size 45: stored becomes 50, and 50 ≤ 55 passes.
    return size <= quota_ && stored <= quota_ - size;
}

} // namespace devserver
