/*
 * Serves stored elevation tiles, zipping a tile's .hgt file from the folder anew on every request;
 * nothing is generated or cached here.
 */
#include "SrtmRoutes.h"

#include "SyntheticSrtm.h"

#include <httplib.h>

#include <fstream>
#include <sstream>

namespace devserver {

void registerSrtmRoutes(httplib::Server &server, const std::filesystem::path &folder)
{
    // The pattern accepts one or more slashes after /srtm and captures names such as N46E008.
    server.Get(R"(/srtm/+([NS][0-9]{2}[EW][0-9]{3})\.SRTMGL3\.hgt\.zip)",
               [folder](const httplib::Request &req, httplib::Response &res) {
                   const std::string name = req.matches[1];
                   int lat = 0, lon = 0;
                   std::ifstream in(folder / (name + ".hgt"), std::ios::binary);
                   // parseSrtmName also rejects names the pattern lets through, such as N95E008,
                   // so an invalid name and a missing file both answer 404.
                   if (!parseSrtmName(name, lat, lon) || !in) {
                       res.status = 404;
                       res.set_content("no such tile\n", "text/plain");
                       return;
                   }
                   std::ostringstream data;
                   data << in.rdbuf();
                   res.set_content(zipOneEntry(name + ".hgt", data.str()), "application/zip");
               });
}

} // namespace devserver
