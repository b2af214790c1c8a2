/*
 * Writes synthetic SRTM elevation tiles, one .hgt file per tile name, into the data folder's SRTM
 * folder or to the single path `out`. Each written path is printed on stdout. The result is 0 on
 * success, 1 when a folder or file cannot be written, and 2 for a name that parseSrtmName refuses,
 * in which case no later names are written.
 */
#include "Commands.h"

#include "DataFolder.h"
#include "SyntheticSrtm.h"

#include <cstdio>
#include <fstream>

namespace devserver {

int runMakeSrtm(const std::string &dataDir, const std::string &out, const std::vector<std::string> &names)
{
    std::filesystem::path folder = DataFolder(dataDir).srtm();
    // The folder is created only when the files go into it.
    if (out.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "quenlar-devserver: cannot create %s\n", folder.string().c_str());
            return 1;
        }
    }
    for (const std::string &name : names) {
        int lat = 0, lon = 0;
        if (!parseSrtmName(name, lat, lon)) {
            std::fprintf(stderr, "quenlar-devserver: %s is not a tile name like N46E008\n", name.c_str());
            return 2;
        }
        const std::filesystem::path target = out.empty() ? folder / (name + ".hgt") : std::filesystem::path(out);
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        const std::string data = syntheticHgt(lat, lon);
        if (!file || !file.write(data.data(), std::streamsize(data.size())) || !file.flush()) {
            std::fprintf(stderr, "quenlar-devserver: cannot write %s\n", target.string().c_str());
            return 1;
        }
        std::printf("%s\n", target.string().c_str());
    }
    return 0;
}

} // namespace devserver
