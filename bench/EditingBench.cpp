// Undo and redo on a map with 500 points, and importing 10,000 points from CSV.

#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"
#include "support/SyntheticMap.h"

#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>

using namespace velm;

namespace {

struct Map {
    QTemporaryDir dir;
    CVelmDoc doc;
    Map(int points)
    {
        QImage img(4000, 3000, QImage::Format_RGB32);
        img.fill(Qt::white);
        img.save(dir.filePath("m.png"));
        struct Yes : SilentPrompt {
            Answer ask(const std::string &) override { return Answer::Yes; }
        } yes;
        doc.OnOpenDocument(dir.filePath("m.png").toStdString(), yes);
        doc.points() = testing::SyntheticMap().points(points);
        doc.SetModifiedFlag(true);
    }
};

// A points file of `count` synthetic points, as "Import points" reads it.
void writePointsCsv(const std::string &path, int count)
{
    std::ofstream out(path);
    out << "lat,lon,x,y,weight\n";
    const auto points = testing::SyntheticMap().points(count, 3);
    for (size_t i = 0; i < points.size(); ++i)
        out << points[i].lat << ',' << points[i].lon << ',' << points[i].x << ',' << points[i].y << ",17\n";
}

void BM_UndoRedo500(benchmark::State &state)
{
    Map map(500);
    map.doc.points().setSelected(3, true);
    map.doc.OnDisablePoints();
    for (auto _ : state) {
        map.doc.OnEditUndo();
        map.doc.OnEditRedo();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_ImportCsv(benchmark::State &state)
{
    Map map(0);
    const std::string path = map.dir.filePath("in.csv").toStdString();
    writePointsCsv(path, int(state.range(0)));
    SilentPrompt prompt;
    for (auto _ : state) {
        state.PauseTiming();
        map.doc.points().clear();
        state.ResumeTiming();
        map.doc.ImportPoints(path, prompt);
    }
}

// The import itself, without the recalculation that follows every change of a map
// with a picture (a document without content skips it).
void BM_ImportCsvParseOnly(benchmark::State &state)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("in.csv").toStdString();
    writePointsCsv(path, int(state.range(0)));
    SilentPrompt prompt;
    CVelmDoc doc;
    for (auto _ : state) {
        state.PauseTiming();
        doc.points().clear();
        state.ResumeTiming();
        doc.ImportPoints(path, prompt);
    }
}

} // namespace

BENCHMARK(BM_ImportCsvParseOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedo500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsv)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
