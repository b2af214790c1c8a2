/*
 * Registers the location, update descriptor and installer download routes. The handlers keep
 * SiteSettings and UploadCredentials by reference, so both must outlive the server. The update
 * route prefers the descriptor built by updateDescriptorText over the file on disk, and the
 * download route serves only that generated descriptor's file.
 */
#include "SiteRoutes.h"

#include "OptionalBody.h"
#include "UploadCredentials.h"
#include "XmlWriter.h"

#include <httplib.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace devserver {

namespace {

const char *const kDownloadPrefix = "/designer/download/";

} // namespace

std::string updateDescriptorText(const SiteSettings::GeneratedUpdate &update, const std::string &host)
{
    XmlWriter xml;
    xml.open("designer").attribute("latest-version", update.version).attribute("server-min-version", "8.0");
    // A descriptor may name no installer at all.
    if (!update.omitUserUrl && update.userUrl)
        xml.attribute("user-url", *update.userUrl);
    else if (!update.omitUserUrl && !update.file.empty())
        xml.attribute("user-url", "http://" + host + kDownloadPrefix + update.file.filename().string());
    // message is written even when empty; sha256 only when it is set.
    xml.attribute("message", update.message);
    if (update.sha256)
        xml.attribute("sha256", *update.sha256);
    xml.closeEmpty();
    return xml.take() + "\n";
}

void registerSiteRoutes(httplib::Server &server, const SiteSettings &settings,
                        const UploadCredentials &credentials)
{
    postRoute(server, "/designer/getlocation.php", [&](const httplib::Request &req, httplib::Response &res) {
        // Without accepted credentials the answer is 401 with a Basic challenge, so a client can
        // retry with credentials.
        if (!credentials.accepts(req)) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"quenlar-devserver\"");
            res.set_content("authorization required\n", "text/plain");
            return;
        }
        XmlWriter xml;
        xml.open("location");
        // NaN coordinates drop their attribute, giving a bare <location/> when both are NaN.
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
    server.Get("/designer/update.xml", [&](const httplib::Request &req, httplib::Response &res) {
        // The generated descriptor wins over the data folder's file; this request's Host header
        // fills in the download address.
        if (settings.update) {
            res.set_content(updateDescriptorText(*settings.update, req.get_header_value("Host")), "text/xml");
            return;
        }
        // The file is read whole on each request and sent as it is; a missing or unreadable file
        // gives 404.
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

    // The installer of the generated descriptor, under its own name only.
    server.Get(R"(/designer/download/([^/]+))", [&](const httplib::Request &req, httplib::Response &res) {
        // Only the generated descriptor's exact file name is served, and the pattern keeps the
        // name to one path segment, so no other file can be reached here.
        if (!settings.update || settings.update->file.empty() ||
            req.matches[1].str() != settings.update->file.filename().string()) {
            res.status = 404;
            res.set_content("no such download\n", "text/plain");
            return;
        }
        std::ifstream in(settings.update->file, std::ios::binary);
        if (!in) {
            res.status = 404;
            res.set_content("the download is gone\n", "text/plain");
            return;
        }
        std::ostringstream bytes;
        bytes << in.rdbuf();
        res.set_content(bytes.str(), "application/octet-stream");
    });
}

} // namespace devserver
