#include "SiteRoutes.h"

#include "OptionalBody.h"
#include "UploadCredentials.h"
#include "XmlWriter.h"

#include <httplib.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace devserver {

void registerSiteRoutes(httplib::Server &server, const SiteSettings &settings,
                        const UploadCredentials &credentials)
{
    postRoute(server, "/designer/getlocation.php", [&](const httplib::Request &req, httplib::Response &res) {
        if (!credentials.accepts(req)) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"quenlar-devserver\"");
            res.set_content("authorization required\n", "text/plain");
            return;
        }
        XmlWriter xml;
        xml.open("location");
        if (!std::isnan(settings.latitude))
            xml.attributeFixed("lat", settings.latitude);
        if (!std::isnan(settings.longitude))
            xml.attributeFixed("lon", settings.longitude);
        xml.closeEmpty();
        res.set_content(xml.take(), "text/xml; charset=utf-8");
    });
    server.Get("/designer/getlocation.php", [](const httplib::Request &, httplib::Response &res) {
        res.status = 405;
        res.set_header("Allow", "POST");
        res.set_content("use POST\n", "text/plain");
    });

    // Read on every request, so that a developer (or a test) can change the announced
    // version while the server runs.
    server.Get("/designer/update.xml", [&](const httplib::Request &, httplib::Response &res) {
        std::ifstream in(settings.updateDescriptor, std::ios::binary);
        if (!in) {
            res.status = 404;
            res.set_content("no update descriptor\n", "text/plain");
            return;
        }
        std::ostringstream text;
        text << in.rdbuf();
        res.set_content(text.str(), "text/xml");
    });
}

} // namespace devserver
