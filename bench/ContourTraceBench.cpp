// Contour tracing of one whole 1201 x 1201 SRTM tile in the process, without starting
// a process or reading the file each time: every 20 m as `velm contours --hgt FILE
// --interval 20` traces it, and every metre, where tracing stops at the segment limit.
//   velm_bench_contours FILE.hgt [benchmark options]
// (bench/contours-vs-gdal.sh makes a tile with `quenlar-devserver make-srtm`.)

#include "overlays/elevation/ContourSet.h"
#include "overlays/elevation/ElevationGrid.h"
#include "overlays/elevation/SrtmTile.h"
#include "platform/UserPrompt.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <cstring>
#include <string>

using namespace velm;

namespace {

ElevationGrid g_grid;

bool loadTile(const std::string &path)
{
    // The tile's place comes from its file name, as for `velm contours --hgt`.
    std::string name = std::filesystem::path(path).stem().string().substr(0, 7);
    for (char &ch : name)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    std::optional<SrtmTile> tile = SrtmTile::FromName(name);
    if (!tile) {
        std::fprintf(stderr, "%s is not named like a tile (N46E008.hgt)\n", path.c_str());
        return false;
    }
    if (!tile->ReadFile(path)) {
        std::fprintf(stderr, "%s\n", tile->error.c_str());
        return false;
    }
    g_grid.CoverTile(*tile);
    return true;
}

void trace(benchmark::State &state, int interval)
{
    SilentPrompt prompt;
    TraceOptions options;
    options.interval = interval;
    options.step = 1;
    int segments = 0;
    bool finished = false;
    for (auto _ : state) {
        ContourSet set;
        finished = TraceContours(g_grid, 0, set, prompt, options);
        segments = set.segmentCount;
        benchmark::DoNotOptimize(set.contours.data());
    }
    state.counters["segments"] = segments;
    state.counters["finished"] = finished ? 1 : 0;
}

void BM_WholeTileEvery20m(benchmark::State &state) { trace(state, 20); }
void BM_SegmentLimitEvery1m(benchmark::State &state) { trace(state, 1); }

BENCHMARK(BM_WholeTileEvery20m)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentLimitEvery1m)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: velm_bench_contours FILE.hgt [benchmark options]\n");
        return 2;
    }
    if (!loadTile(argv[1]))
        return 1;
    argv[1] = argv[0];
    ++argv;
    --argc;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
