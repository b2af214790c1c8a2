// The tiled layer of track lines: what it lays over the picture must look like the
// painter's wide round-jointed pen it stands in for, at any scroll position and
// pixel ratio, and its tiles are stroked once and reused until something changes.
#include "shell/TrackLayer.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velm;

namespace {

const QColor kBlue(0, 0, 255, 190);
const QColor kRed(0xEF, 0, 0, 255);

// A track file with a track for each line of points (scrolled picture coordinates).
template <typename Point>
TrackFileList fileOfPoints(const std::vector<std::vector<Point>> &lines)
{
    auto file = std::make_shared<TrackFile>();
    for (const auto &line : lines) {
        auto track = std::make_unique<Track>();
        for (const Point &at : line) {
            TrackPoint p;
            p.x = at.x();
            p.y = at.y();
            p.positionValid = true;
            track->points.push_back(p);
        }
        file->tracks.push_back(std::move(track));
    }
    return {file};
}

TrackFileList fileOf(const std::vector<std::vector<QPoint>> &lines)
{
    return fileOfPoints(lines);
}

// Far more than any window of the tests.
const QRectF kWideArea(-5000, -5000, 10000, 10000);

void buildLayer(TrackLayer &layer, const TrackFileList &files, const QRectF &shown = kWideArea)
{
    layer.build(files, shown, [](const Track &t) {
        return [&t](size_t i, QPointF *at) {
            const TrackPoint &p = t.points[i];
            if (!p.positionValid)
                return false;
            *at = QPointF(p.x, p.y);
            return true;
        };
    });
}

QImage transparent(QSize logical, double ratio)
{
    QImage image(QSize(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

// What the layer stands in for: the lines stroked opaque with a round pen, laid over
// with the colour's alpha.
QImage painterReference(const std::vector<QPoint> &line, QSize client, QPoint scroll, double ratio, double width)
{
    QImage opaque = transparent(client, ratio);
    QPainter p(&opaque);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-scroll);
    p.setPen(QPen(QColor(0, 0, 255), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(line.data(), int(line.size()));
    p.end();
    QImage out = transparent(client, ratio);
    QPainter o(&out);
    o.setOpacity(kBlue.alphaF());
    o.drawImage(QPoint(0, 0), opaque);
    return out;
}

QImage layerImage(TrackLayer &layer, QSize client, QPoint scroll, double ratio)
{
    QImage out = transparent(client, ratio);
    QPainter p(&out);
    layer.paint(p, QRect(QPoint(0, 0), client), scroll);
    return out;
}

// What a fresh layer of `files` draws, unselected tracks in blue with a 3-pixel pen.
QImage drawnLayer(const TrackFileList &files, std::vector<std::uint8_t> states, QSize client,
                  QPoint scroll = QPoint(0, 0), double ratio = 1, const QRectF &shown = kWideArea)
{
    TrackLayer layer;
    buildLayer(layer, files, shown);
    layer.setStates(std::move(states));
    layer.setPens({kBlue, kRed, 3}, ratio);
    return layerImage(layer, client, scroll, ratio);
}

struct Difference {
    double mean = 0;      // mean absolute alpha difference over the inked pixels
    double farShare = 0;  // share of inked pixels whose alpha differs by more than 60
    int misplaced = 0;    // pixels inked in one image and (nearly) empty in the other
};

Difference compareAlpha(const QImage &a, const QImage &b)
{
    Difference d;
    long inked = 0, far = 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const int aa = qAlpha(a.pixel(x, y)), bb = qAlpha(b.pixel(x, y));
            sum += std::abs(aa - bb);
            if (aa || bb) {
                ++inked;
                far += std::abs(aa - bb) > 60;
            }
            if ((aa >= 180 && bb < 20) || (bb >= 180 && aa < 20))
                ++d.misplaced;
        }
    d.mean = inked ? sum / double(inked) : 0;
    d.farShare = inked ? double(far) / double(inked) : 0;
    return d;
}

} // namespace

TEST(TrackLayer, LooksLikeAWideRoundPenAtAnyScrollAndPixelRatio)
{
    struct Case {
        std::string name;
        std::vector<QPoint> line;
    };
    std::vector<QPoint> walk;
    for (int i = 0; i < 400; ++i) // a wiggle of one-pixel steps across several tiles
        walk.push_back(QPoint(30 + i + int(20 * std::sin(i / 7.0)), 40 + int(i * 1.2 + 30 * std::cos(i / 11.0))));
    const std::vector<Case> cases = {
        {"horizontal", {{20, 100}, {580, 100}}},
        {"vertical across a tile edge", {{256, 10}, {256, 500}}},
        {"diagonal", {{10, 10}, {560, 520}}},
        {"shallow", {{5, 300}, {600, 333}}},
        {"sharp turns", {{100, 100}, {300, 110}, {110, 120}, {310, 300}, {120, 260}}},
        {"one long segment and short ones", {{40, 500}, {600, 20}, {601, 21}, {603, 21}, {605, 24}}},
        {"walk", walk},
    };
    const QSize client(420, 330);
    for (const double ratio : {1.0, 2.0})
        for (const QPoint scroll : {QPoint(0, 0), QPoint(137, 91)})
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name + " at ratio " + std::to_string(ratio) + " scrolled by " +
                             std::to_string(scroll.x()));
                TrackLayer layer;
                buildLayer(layer, fileOf({c.line}));
                layer.setStates({1});
                layer.setPens({kBlue, kRed, 3}, ratio);
                const QImage got = layerImage(layer, client, scroll, ratio);
                const QImage want = painterReference(c.line, client, scroll, ratio, 3);
                const Difference d = compareAlpha(got, want);
                EXPECT_LT(d.mean, 8.0);
                EXPECT_LT(d.farShare, 0.05);
                EXPECT_EQ(d.misplaced, 0);
            }
}

TEST(TrackLayer, SelectedLinesLieOpaqueOverTheTranslucentOthers)
{
    TrackLayer layer;
    // Track 0 across, track 1 down, track 2 hidden along the top.
    buildLayer(layer, fileOf({{{10, 100}, {300, 100}}, {{150, 10}, {150, 250}}, {{10, 20}, {300, 20}}}));
    layer.setStates({1, 2, 0});
    layer.setPens({kBlue, kRed, 3}, 1);
    const QImage image = layerImage(layer, QSize(320, 260), QPoint(0, 0), 1);
    const auto colour = [&](int x, int y) { return image.pixelColor(x, y); };
    EXPECT_EQ(colour(50, 100).alpha(), 190);
    EXPECT_EQ(colour(50, 100).blue(), 255);
    EXPECT_EQ(colour(50, 100).red(), 0);
    EXPECT_EQ(colour(150, 50), QColor(0xEF, 0, 0));
    EXPECT_EQ(colour(150, 100), QColor(0xEF, 0, 0)); // the crossing: red on top
    EXPECT_EQ(colour(50, 20).alpha(), 0);            // hidden track
    EXPECT_EQ(colour(50, 60).alpha(), 0);            // nothing there
}

TEST(TrackLayer, TilesAreStrokedOnceAndPanningStrokesOnlyNewOnes)
{
    TrackLayer layer;
    std::vector<QPoint> zigzag;
    for (int x = 0; x <= 3000; x += 40)
        zigzag.push_back(QPoint(x, (x / 40) % 2 ? 2000 : 10));
    buildLayer(layer, fileOf({zigzag}));
    layer.setStates({1});
    layer.setPens({kBlue, kRed, 3}, 1);
    const QSize client(700, 500); // 3 × 2 tiles, or 4 × 3 when not aligned
    layerImage(layer, client, QPoint(0, 0), 1);
    const auto first = layer.tilesStroked();
    EXPECT_EQ(first, 6u);
    layerImage(layer, client, QPoint(0, 0), 1);
    EXPECT_EQ(layer.tilesStroked(), first); // a repaint strokes nothing

    // Panning by less than a tile reaches one more column and row of tiles.
    layerImage(layer, client, QPoint(100, 20), 1);
    EXPECT_EQ(layer.tilesStroked(), 12u);
    layerImage(layer, client, QPoint(0, 0), 1);
    EXPECT_EQ(layer.tilesStroked(), 12u);

    // The same states keep the tiles; other states, pens or pixel ratios drop them.
    layer.setStates({1});
    layerImage(layer, client, QPoint(0, 0), 1);
    EXPECT_EQ(layer.tilesStroked(), 12u);
    layer.setStates({2});
    const QImage red = layerImage(layer, client, QPoint(0, 0), 1);
    EXPECT_EQ(layer.tilesStroked(), 6u);
    EXPECT_EQ(red.pixelColor(0, 30), QColor(0xEF, 0, 0));
    layer.setPens({kBlue, kRed, 5}, 1);
    layerImage(layer, client, QPoint(0, 0), 1);
    EXPECT_EQ(layer.tilesStroked(), 6u);

    // Panning far keeps only so many tiles; the ones dropped come back the same.
    const QImage before = layerImage(layer, client, QPoint(0, 0), 1);
    for (int y = 0; y <= 1800; y += 600)
        for (int x = 0; x <= 2700; x += 300)
            layerImage(layer, client, QPoint(x, y), 1);
    EXPECT_GT(layer.tilesStroked(), TrackLayer::kMaxTiles);
    EXPECT_LE(layer.tilesKept(), TrackLayer::kMaxTiles);
    EXPECT_EQ(layerImage(layer, client, QPoint(0, 0), 1), before);
}

TEST(TrackLayer, LinesBreakWherePointsHaveNoPosition)
{
    auto files = fileOf({{{10, 50}, {100, 50}, {200, 50}, {300, 50}}});
    files[0]->tracks[0]->points[2].positionValid = false; // off the picture
    const QImage image = drawnLayer(files, {1}, QSize(320, 100));
    EXPECT_EQ(image.pixelColor(50, 50).alpha(), 190);
    EXPECT_EQ(image.pixelColor(150, 50).alpha(), 0);
    EXPECT_EQ(image.pixelColor(250, 50).alpha(), 0); // a single point draws nothing

    // A gap right where a line is cut into its pieces of 256 points.
    std::vector<QPoint> twoLines;
    for (int x = 10; x < 266; ++x)
        twoLines.push_back(QPoint(x, 20));
    twoLines.push_back(QPoint(0, 0)); // no position
    twoLines.push_back(QPoint(10, 80));
    twoLines.push_back(QPoint(265, 80));
    auto cut = fileOf({twoLines});
    cut[0]->tracks[0]->points[256].positionValid = false;
    const QImage cutImage = drawnLayer(cut, {1}, QSize(320, 100));
    EXPECT_EQ(cutImage.pixelColor(264, 20).alpha(), 190);
    EXPECT_EQ(cutImage.pixelColor(137, 80).alpha(), 190);
    for (int y = 24; y < 77; ++y) // nothing joins the two lines
        for (int x = 0; x < 320; ++x)
            ASSERT_EQ(cutImage.pixelColor(x, y).alpha(), 0) << x << "," << y;
}

namespace {

// The alpha each device pixel must get: every segment between consecutive distinct
// points stamped on its own into one mask of the whole client area, then laid over
// with the pen's alpha. No line breaks inside `lines`; each is its own line.
std::vector<int> stampedAlpha(const std::vector<std::vector<QPoint>> &lines, QSize device, QPoint scroll,
                              double ratio, double width)
{
    std::vector<std::uint8_t> mask(size_t(device.width()) * size_t(device.height()), 0);
    for (const auto &line : lines)
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] == line[i - 1])
                continue;
            const auto at = [&](QPoint p) { return QPointF(p - scroll) * ratio; };
            const QPointF a = at(line[i - 1]), b = at(line[i]);
            stampSegment(mask.data(), device.width(), device.height(), a.x(), a.y(), b.x(), b.y(), width * ratio / 2);
        }
    std::vector<int> alpha(mask.size());
    for (size_t i = 0; i < mask.size(); ++i) {
        const unsigned t = unsigned(mask[i]) * unsigned(kBlue.alpha()) + 128;
        alpha[i] = int((t + (t >> 8)) >> 8);
    }
    return alpha;
}

} // namespace

