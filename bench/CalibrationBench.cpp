// Evaluations per second of the document conversions on a map with 100 enabled
// points (and a few sizes around it).

#include "model/VelmDoc.h"
#include "support/SyntheticMap.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace velm;

namespace {

void fill(CVelmDoc &doc, int n, double p1, double p2)
{
    const testing::SyntheticMap map;
    doc.points() = map.points(n);
    doc.setPictureSize(map.width, map.height);
    doc.setCalibration({0, p1, p2});
}

void BM_PictureToGeo(benchmark::State &state)
{
    CVelmDoc doc;
    fill(doc, static_cast<int>(state.range(0)), 4, 2);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> ux(0, 4000), uy(0, 3000);
    std::vector<PicturePoint> input(4096);
    for (auto &p : input)
        p = {ux(rng), uy(rng)};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.PictureToGeo(input[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GeoToPictureInside(benchmark::State &state)
{
    CVelmDoc doc;
    fill(doc, static_cast<int>(state.range(0)), 4, 2);
    const testing::SyntheticMap map;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> ux(0, 4000), uy(0, 3000);
    std::vector<GeoPoint> input(4096);
    for (auto &g : input)
        g = map.geoOf(ux(rng), uy(rng));
    size_t i = 0;
    bool inside = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.GeoToPictureInside(input[i++ & 4095], &inside));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PictureToGeoFlatNonIntegerExponent(benchmark::State &state)
{
    CVelmDoc doc;
    fill(doc, 100, 2.5, 4);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ux(0, 4000), uy(0, 3000);
    std::vector<PicturePoint> input(4096);
    for (auto &p : input)
        p = {ux(rng), uy(rng)};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.PictureToGeo(input[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_PictureToGeo)->Arg(10)->Arg(100)->Arg(500);
BENCHMARK(BM_GeoToPictureInside)->Arg(10)->Arg(100)->Arg(500);
BENCHMARK(BM_PictureToGeoFlatNonIntegerExponent);

BENCHMARK_MAIN();
