#include "UploadFiles.h"

#include "UploadName.h"

#include <algorithm>
#include <system_error>

namespace devserver {

UploadFiles::UploadFiles(std::filesystem::path root, std::filesystem::path temporary)
    : root_(std::move(root))
    , temporary_(std::move(temporary))
{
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
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return std::nullopt;
    const auto [rootEnd, _] = std::mismatch(root_.begin(), root_.end(), resolved.begin(), resolved.end());
    if (rootEnd != root_.end())
        return std::nullopt;
    return path;
}

} // namespace devserver