// A line leaving the area that can be shown runs on to its edge, as the painter's
// own clipping of the whole line shows it: the ends where segments are clipped, far
// outside, do not turn the lines where they are seen.
TEST(TrackLayer, LinesLeavingTheShownAreaRunOnToItsEdge)
{
    struct Case {
        std::string name;
        std::vector<QPoint> line;
    };
    const std::vector<Case> cases = {
        {"out to the right", {{50, 120}, {20000, 130}}},
        {"in from above and out to the left", {{160, -9000}, {100, 120}, {-7000, 200}}},
        {"across with both ends outside", {{-4000, -3000}, {8000, 6000}}},
        {"out and back in", {{50, 50}, {9000, 50}, {9000, 200}, {50, 200}}},
        {"passing by outside", {{-4000, 300}, {8000, 290}}},
    };
    const QSize client(320, 240);
    for (const double ratio : {1.0, 2.0})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name + " at ratio " + std::to_string(ratio));
            const QImage got = drawnLayer(fileOf({c.line}), {1}, client, QPoint(0, 0), ratio,
                                          QRectF(QPointF(0, 0), QSizeF(client)));
            const QImage want = painterReference(c.line, client, QPoint(0, 0), ratio, 3);
            const Difference d = compareAlpha(got, want);
            EXPECT_LT(d.mean, 8.0);
            EXPECT_LT(d.farShare, 0.05);
            EXPECT_EQ(d.misplaced, 0);
        }
}

