#pragma once
// The elevation tile copies of the maker's web site:
//
//   GET /srtm//NAME.SRTMGL3.hgt.zip  -> a zip holding NAME.hgt from the data folder's
//                                       srtm/ folder (written by "make-srtm"); 404 for
//                                       tiles that are not there

#include <filesystem>

namespace httplib {
class Server;
}

namespace devserver {

void registerSrtmRoutes(httplib::Server &server, const std::filesystem::path &folder);

} // namespace devserver
