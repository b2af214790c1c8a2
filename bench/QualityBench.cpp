// Residuals, the exponent analysis table and the lookup grid at the sizes users meet.

#include "model/CalibrationQuality.h"
#include "model/GeoLookupGrid.h"
#include "model/VelmDoc.h"
#include "support/SyntheticMap.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace velm;

namespace {

void BM_ComputeErrors(benchmark::State &state)
{
    const testing::SyntheticMap map;
    TiePointSet points = map.points(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ComputeErrors(points, {});
        benchmark::DoNotOptimize(points.averageError);
    }
}

void BM_AnalysisGridAutoWeights(benchmark::State &state)
{
    const testing::SyntheticMap map;
    const TiePointSet points = map.points(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AnalysisGrid grid;
        grid.compute(points, true);
        benchmark::DoNotOptimize(grid.minimum());
    }
}

// 100 points and a lattice of about 1,000,000 cells.
void BM_GeoLookupGrid(benchmark::State &state)
{
    const testing::SyntheticMap map;
    CVelmDoc doc;
    doc.setHasPicture(true);
    doc.points() = map.points(100);
    doc.setPictureSize(map.width, map.height);
    const GeoBounds b = doc.points().enabledBounds();
    const double area = (b.north - b.south) * 1.05 * (b.east - b.west) * 1.05;
    const int k = static_cast<int>(std::sqrt(1e6 / area));
    long long cells = 0;
    for (auto _ : state) {
        GeoLookupGrid grid;
        std::string error;
        GeoLookupGrid::build(doc, k, grid, error, {}, static_cast<unsigned>(state.range(0)));
        cells = static_cast<long long>(grid.columns()) * grid.rows();
        benchmark::DoNotOptimize(grid.cells.data());
    }
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["k"] = k;
}

} // namespace

BENCHMARK(BM_ComputeErrors)->Arg(100)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysisGridAutoWeights)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GeoLookupGrid)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