// Positions far beyond any picture still give the line's direction; positions that
// are not finite, or too far to clip exactly, break the line.
TEST(TrackLayer, FarAndNonFinitePositions)
{
    const double nan = std::nan("");
    const std::vector<QPointF> line = {{20, 40},   {1e11, 40},  {nan, 100}, {20, 100},       {100, 100},
                                       {1e13, 100}, {200, 100}, {300, 100}, {nan, nan},       {20, 160},
                                       {HUGE_VAL, 160}, {300, 160}};
    const QSize client(320, 200);
    const QImage image = drawnLayer(fileOfPoints(std::vector<std::vector<QPointF>>{line}), {1}, client, QPoint(0, 0), 1, QRectF(QPointF(0, 0), QSizeF(client)));
    const auto inked = [&](int x, int y) { return qAlpha(image.pixel(x, y)) != 0; };
    EXPECT_TRUE(inked(300, 40));   // on to the edge, straight
    EXPECT_FALSE(inked(300, 45));
    EXPECT_TRUE(inked(60, 100));   // 20 … 100, then broken by the position too far away
    EXPECT_FALSE(inked(150, 100));
    EXPECT_TRUE(inked(250, 100));  // 200 … 300
    EXPECT_FALSE(inked(160, 130)); // nothing joins 300,100 and 20,160 across the gap
    EXPECT_FALSE(inked(150, 160)); // the infinite position breaks the line
}

