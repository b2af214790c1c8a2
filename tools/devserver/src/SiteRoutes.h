#pragma once
// The web site's small services:
//
//   POST /designer/getlocation.php  (upload Basic credentials)
//        -> <location lat="46.818200" lon="8.227500"/>  (the configured position)
//   GET  /designer/update.xml       -> the data folder's update.xml, as it is on disk

#include <filesystem>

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
};

void registerSiteRoutes(httplib::Server &server, const SiteSettings &settings,
                        const UploadCredentials &credentials);

} // namespace devserver
