#pragma once
// The web site's small services:
//
//   POST /designer/getlocation.php  (upload Basic credentials)
//        -> <location lat="46.818200" lon="8.227500"/>  (the configured position)
//   GET  /designer/update.xml       -> the data folder's update.xml, as it is on disk,
//                                      or the descriptor made from the --update options
//   GET  /designer/download/NAME    -> the installer file of --update-file

#include <filesystem>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace devserver {

class UploadCredentials;

struct SiteSettings {
    // The middle of Switzerland: plausible for ski maps. NaN leaves the attribute out.
    double latitude = 46.8182;
    double longitude = 8.2275;
    std::filesystem::path updateDescriptor;

    // An update descriptor made from options. An empty `userUrl` with a file points
    // at the file's download address on the host the client asked; `omitted` leaves
    // an attribute out.
    struct GeneratedUpdate {
        std::string version;
        std::string message;
        std::filesystem::path file; // empty: no download
        std::optional<std::string> userUrl; // nullopt: the file's address (or none)
        bool omitUserUrl = false;           // no "user-url" at all
        std::optional<std::string> sha256;  // nullopt: none
    };
    std::optional<GeneratedUpdate> update;
};

// The descriptor text of `update`; `host` is the Host header of the request.
std::string updateDescriptorText(const SiteSettings::GeneratedUpdate &update, const std::string &host);

void registerSiteRoutes(httplib::Server &server, const SiteSettings &settings,
                        const UploadCredentials &credentials);

} // namespace devserver
