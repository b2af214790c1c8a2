// Drawing a track of 1,000,000 points over the picture: a 4000 × 3000 picture with
// 50 points, a random walk of one point per second across it, in a 1600 × 1000 view.
// The picture positions come from the view's worker before timing; every timed
// iteration is one frame as a repaint paints it. Lines are built and tiles stroked
// on several threads: "Time" (wall clock) is the frame's time, "CPU" counts only the
// thread that paints.
//
//   velm_bench_trackdraw [--benchmark_filter=...]

#include "BenchPictures.h"
#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "platform/UserPrompt.h"
#include "shell/VelmImageView.h"
#include "support/SyntheticMap.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

using namespace velm;

namespace {

class QuietPrompt : public UserPrompt {
public:
    void warn(const std::string &text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void inform(const std::string &) override {}
    Answer ask(const std::string &) override { return Answer::Yes; }
};

struct Scene {
    QTemporaryDir dir;
    CVelmDoc doc;
    std::unique_ptr<CVelmImageView> view;
    std::shared_ptr<TrackFile> file;
};

std::unique_ptr<Scene> &sceneHolder()
{
    static std::unique_ptr<Scene> s;
    return s;
}

void waitForPositions(CVelmImageView &view)
{
    bool ready = false;
    const auto c = QObject::connect(&view, &CVelmImageView::positionsReady, [&] { ready = true; });
    view.OnViewOptionsChanged();
    while (!ready)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QObject::disconnect(c);
}

Scene &scene()
{
    std::unique_ptr<Scene> &s = sceneHolder();
    if (s)
        return *s;
    s = std::make_unique<Scene>();
    const int w = 4000, h = 3000;
    const QString picture = s->dir.filePath("map.jpg");
    velm::bench::patternedPicture(w, h).save(picture, "jpeg", 90);
    QuietPrompt prompt;
    if (!s->doc.OnOpenDocument(picture.toStdString(), prompt))
        std::abort();
    testing::SyntheticMap map;
    map.width = w;
    map.height = h;
    s->doc.points() = map.points(50);
    s->doc.SetModifiedFlag(true);

    // A walk with a slowly turning heading, kept on the picture.
    s->file = std::make_shared<TrackFile>();
    s->file->path = "walk.gpx";
    auto track = std::make_unique<Track>();
    std::mt19937 rng(7);
    std::normal_distribution<double> turn(0, 0.2);
    double x = w / 2.0, y = h / 2.0, heading = 0;
    track->points.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) {
        heading += turn(rng);
        x = std::clamp(x + 0.8 * std::cos(heading), 0.0, double(w));
        y = std::clamp(y + 0.8 * std::sin(heading), 0.0, double(h));
        const GeoPoint g = map.geoOf(x, y);
        TrackPoint p;
        p.latitude = g.lat;
        p.longitude = g.lon;
        track->points.push_back(p);
    }
    s->file->tracks.push_back(std::move(track));
    s->doc.AppendTrackFile(s->file);

    displaySettings().showTracks = 1;
    s->view = std::make_unique<CVelmImageView>(s->doc);
    s->view->resize(1600, 1000);
    s->view->show();
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    waitForPositions(*s->view);
    std::fprintf(stderr, "positions of 1,000,000 points on the worker: %lld ms\n",
                 static_cast<long long>(timer.elapsed()));
    return *s;
}

void prepare(CVelmImageView &view, double zoom)
{
    view.OnFitToWindow();
    if (zoom >= 1.0)
        view.OnActualSize();
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
}

// A repaint of the whole view with the track lines built: the usual frame.
void BM_TrackFrame(benchmark::State &state)
{
    Scene &s = scene();
    CVelmImageView &view = *s.view;
    prepare(view, double(state.range(0)));
    s.file->tracks[0]->selected = int(state.range(1));
    const QRect area = view.viewport()->rect();
    view.renderArea(area);
    for (auto _ : state) {
        const QImage frame = view.renderArea(area);
        benchmark::DoNotOptimize(frame.constBits());
    }
    s.file->tracks[0]->selected = 0;
}

// The first frame after a zoom change: the track lines are built again from the
// picture positions of all points. With tracks 0, the same frame without tracks: the
// picture's own part of it.
void BM_TrackFrameAfterZoom(benchmark::State &state)
{
    Scene &s = scene();
    CVelmImageView &view = *s.view;
    displaySettings().showTracks = int(state.range(0));
    const QRect area = view.viewport()->rect();
    bool fit = false;
    for (auto _ : state) {
        state.PauseTiming();
        fit = !fit;
        prepare(view, fit ? 0.0 : 1.0);
        state.ResumeTiming();
        const QImage frame = view.renderArea(area);
        benchmark::DoNotOptimize(frame.constBits());
    }
    displaySettings().showTracks = 1;
}

// Panning at actual size: every frame scrolls by a few pixels and repaints the
// whole view, as dragging the picture with the mouse does.
void BM_TrackPan(benchmark::State &state)
{
    Scene &s = scene();
    CVelmImageView &view = *s.view;
    prepare(view, 1.0);
    const QRect area = view.viewport()->rect();
    QScrollBar *h = view.horizontalScrollBar();
    QScrollBar *v = view.verticalScrollBar();
    view.renderArea(area);
    int dx = 23, dy = 17;
    for (auto _ : state) {
        // Back and forth across the picture.
        if (h->value() + dx < h->minimum() || h->value() + dx > h->maximum())
            dx = -dx;
        if (v->value() + dy < v->minimum() || v->value() + dy > v->maximum())
            dy = -dy;
        h->setValue(h->value() + dx);
        v->setValue(v->value() + dy);
        const QImage frame = view.renderArea(area);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// The view without tracks, for comparison.
void BM_FrameWithoutTracks(benchmark::State &state)
{
    Scene &s = scene();
    CVelmImageView &view = *s.view;
    prepare(view, double(state.range(0)));
    displaySettings().showTracks = 0;
    const QRect area = view.viewport()->rect();
    view.renderArea(area);
    for (auto _ : state) {
        const QImage frame = view.renderArea(area);
        benchmark::DoNotOptimize(frame.constBits());
    }
    displaySettings().showTracks = 1;
}

} // namespace

BENCHMARK(BM_TrackFrame)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"actual", "selected"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackFrameAfterZoom)->Arg(1)->Arg(0)->ArgName("tracks")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackPan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithoutTracks)->Arg(0)->Arg(1)->ArgName("actual")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    sceneHolder().reset();
    benchmark::Shutdown();
    return 0;
}
