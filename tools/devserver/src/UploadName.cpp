/*
 * Checks a remote upload name and returns it as a path relative to the upload folder. One leading
 * "/" is dropped, the rest is split at "/" and every segment is tested, and the first segment may
 * not be "designer" or "test". "/maps9/map12.jpg" gives "maps9/map12.jpg". "maps//x", "maps/" and
 * "//maps" are all refused for their empty segment.
 */
#include "UploadName.h"

namespace devserver {

namespace {

constexpr size_t kMaxNameBytes = 1024;

bool acceptableSegment(std::string_view segment)
{
    // A leading "." covers both "." and "..", and also names such as ".hidden". Bytes from 0x80 up
    // pass, so UTF-8 names are accepted.
    if (segment.empty() || segment.front() == '.')
        return false;
    for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\')
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> confinedRelativePath(std::string_view remoteName)
{
    std::string_view name = remoteName;
    if (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    // The 1024-byte limit applies after the leading slash has been removed.
    if (name.empty() || name.size() > kMaxNameBytes)
        return std::nullopt;

    bool first = true;
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const std::string_view segment =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!acceptableSegment(segment))
            return std::nullopt;
        if (first && (segment == "designer" || segment == "test"))
            return std::nullopt;
        first = false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return std::string(name);
}

} // namespace devserver
