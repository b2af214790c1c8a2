// Times a geo version made from tiles that are all in the download cache already:
// the stitching of the highest zoom's picture (from the start until the first
// archive tile: reading and decoding the cached tiles, drawing them, writing the
// JPEG) and the whole generation (with the archive and the saved map), run after run.
//   velm_bench_geostitch window SOUTH WEST NORTH EAST ZOOM
//       prints the area's pixel window at ZOOM: "X Y WIDTH HEIGHT"
//   velm_bench_geostitch run DOCUMENT SOUTH WEST NORTH EAST ZOOM RUNS
//       one line per run: "stitch MS total MS"
// The tiles come from the OSM.Mapnik cache beside DOCUMENT; a tile that is not there
// fails the run (point the deployment at a server that is down to be sure).

#include "model/VelmDoc.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "tiles/GeoVersion.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileProviders.h"

#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace velm;

namespace {

using Clock = std::chrono::steady_clock;

class PrintingPrompt : public UserPrompt {
public:
    void warn(const std::string &t) override { std::fprintf(stderr, "%s\n", t.c_str()); }
    void inform(const std::string &t) override { std::fprintf(stderr, "%s\n", t.c_str()); }
    Answer ask(const std::string &) override { return Answer::No; }
};

// Notes when the progress text first turns to the archive.
class ArchiveWatch : public TaskNotificationSink {
public:
    explicit ArchiveWatch(CPgTaskProgress &progress) : m_progress(progress) {}
    void post(int code) override
    {
        if (code == 1 && !m_seen && m_progress.statusText() == "Archiving tiles") {
            m_at = Clock::now();
            m_seen = true;
        }
    }
    bool seen() const { return m_seen; }
    Clock::time_point at() const { return m_at; }

private:
    CPgTaskProgress &m_progress;
    bool m_seen = false;
    Clock::time_point m_at;
};

GeoBounds areaFrom(char **argv)
{
    return MakeGeoBounds(std::atof(argv[0]), std::atof(argv[1]), std::atof(argv[2]), std::atof(argv[3]));
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "window" && argc == 7) {
        const GeoBounds a = areaFrom(argv + 2);
        const int z = std::atoi(argv[6]);
        std::printf("%d %d %d %d\n", LonToPixelX(a.west, z), LatToPixelY(a.north, z),
                    LonToPixelX(a.east, z) - LonToPixelX(a.west, z), LatToPixelY(a.south, z) - LatToPixelY(a.north, z));
        return 0;
    }
    if (mode != "run" || argc != 9) {
        std::fprintf(stderr, "usage: velm_bench_geostitch window S W N E ZOOM | run DOCUMENT S W N E ZOOM RUNS\n");
        return 2;
    }
    const std::string document = argv[2];
    const GeoBounds area = areaFrom(argv + 3);
    const int zoom = std::atoi(argv[7]);
    const int runs = std::atoi(argv[8]);
    const CVelmTileProvider *provider = FindTileProviderByIdString("OSM.Mapnik");
    PrintingPrompt prompt;
    for (int i = 0; i < runs; ++i) {
        CVelmDoc doc;
        CPgTaskProgress progress([] {
            // Every report passes the throttle, so the first archive text is seen.
            static std::atomic<std::int64_t> tick{0};
            return tick += 1000;
        });
        ArchiveWatch watch(progress);
        progress.setSink(&watch);
        GeoVersionRun run;
        const Clock::time_point start = Clock::now();
        const bool ok = GenerateGeoVersion(doc, document, *provider, area, zoom, zoom, false, &progress, prompt, &run);
        const Clock::time_point end = Clock::now();
        progress.setSink(nullptr);
        if (!ok || !watch.seen() || run.highest != zoom) {
            std::fprintf(stderr, "run %d failed (zoom %d, %lld tiles)\n", i + 1, run.highest,
                         static_cast<long long>(run.downloaded));
            return 1;
        }
        std::printf("stitch %.1f total %.1f (%dx%d from %lld tiles)\n", ms(watch.at() - start), ms(end - start),
                    run.width, run.height, static_cast<long long>(run.downloaded));
        std::fflush(stdout);
    }
    return 0;
}
