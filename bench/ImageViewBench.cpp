// Repainting the picture view: a 50-megapixel picture with 500 points and the
// geographic grid on, the visible area of a 1600 × 1000 view painted into an image
// as a repaint does. The first frame (which builds the scaled picture and the
// markers) is painted before timing; every timed iteration is one later frame.
//
//   velm_bench_imageview [--benchmark_filter=...]

#include "BenchPictures.h"
#include "model/VelmDoc.h"
#include "platform/DisplaySettings.h"
#include "platform/UserPrompt.h"
#include "shell/VelmImageView.h"
#include "support/SyntheticMap.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace velm;

namespace {

class YesPrompt : public UserPrompt {
public:
    void warn(const std::string &text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void inform(const std::string &) override {}
    Answer ask(const std::string &) override { return Answer::Yes; }
};

struct Scene {
    QTemporaryDir dir;
    CVelmDoc doc;
    std::unique_ptr<CVelmImageView> view;
};

std::unique_ptr<Scene> &sceneHolder()
{
    static std::unique_ptr<Scene> s;
    return s;
}

// Built once: writing and decoding the big picture takes seconds.
Scene &scene()
{
    std::unique_ptr<Scene> &s = sceneHolder();
    if (s)
        return *s;
    s = std::make_unique<Scene>();
    QImage img = velm::bench::patternedPicture(); // 50 megapixels
    const int w = img.width(), h = img.height();
    const QString picture = s->dir.filePath("big.jpg");
    img.save(picture, "jpeg", 90);
    img = QImage();
    YesPrompt prompt;
    if (!s->doc.OnOpenDocument(picture.toStdString(), prompt))
        std::abort();
    testing::SyntheticMap map;
    map.width = w;
    map.height = h;
    map.degPerPixel = 6e-6;
    s->doc.points() = map.points(500);
    s->doc.SetModifiedFlag(true);

    s->view = std::make_unique<CVelmImageView>(s->doc);
    s->view->resize(1600, 1000);
    s->view->show();
    QApplication::processEvents();
    return *s;
}

void releaseScene()
{
    // The view must go before the application object does.
    sceneHolder().reset();
}

// zoom 0 is fit mode; the view is scrolled to the middle of the picture.
void paintFrames(benchmark::State &state, double zoom)
{
    Scene &s = scene();
    displaySettings().showMesh = int(state.range(0));
    CVelmImageView &view = *s.view;
    view.OnFitToWindow();
    if (zoom == 1.0)
        view.OnActualSize();
    else if (zoom > 1.0)
        while (view.zoom() < zoom && view.CanZoomIn())
            view.OnZoomIn();
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    view.OnViewOptionsChanged(); // the grid for this document, computed once
    const QRect area = view.viewport()->rect();
    view.renderArea(area); // the first frame
    for (auto _ : state) {
        const QImage frame = view.renderArea(area);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// Every frame scrolled by a pixel, as while panning: the grid's layer is drawn anew.
void BM_RepaintWhilePanning(benchmark::State &state)
{
    Scene &s = scene();
    displaySettings().showMesh = 1;
    CVelmImageView &view = *s.view;
    view.OnFitToWindow();
    view.OnActualSize();
    view.OnViewOptionsChanged();
    QScrollBar *bar = view.horizontalScrollBar();
    const QRect area = view.viewport()->rect();
    view.renderArea(area);
    int step = 1;
    for (auto _ : state) {
        bar->setValue(bar->value() + step);
        step = -step;
        const QImage frame = view.renderArea(area);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// One step of dragging a point at actual size: the point moves, the document
// recalculates its 500 points, the grid is recomputed and the view repainted.
void BM_DragStep(benchmark::State &state)
{
    Scene &s = scene();
    displaySettings().showMesh = int(state.range(0));
    CVelmImageView &view = *s.view;
    view.OnFitToWindow();
    view.OnActualSize();
    view.OnViewOptionsChanged();
    QWidget *surface = view.viewport();
    const QRect inner = surface->rect().adjusted(100, 100, -100, -100);
    QPoint grip(-1, -1);
    for (size_t i = 0; i < s.doc.points().size() && grip.x() < 0; ++i) {
        const QPoint at = view.clientFromStored(s.doc.points()[i].picture());
        if (inner.contains(at))
            grip = at - QPoint(0, 10);
    }
    if (grip.x() < 0) {
        state.SkipWithError("no point in view");
        return;
    }
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(surface->mapToGlobal(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &event);
    };
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        // Forth and back by a few pixels; the view repaints at once on each move.
        send(QEvent::MouseMove, grip + QPoint((++step & 1) ? 3 : 0, 0), Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, grip, Qt::NoButton);
    s.doc.OnEditUndo();
}

void BM_RepaintActualSize(benchmark::State &state)
{
    paintFrames(state, 1.0);
}
void BM_RepaintFitted(benchmark::State &state)
{
    paintFrames(state, 0.0);
}
void BM_RepaintDoubleSize(benchmark::State &state)
{
    paintFrames(state, 2.0);
}

// The argument is the grid toggle (1: on, as the target case).
BENCHMARK(BM_RepaintActualSize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepaintFitted)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepaintDoubleSize)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepaintWhilePanning)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    releaseScene();
    return 0;
}
