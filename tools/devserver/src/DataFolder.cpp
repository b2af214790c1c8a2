/*
 * Locates and sets up the devserver's data folder. defaultPath picks its location from the
 * environment, and prepare creates the folders and the update descriptor that the commands and the
 * server expect before they open the database.
 */
#include "DataFolder.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace devserver {

namespace {

// Announces the version the client already has, so nothing is offered until a
// developer edits the file.
const char *const kDefaultUpdateDescriptor =
    "<designer latest-version=\"8.4\" server-min-version=\"8.0\" user-url=\"\" message=\"\"/>\n";

} // namespace

DataFolder::DataFolder(std::filesystem::path root)
    : root_(std::move(root))
{
}

std::string DataFolder::defaultPath()
{
    // XDG_DATA_HOME comes first; if it is unset or empty, HOME is tried, then a relative folder in
    // the working directory.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return (std::filesystem::path(xdg) / "quenlar-devserver").string();
    if (const char *home = std::getenv("HOME"); home && *home)
        return (std::filesystem::path(home) / ".local/share/quenlar-devserver").string();
    return "devserver-data";
}

bool DataFolder::prepare(std::string &error) const
{
    std::error_code ec;
    // Only root, files and tmp are created here; an existing plain file with one of these names
    // fails the is_directory check.
    for (const auto &folder : {root_, files(), temporary()}) {
        std::filesystem::create_directories(folder, ec);
        if (ec || !std::filesystem::is_directory(folder)) {
            error = "cannot create folder " + folder.string() + (ec ? ": " + ec.message() : "");
            return false;
        }
    }
    // An existing descriptor is never overwritten, so a developer's edits survive restarts.
    if (!std::filesystem::exists(updateDescriptor())) {
        std::ofstream out(updateDescriptor(), std::ios::binary);
        out << kDefaultUpdateDescriptor;
        if (!out) {
            error = "cannot write " + updateDescriptor().string();
            return false;
        }
    }
    return true;
}

} // namespace devserver
