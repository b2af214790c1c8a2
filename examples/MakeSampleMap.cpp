// Draws a plausible ski trail map and writes a map document for it whose tie points
// follow a known, slightly distorted relation between picture and earth, so that
// residuals, the mesh and the scale all have something to show.
//
//   make-sample-map FOLDER      writes FOLDER/sample-resort.jpg and .velm

#include "model/VelmDoc.h"
#include "platform/UserPrompt.h"

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kWidth = 2400;
constexpr int kHeight = 1800;

// The true relation of the sample: the picture is turned 12 degrees against north,
// about 4.5 m per pixel, and bent like a panorama (the top is squeezed).
velm::GeoPoint truth(double x, double y)
{
    const double lat0 = 46.480, lon0 = 7.210; // bottom-left corner of the resort
    const double turn = 12.0 * M_PI / 180;
    const double squeeze = 1.0 - 0.18 * (1.0 - y / kHeight); // narrower towards the top
    const double east = ((x - kWidth / 2.0) * squeeze + kWidth / 2.0) * 4.5;
    const double north = (kHeight - y) * 4.5 * (1.0 + 0.00008 * (kHeight - y));
    const double e = east * std::cos(turn) - north * std::sin(turn);
    const double n = east * std::sin(turn) + north * std::cos(turn);
    return {lat0 + n / 6371000.0 * 180 / M_PI,
            lon0 + e / (6371000.0 * std::cos(lat0 * M_PI / 180)) * 180 / M_PI};
}