// Short segments take their coverage from stamps made once per pen, tiles are split
// between threads, and long tracks are built in stretches on several threads: none
// of that may change a single pixel against stamping each segment by itself.
TEST(TrackLayer, EveryPixelAsIfEachSegmentWereStampedAlone)
{
    // A walk of steps of up to 9 pixels (the longest ones past what a stamp covers),
    // long enough to be built in several stretches, with gaps at and next to the
    // first stretch's end.
    std::vector<QPoint> walk;
    std::vector<int> gaps;
    unsigned seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % 1000);
    };
    QPoint at(200, 150);
    for (int i = 0; i < 150000; ++i) {
        const int step = next() < 990 ? 1 : 9;
        at += QPoint(next() % (2 * step + 1) - step, next() % (2 * step + 1) - step);
        at.setX(std::clamp(at.x(), 5, 595));
        at.setY(std::clamp(at.y(), 40, 395));
        walk.push_back(at);
    }
    // A second track whose only line is the step from one stretch to the next.
    std::vector<QPoint> across(70000, QPoint(20, 15));
    std::fill(across.begin() + 65536, across.end(), QPoint(580, 15));
    auto files = fileOf({walk, across});
    for (const size_t gap : {size_t(65535), size_t(65536), size_t(100000)})
        files[0]->tracks[0]->points[gap].positionValid = false;
    // The same walk as the lines between its gaps.
    std::vector<std::vector<QPoint>> lines(1);
    for (size_t i = 0; i < walk.size(); ++i) {
        if (!files[0]->tracks[0]->points[i].positionValid) {
            lines.emplace_back();
            continue;
        }
        lines.back().push_back(walk[i]);
    }
    lines.push_back({QPoint(20, 15), QPoint(580, 15)});
    const QSize client(600, 400);
    for (const double ratio : {1.0, 1.25, 1.5, 2.0})
        for (const QPoint scroll : {QPoint(0, 0), QPoint(128, 64)}) {
            SCOPED_TRACE("ratio " + std::to_string(ratio) + " scrolled by " + std::to_string(scroll.x()));
            const QImage got = drawnLayer(files, {1, 1}, client, scroll, ratio);
            const std::vector<int> want = stampedAlpha(lines, got.size(), scroll, ratio, 3);
            int wrong = 0, shown = 0;
            for (int y = 0; y < got.height(); ++y)
                for (int x = 0; x < got.width(); ++x) {
                    const int a = qAlpha(got.pixel(x, y)), w = want[size_t(y) * size_t(got.width()) + size_t(x)];
                    wrong += a != w;
                    shown += a != 0;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(shown, got.width() * got.height() / 8); // the walk covers much of the window
        }
}
