// Fetching and parsing the catalogue: GETMAPS on a development server holding
// 10,000 maps, every "map" element read into a MapInfo.
//
//   velm_bench_getmaps PORT

#include "server/MapInfo.h"
#include "server/ServerRequest.h"
#include "server/ServerSettings.h"

#include <tinyxml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    velm::ServerSettings &s = velm::serverSettings();
    s.serverHost = "127.0.0.1";
    s.port = std::atoi(argv[1]);
    double best = 1e9;
    size_t count = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        velm::ServerRequest request(s.serverHost, "GET", "GETMAPS");
        request.setParameter("md", "1");
        request.setParameter("rowcount", 0L);
        TiXmlDocument empty, reply;
        if (!request.send(empty, reply)) {
            std::fprintf(stderr, "%s\n", request.errorText().c_str());
            return 1;
        }
        std::vector<velm::MapInfo> maps;
        for (const TiXmlElement *m = reply.RootElement()->FirstChildElement("map"); m; m = m->NextSiblingElement("map")) {
            maps.emplace_back();
            maps.back().readXml(*m);
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, t);
        count = maps.size();
    }
    std::printf("GETMAPS: %zu maps fetched and parsed in %.1f ms (best of 5)\n", count, best * 1000);
    return 0;
}