void drawPiste(QPainter &p, const QPolygonF &line, const QColor &colour, const QString &name)
{
    QPainterPath path(line.first());
    for (int i = 1; i + 1 < line.size(); i += 2)
        path.quadTo(line[i], line[i + 1]);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    // The name in the piste's colour on a white plate, readable over snow and forest.
    p.setFont(QFont("DejaVu Sans", 22, QFont::Bold));
    QPointF at = line[line.size() / 2] + QPointF(18, -10);
    const qreal textWidth = QFontMetricsF(p.font()).horizontalAdvance(name);
    if (at.x() + textWidth > kWidth - 20)
        at.rx() -= textWidth + 36; // keep the name on the picture
    const QRectF plate = QFontMetricsF(p.font()).boundingRect(name).translated(at).adjusted(-6, -3, 6, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRoundedRect(plate, 6, 6);
    p.setPen(colour);
    p.drawText(at, name);
}

void drawLift(QPainter &p, QPointF from, QPointF to, const QString &name)
{
    p.setPen(QPen(Qt::black, 4));
    p.drawLine(from, to);
    for (int i = 1; i < 8; ++i) {
        const QPointF at = from + (to - from) * (i / 8.0);
        p.drawLine(at + QPointF(-8, 0), at + QPointF(8, 0));
    }
    p.setBrush(Qt::black);
    p.drawEllipse(from, 9, 9);
    p.drawEllipse(to, 9, 9);
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    p.setFont(QFont("DejaVu Sans", 18));
    p.drawText((from + to) / 2 + QPointF(16, 0), name);
}

QImage drawResort()
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(120, 170, 230));
    sky.setColorAt(0.25, QColor(235, 240, 250));
    sky.setColorAt(1, QColor(250, 252, 255));
    p.fillRect(img.rect(), sky);
    // Mountains: a ridge line with snow below it, forest at the bottom.
    QPainterPath ridge(QPointF(0, 520));
    ridge.cubicTo(400, 180, 700, 360, 1000, 220);
    ridge.cubicTo(1300, 80, 1700, 330, 2000, 200);
    ridge.cubicTo(2200, 120, 2350, 300, kWidth, 260);
    ridge.lineTo(kWidth, kHeight);
    ridge.lineTo(0, kHeight);
    p.fillPath(ridge, QColor(244, 247, 252));
    p.setPen(QPen(QColor(150, 160, 180), 3));
    p.drawPath(ridge);
    auto rng = QRandomGenerator(42);
    for (int i = 0; i < 900; ++i) {
        const double x = rng.bounded(double(kWidth));
        const double y = 1250 + rng.bounded(550.0);
        p.setBrush(QColor(30 + rng.bounded(30), 90 + rng.bounded(40), 50));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({{x, y - 26}, {x - 11, y}, {x + 11, y}}));
    }
    p.setBrush(Qt::NoBrush);
    drawPiste(p, {{1000, 240}, {880, 600}, {700, 900}, {620, 1300}, {560, 1650}}, QColor(20, 20, 20), "1 Face");
    drawPiste(p, {{1010, 250}, {1150, 650}, {1100, 1000}, {1250, 1400}, {1180, 1660}}, QColor(210, 30, 30), "2 Gully");
    drawPiste(p, {{2000, 210}, {1850, 700}, {1700, 1050}, {1600, 1400}, {1500, 1680}}, QColor(30, 80, 210), "3 Valley run");
    drawPiste(p, {{1990, 220}, {2150, 600}, {2250, 1000}, {2100, 1400}, {2050, 1690}}, QColor(30, 80, 210), "4 Sunny side");
    drawPiste(p, {{300, 700}, {400, 1000}, {350, 1300}, {450, 1500}, {380, 1700}}, QColor(40, 160, 60), "5 Nursery");
    drawLift(p, {600, 1680}, {1000, 240}, "Gondola Summit");
    drawLift(p, {1520, 1690}, {2000, 210}, "Chair East");
    drawLift(p, {380, 1710}, {310, 700}, "Drag Nursery");
    p.setPen(Qt::black);
    p.setFont(QFont("DejaVu Sans", 40, QFont::Bold));
    p.drawText(QRectF(0, 30, kWidth, 80), Qt::AlignHCenter, "Sample Resort");
    p.setFont(QFont("DejaVu Sans", 18));
    p.drawText(QRectF(0, kHeight - 60, kWidth - 40, 50), Qt::AlignRight, "Made for Quenlar Map Designer");
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt wants a private runtime folder; a headless run may have none.
        const QString runtime = QDir::tempPath() + "/runtime-" + QString::number(getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-sample-map FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const QString picturePath = QDir(folder).filePath("sample-resort.jpg");
    if (!drawResort().save(picturePath, "jpeg", 90)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(picturePath));
        return 1;
    }
    // A fresh map for the picture; an older document of the sample is replaced.
    QFile::remove(QDir(folder).filePath("sample-resort.velm"));
    QFile::remove(QDir(folder).filePath("sample-resort.thumb.jpg"));

    struct Prompt : velm::UserPrompt {
        void warn(const std::string &t) override { std::fprintf(stderr, "%s\n", t.c_str()); }
        void inform(const std::string &) override {}
        Answer ask(const std::string &) override { return Answer::Yes; }
    } prompt;
    velm::CVelmDoc doc;
    if (!doc.OnOpenDocument(picturePath.toStdString(), prompt))
        return 1;
    // Tie points where a map maker would put them: summits, lift stations, junctions.
    // The geographic side carries a few metres of placement error, as real points do.
    const double places[12][2] = {{1000, 240}, {2000, 210}, {600, 1680}, {1520, 1690}, {380, 1710}, {310, 700},
                                  {880, 600},  {1150, 650}, {1700, 1050}, {2250, 1000}, {1250, 1400}, {700, 900}};
    QRandomGenerator rng(7);
    for (const auto &xy : places) {
        velm::TiePoint t;
        t.x = xy[0];
        t.y = xy[1];
        const velm::GeoPoint g = truth(t.x, t.y);
        t.lat = g.lat + (rng.generateDouble() - 0.5) * 6e-5;
        t.lon = g.lon + (rng.generateDouble() - 0.5) * 8e-5;
        t.acc = 0;
        t.weight = 17;
        doc.points().add(t);
    }
    doc.info().name = "Sample Resort";
    doc.info().description = "A made-up ski resort for trying the program";
    doc.info().keywords = "sample, ski";
    doc.info().category = velm::MapCategorySki;
    doc.SetModifiedFlag(true);
    if (!doc.OnSaveDocument(doc.documentPath(), prompt))
        return 1;
    std::printf("%s\n", doc.documentPath().c_str());
    return 0;
}
