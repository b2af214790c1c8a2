// Geo versions made from the development server's test-pattern tiles: the stitched
// picture and its reduced copies, the corner points, the archive levels, the zoom
// rules, stops that still leave a map that opens, and the new document's content.

#include "model/VelmDoc.h"
#include "model/ZipArchive.h"
#include "platform/Deployment.h"
#include "platform/FileHash.h"
#include "platform/PgTask.h"
#include "platform/UserPrompt.h"
#include "support/LoopbackDevServer.h"
#include "platform/FileSetSwap.h"
#include "support/RecordingPrompt.h"
#include "tiles/GeoVersion.h"
#include "tiles/TileGeometry.h"
#include "tiles/TileProviders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace velm;
using velm::testing::LoopbackDevServer;
using velm::testing::RecordingPrompt;

namespace {

const CVelmTileProvider &provider(const std::string &identifier)
{
    if (const CVelmTileProvider *p = FindTileProviderByIdString(identifier))
        return *p;
    throw std::runtime_error("no provider " + identifier);
}

void useTileServer(const std::string &base)
{
    Deployment d;
    d.tileDefaultBase = base;
    setDeployment(d);
}

// An area of whole tiles at `zoom` (pulled in by a hair, so that each edge lies inside
// its tile): `columns` x `rows` tiles from (column, row).
GeoBounds tileArea(int zoom, int column, int row, int columns, int rows)
{
    const double hair = 1e-7;
    return MakeGeoBounds(TileYToLat(row + rows, zoom) + hair, TileXToLon(column, zoom) + hair,
                         TileYToLat(row, zoom) - hair, TileXToLon(column + columns, zoom) - hair);
}

// An area near Zermatt that zoom 18 covers in at most 100 tiles, not on tile edges.
GeoBounds resortArea()
{
    return MakeGeoBounds(46.0151, 7.74013, 46.02252, 7.75091);
}

QSize pictureSizeAt(const GeoBounds &a, int zoom)
{
    return {LonToPixelX(a.east, zoom) - LonToPixelX(a.west, zoom), LatToPixelY(a.south, zoom) - LatToPixelY(a.north, zoom)};
}

// Names and sizes of the archive's entries, in archive order.
struct ArchiveTile {
    std::string name;
    QSize size;
};
std::vector<ArchiveTile> archiveTiles(const std::string &path)
{
    std::vector<ArchiveTile> tiles;
    ZipReader zip;
    if (zip.open(path) != ZipResult::Ok)
        return tiles;
    for (int i = 0; i < zip.count(); ++i) {
        ZipEntryInfo info;
        std::string bytes;
        if (zip.getEntry(i, info) != ZipResult::Ok || zip.extract(i, bytes) != ZipResult::Ok)
            return {};
        tiles.push_back({info.name, QImage::fromData(QByteArray::fromStdString(bytes)).size()});
    }
    zip.close();
    return tiles;
}

int levelCount(const std::vector<ArchiveTile> &tiles, int level)
{
    const std::string prefix = std::to_string(level) + "_";
    return int(std::count_if(tiles.begin(), tiles.end(), [&](const ArchiveTile &t) { return t.name.starts_with(prefix); }));
}

double luminance(const QImage &image, int x, int y)
{
    const QRgb c = image.pixel(x, y);
    return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
}

double columnLuminance(const QImage &image, int x)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        sum += luminance(image, x, y);
    return sum / image.height();
}

double rowLuminance(const QImage &image, int y)
{
    double sum = 0;
    for (int x = 0; x < image.width(); ++x)
        sum += luminance(image, x, y);
    return sum / image.width();
}

// Tiles drawn where they belong: each test-pattern tile's dark western and northern
// edge line lies at the tile's corner relative to the area's corner, to the pixel.
void expectTilesInPlace(const QImage &picture, const GeoBounds &area, int zoom)
{
    const TileRange range = ChooseZoomForArea(area);
    ASSERT_EQ(range.zoom, zoom);
    const int westPixel = LonToPixelX(area.west, zoom), northPixel = LatToPixelY(area.north, zoom);
    for (int c = range.westColumn + 1; c <= range.eastColumn; ++c) {
        const int x = 256 * c - westPixel;
        SCOPED_TRACE("column line at " + std::to_string(x));
        EXPECT_LT(columnLuminance(picture, x), columnLuminance(picture, x - 1) - 25);
        EXPECT_LT(columnLuminance(picture, x), columnLuminance(picture, x + 1) - 25);
    }
    for (int r = range.northRow + 1; r <= range.southRow; ++r) {
        const int y = 256 * r - northPixel;
        SCOPED_TRACE("row line at " + std::to_string(y));
        EXPECT_LT(rowLuminance(picture, y), rowLuminance(picture, y - 1) - 25);
        EXPECT_LT(rowLuminance(picture, y), rowLuminance(picture, y + 1) - 25);
    }
}

int strongRedPixels(const QImage &image, const QRect &rect)
{
    int n = 0;
    const QRect r = rect & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() > 190 && c.green() < 110 && c.blue() < 110 ? 1 : 0;
        }
    return n;
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A new geo version document in the test's folder, as the create command makes it.
std::unique_ptr<CVelmDoc> newGeoDocument(const std::string &path, const GeoBounds &area, const QString &name = "Resort")
{
    CVelmDoc source;
    source.info().name = name;
    auto doc = std::make_unique<CVelmDoc>();
    InitGeoVersion(*doc, source, path, area);
    return doc;
}

class GeoVersion : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new LoopbackDevServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_server->started()) << s_server->startError();
        ASSERT_TRUE(m_dir.isValid());
        useTileServer(s_server->base());
    }

    std::string path(const std::string &name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }

    // Opens the saved map as the program opens a document: the picture and hash checks.
    bool reopens(const std::string &documentPath, RecordingPrompt &prompt)
    {
        CVelmDoc doc;
        return doc.OnOpenDocument(documentPath, prompt);
    }

    static LoopbackDevServer *s_server;
    QTemporaryDir m_dir;
    RecordingPrompt m_prompt;
};

LoopbackDevServer *GeoVersion::s_server = nullptr;

TEST_F(GeoVersion, PicturesCornersArchiveAndIndexPagesOfATwoZoomRun)
{
    const GeoBounds area = resortArea();
    ASSERT_EQ(ChooseZoomForArea(area).zoom, 18);
    const std::string D = path("alps.geomap.velm");
    auto doc = newGeoDocument(D, area);
    ASSERT_TRUE(doc->OnSaveDocument(D, m_prompt));

    GeoVersionRun run;
    ASSERT_TRUE(GenerateGeoVersion(*doc, D, provider("OSM.Mapnik"), area, 17, 18, true, nullptr, m_prompt, &run))
        << (m_prompt.texts.empty() ? "" : m_prompt.texts.front());
    EXPECT_TRUE(m_prompt.texts.empty()) << m_prompt.texts.front();
    EXPECT_EQ(run.highest, 18);
    EXPECT_EQ(run.lowest, 17);

    // The picture at the highest zoom and one reduced copy, each exactly the area.
    const QSize at18 = pictureSizeAt(area, 18), at17 = pictureSizeAt(area, 17), at16 = pictureSizeAt(area, 16);
    const QImage picture(QString::fromStdString(path("alps.geomap.jpg")));
    EXPECT_EQ(picture.size(), at18);
    EXPECT_EQ(QImageReader(QString::fromStdString(path("alps.geomap.1.jpg"))).size(), at17);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("alps.geomap.2.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("alps.jpg"))));
    EXPECT_EQ(doc->width(), at18.width());
    EXPECT_EQ(doc->height(), at18.height());

    expectTilesInPlace(picture, area, 18);
    const TileRange range = ChooseZoomForArea(area);

    // The four corner points calibrate the picture.
    const TiePointSet &points = doc->points();
    ASSERT_EQ(points.size(), 4u);
    const struct {
        double x, y, lat, lon;
    } corners[] = {{0, 0, area.north, area.west},
                   {0, double(at18.height()), area.south, area.west},
                   {double(at18.width()), 0, area.north, area.east},
                   {double(at18.width()), double(at18.height()), area.south, area.east}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(points[i].index, i);
        EXPECT_EQ(points[i].x, corners[i].x);
        EXPECT_EQ(points[i].y, corners[i].y);
        EXPECT_EQ(points[i].lat, corners[i].lat);
        EXPECT_EQ(points[i].lon, corners[i].lon);
        EXPECT_EQ(points[i].weight, 1.0);
        EXPECT_TRUE(points[i].enabled());
    }

    // Levels 0 (zoom 18) and 1 (zoom 17) cut from their pictures, level 2 (zoom 16)
    // scaled from the lowest zoom's picture, and that one has 8 tiles or fewer.
    const auto tiles = archiveTiles(path("alps.geomap.jpg.tiles"));
    const auto count = [](QSize s) { return ((s.width() + 255) / 256) * ((s.height() + 255) / 256); };
    ASSERT_GT(count(at17), 8);
    ASSERT_LE(count(at16), 8);
    EXPECT_EQ(levelCount(tiles, 0), count(at18));
    EXPECT_EQ(levelCount(tiles, 1), count(at17));
    EXPECT_EQ(levelCount(tiles, 2), count(at16));
    EXPECT_EQ(int(tiles.size()), count(at18) + count(at17) + count(at16));
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(tiles.front().name, "0_0_0.jpg");
    std::map<std::string, QSize> sizes;
    for (const ArchiveTile &t : tiles)
        sizes[t.name] = t.size;
    const int lastColumn16 = (at16.width() - 1) / 256, lastRow16 = (at16.height() - 1) / 256;
    EXPECT_EQ(sizes["2_" + std::to_string(lastColumn16) + "_" + std::to_string(lastRow16) + ".jpg"],
              QSize(at16.width() - 256 * lastColumn16, at16.height() - 256 * lastRow16));

    // The document: picture, sizes, hash of the archive that opening checks, provider.
    const MapInfo &info = doc->info();
    EXPECT_EQ(doc->picturePath(), path("alps.geomap.jpg"));
    EXPECT_EQ(info.tileSource, provider("OSM.Mapnik").GetNumericId());
    EXPECT_EQ(info.tileSize, 256);
    EXPECT_EQ(info.tilesSize, QFileInfo(QString::fromStdString(path("alps.geomap.jpg.tiles"))).size());
    EXPECT_EQ(info.pictureSize, QFileInfo(QString::fromStdString(path("alps.geomap.jpg"))).size());
    std::string digest, error;
    ASSERT_TRUE(FileHash(path("alps.geomap.jpg.tiles"), digest, error));
    EXPECT_EQ(info.hashCode.toStdString(), digest);
    // The provider the map was designed with gives way to the one it was made from.
    EXPECT_EQ(info.name, "Resort - OpenStreetMap");
    EXPECT_EQ(info.localId, "alps.geomap");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path("alps.geomap.thumb.jpg"))));
    EXPECT_FALSE(doc->IsModified());

    // The picture as loaded: its reduced copies, and the entry drawn at a width.
    ASSERT_NE(doc->picture(), nullptr);
    EXPECT_EQ(doc->picture()->reducedCopies(),
              QStringList({QString::fromStdString(path("alps.geomap.jpg")),
                           QString::fromStdString(path("alps.geomap.1.jpg"))}));

    // Index pages: one per downloaded zoom in the download folder, one per level in
    // the work folder, with their titles and CR LF line ends.
    const QDir download(QString::fromStdString(path("alps.geomap OSM.Mapnik")));
    EXPECT_EQ(download.entryList({"*.html"}), QStringList({"tiles_17.html", "tiles_18.html"}));
    const QString page18 = readText(download.filePath("tiles_18.html"));
    EXPECT_TRUE(page18.contains("    <title>OpenStreetMap Zoom 18 tiles</title>\r\n"));
    EXPECT_TRUE(page18.contains(QString("<tr><td><img src='18_%1_%2'></td>").arg(range.westColumn).arg(range.northRow)));
    EXPECT_TRUE(page18.endsWith("</table></body></html>\r\n"));
    const QDir work(QString::fromStdString(path("alps.geomap files")));
    EXPECT_EQ(work.entryList({"*.html"}), QStringList({"tiles_0.html", "tiles_1.html", "tiles_2.html"}));
    EXPECT_TRUE(readText(work.filePath("tiles_2.html")).contains("<title>Quenlar Zoom 2 tiles Tiles</title>\r\n"));
    EXPECT_EQ(work.entryList({"*.jpg"}).size(), qsizetype(tiles.size()));

    // The finished map opens again, picture and archive hash checked.
    RecordingPrompt openPrompt;
    EXPECT_TRUE(reopens(D, openPrompt)) << (openPrompt.texts.empty() ? "" : openPrompt.texts.front());
}

TEST_F(GeoVersion, ReducedCopiesStopAtTheFirstMissingAndAreChosenByDrawnWidth)
{
    // A picture of 1000 pixels with copies 1 and 2, then a gap before 4.
    QImage picture(1000, 600, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    const QString base = m_dir.filePath("map.geomap");
    ASSERT_TRUE(picture.save(base + ".jpg"));
    ASSERT_TRUE(picture.scaled(500, 300).save(base + ".1.jpg"));
    ASSERT_TRUE(picture.scaled(250, 150).save(base + ".2.jpg"));
    ASSERT_TRUE(picture.scaled(62, 37).save(base + ".4.jpg"));
    VelmPicture loaded;
    ASSERT_TRUE(loaded.load(base + ".jpg"));
    EXPECT_EQ(loaded.reducedCopies(), QStringList({base + ".jpg", base + ".1.jpg", base + ".2.jpg"}));

    const struct {
        int drawn;
        QString file;
    } cases[] = {
        {1000, base + ".jpg"}, {500, base + ".jpg"},   {499, base + ".1.jpg"},
        {250, base + ".1.jpg"}, {249, base + ".2.jpg"}, {10, base + ".2.jpg"}, // limited to the last entry
    };
    for (const auto &c : cases)
        EXPECT_EQ(loaded.reducedCopyFor(c.drawn), c.file) << c.drawn;
    // The rule itself: smallest k with 2 s 2^k >= W, at most the last entry.
    EXPECT_EQ(ReducedCopyIndex(4000, 8000, 4), 0);
    EXPECT_EQ(ReducedCopyIndex(3999, 8000, 4), 1);
    EXPECT_EQ(ReducedCopyIndex(1000, 8000, 4), 2);
    EXPECT_EQ(ReducedCopyIndex(100, 8000, 4), 3);
    EXPECT_EQ(ReducedCopyIndex(100, 8000, 1), 0);
}

TEST_F(GeoVersion, ZoomRulesHighestZeroAndLowestAboveHighest)
{
    const GeoBounds area = resortArea();
    const struct {
        const char *provider;
        int lowest, highest;
        int usedLowest, usedHighest;
    } cases[] = {
        // 0 stands for the provider's highest (15 for ArcGIS/USA).
        {"ArcGIS.USA", 1, 0, 1, 15},
        // A lowest above the highest is lowered to it: a single zoom, whose archive
        // still goes on with levels scaled from its picture.
        {"ArcGIS.World", 18, 17, 17, 17},
        // A highest above what the area allows is lowered to it.
        {"OSM.Cycle", 16, 18, 16, 18},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.provider);
        const std::string D = path("zoom" + std::to_string(++n) + ".geomap.velm");
        auto doc = newGeoDocument(D, area);
        GeoVersionRun run;
        RecordingPrompt prompt;
        ASSERT_TRUE(GenerateGeoVersion(*doc, D, provider(c.provider), area, c.lowest, c.highest, false, nullptr,
                                       prompt, &run));
        EXPECT_EQ(run.highest, c.usedHighest);
        EXPECT_EQ(run.lowest, c.usedLowest);
        EXPECT_EQ(QImage(QString::fromStdString(geoPicturePath(D))).size(), pictureSizeAt(area, c.usedHighest));
        // Without keep files no work folder stays; the download cache does.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(geoWorkFolder(D))));
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(geoDownloadFolder(D, provider(c.provider)))));
        // Every level down to the first of 8 tiles or fewer, each level the area at
        // its zoom.
        // Reduced copies for the downloaded zooms below the highest.
        const auto tiles = archiveTiles(geoArchivePath(D));
        int level = 0;
        for (int z = c.usedHighest; z > 0; --z, ++level) {
            const QSize s = pictureSizeAt(area, z);
            const int expected = ((s.width() + 255) / 256) * ((s.height() + 255) / 256);
            EXPECT_EQ(levelCount(tiles, level), expected) << "zoom " << z;
            if (level > 0) {
                const QString copy = QString::fromStdString(geoReducedCopyPath(D, level));
                EXPECT_EQ(QFileInfo::exists(copy), z >= c.usedLowest) << "zoom " << z;
                if (z >= c.usedLowest) {
                    EXPECT_EQ(QImageReader(copy).size(), s) << "zoom " << z;
                }
            }
            if (expected <= 8)
                break;
        }
        EXPECT_EQ(levelCount(tiles, level + 1), 0);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(geoReducedCopyPath(D, level + 1))));
        if (std::string(c.provider) == "ArcGIS.World") {
            EXPECT_GE(level, 1); // levels made from the single zoom's picture
        }
    }
}

TEST_F(GeoVersion, ANameThatHoldsTheProvidersNameStaysAsItIs)
{
    const GeoBounds area = tileArea(15, 17088, 11590, 1, 1);
    const struct {
        QString before, after;
    } cases[] = {
        {"Zermatt - Bing/Normal", "Zermatt - Bing/Normal"},
        {"Bing/Normal of Zermatt", "Bing/Normal of Zermatt"},
        {"Zermatt", "Zermatt - Bing/Normal"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string D = path("name" + std::to_string(++n) + ".geomap.velm");
        auto doc = newGeoDocument(D, area);
        doc->info().name = c.before;
        RecordingPrompt prompt;
        ASSERT_TRUE(GenerateGeoVersion(*doc, D, provider("Bing.Normal"), area, 15, 15, false, nullptr, prompt));
        EXPECT_EQ(doc->info().name, c.after);
    }
}

TEST_F(GeoVersion, ACancelLeavesTheMapAsItWasReadyToBeMadeAgain)
{
    const GeoBounds area = resortArea();
    const std::string D = path("stopped.geomap.velm");
    auto doc = newGeoDocument(D, area);
    ASSERT_TRUE(doc->OnSaveDocument(D, m_prompt));
    const QString before = readText(QString::fromStdString(D));
    RecordingPrompt prompt;
    VelmGenerateGeoTask task(*doc, provider("OSM.Mapnik"), area, 18, 18, D, false, prompt);
    EXPECT_EQ(task.title(), "Generating map...");
    // Every progress report is posted, so the stop lands on a chosen tile.
    std::int64_t tick = 0;
    task.progress().setClock([&tick] { return tick += 1000; });
    int archiving = 0;
    const SynchronousTaskRun sync = runTaskSynchronously(task, [&](const TaskNotice &notice) {
        if (notice.code == TaskProgress && notice.state.status == "Archiving tiles" && ++archiving == 3)
            task.progress().stop();
    });
    EXPECT_TRUE(sync.stopped);
    EXPECT_FALSE(task.succeeded());
    const GeoVersionRun &run = task.lastRun();
    EXPECT_TRUE(run.cancelled);
    EXPECT_FALSE(run.saved);

    // Nothing under the map's names: the document as it was, no picture, no archive;
    // the tiles archived before the stop wait under the unfinished archive's name.
    EXPECT_EQ(readText(QString::fromStdString(D)), before);
    for (const std::string &file : std::vector<std::string>{geoPicturePath(D), geoArchivePath(D), partialNameOf(geoPicturePath(D))})
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file))) << file;
    EXPECT_EQ(archiveTiles(partialNameOf(geoArchivePath(D))).size(), 2u);
    EXPECT_EQ(run.archivedTiles, 2);
    CVelmDoc reopened;
    RecordingPrompt openPrompt;
    ASSERT_TRUE(reopened.OnOpenDocument(D, openPrompt));
    EXPECT_TRUE(reopened.inGeoDesign());

    // Made again, it is made whole.
    VelmGenerateGeoTask again(reopened, provider("OSM.Mapnik"), area, 18, 18, D, false, prompt);
    again.Run(again.progress());
    EXPECT_TRUE(again.succeeded()) << again.progress().errorText();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(partialNameOf(geoArchivePath(D)))));
    EXPECT_EQ(QImage(QString::fromStdString(geoPicturePath(D))).size(), pictureSizeAt(area, 18));
    EXPECT_FALSE(reopened.inGeoDesign());
}

TEST_F(GeoVersion, ANewDocumentTakesTheSourceButNotItsPictureOrServerMap)
{
    CVelmDoc source;
    source.info().name = "Resort";
    source.info().id = "4711";
    source.info().hashCode = "0123456789abcdef0123456789abcdef";
    source.info().tilesSize = 5000;
    source.info().description = "Runs and lifts";
    CalibrationSettings settings;
    settings.p1 = 3.5;
    settings.p2 = 1.5;
    source.setCalibration(settings);
    const GeoBounds area = MakeGeoBounds(46.0, 7.7, 46.1, 7.8);

    const std::string D = path("resort.geomap.velm");
    CVelmDoc doc;
    InitGeoVersion(doc, source, D, area);
    const MapInfo &info = doc.info();
    EXPECT_EQ(doc.documentPath(), D);
    EXPECT_EQ(doc.calibration().p1, 3.5);
    EXPECT_EQ(info.tileSource, 13);
    EXPECT_EQ(info.tileSize, 256);
    EXPECT_EQ(info.tilesSize, 0);
    EXPECT_EQ(info.name, "Resort - OpenPisteMap");
    EXPECT_EQ(info.description, "Runs and lifts");
    EXPECT_EQ(info.localId, "resort.geomap");
    EXPECT_TRUE(info.id.isEmpty());
    EXPECT_TRUE(info.hashCode.isEmpty());
    const GeoPoint expected[] = {{46.1, 7.7}, {46.0, 7.7}, {46.1, 7.8}, {46.0, 7.8}};
    ASSERT_EQ(doc.points().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(doc.points()[i].lat, expected[i].lat) << i;
        EXPECT_EQ(doc.points()[i].lon, expected[i].lon) << i;
        EXPECT_EQ(doc.points()[i].x, 0.0);
        EXPECT_EQ(doc.points()[i].y, 0.0);
    }

    // Saved, it opens without a picture (the area is designed first).
    ASSERT_TRUE(doc.OnSaveDocument(D, m_prompt));
    CVelmDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(D, m_prompt));
    EXPECT_FALSE(reopened.hasPicture());
    EXPECT_EQ(reopened.points().size(), 4u);

    // A stop before anything: an archive that cannot be started leaves it alone.
    RecordingPrompt prompt;
    const std::string elsewhere = path("missing-folder/resort.geomap.velm");
    EXPECT_FALSE(GenerateGeoVersion(reopened, elsewhere, provider("OSM.Mapnik"), area, 1, 0, false, nullptr, prompt));
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"Failed to open archive"});
    EXPECT_EQ(reopened.documentPath(), D);
    EXPECT_EQ(reopened.points()[0].x, 0.0);
    EXPECT_EQ(reopened.info().tileSource, 13);
}

class RecordingView : public DocumentView {
public:
    void OnUpdate(DocumentView *, int code, const void *) override { codes.push_back(code); }
    std::vector<int> codes;
};

TEST_F(GeoVersion, TheDesignTaskChecksTheModeAndTellsTheOtherViewsWhenDone)
{
    const GeoBounds area = tileArea(15, 17088, 11590, 1, 1);
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "finished");
        const std::string D = path(cancel ? "c.geomap.velm" : "f.geomap.velm");
        auto doc = newGeoDocument(D, area);
        RecordingView design, other;
        doc->AddView(&design);
        doc->AddView(&other);
        int modeChecks = 0;
        RecordingPrompt prompt;
        VelmGenerateGeoTaskAndOpenDoc task(*doc, provider("OSM.Mapnik"), area, 15, 15, D, false, prompt, &design,
                                           [&modeChecks] { ++modeChecks; });
        if (cancel)
            task.progress().stop();
        runTaskSynchronously(task);
        EXPECT_EQ(task.succeeded(), !cancel);
        EXPECT_EQ(modeChecks, cancel ? 0 : 1);
        const bool told = std::find(other.codes.begin(), other.codes.end(), 11) != other.codes.end();
        EXPECT_EQ(told, !cancel);
        EXPECT_EQ(std::count(design.codes.begin(), design.codes.end(), 11), 0);
        doc->RemoveView(&design);
        doc->RemoveView(&other);
    }
}

// The windows read the document while the task runs: the task works on a copy opened
// from the saved design, and the document becomes the made map only when the task
// ends, on the windows' thread. A run that cannot open its archive changes nothing.
TEST_F(GeoVersion, TheDesignTaskWorksOnACopyThatTheDocumentTakesOverAtTheEnd)
{
    const GeoBounds area = tileArea(15, 17088, 11590, 1, 1);
    const std::string D = path("w.geomap.velm");
    auto doc = newGeoDocument(D, area);
    ASSERT_TRUE(doc->OnSaveDocument(D, m_prompt));
    RecordingView design, other;
    doc->AddView(&design);
    doc->AddView(&other);
    RecordingPrompt prompt;
    int modeChecks = 0;
    VelmGenerateGeoTaskAndOpenDoc task(*doc, provider("OSM.Mapnik"), area, 15, 15, D, false, prompt, &design,
                                       [&modeChecks] { ++modeChecks; });
    task.Run(task.progress());
    ASSERT_TRUE(task.succeeded()) << (prompt.texts.empty() ? "" : prompt.texts.front());
    // Made and saved, but not yet into the windows' document.
    EXPECT_GT(QFileInfo(QString::fromStdString(geoArchivePath(D))).size(), 0);
    EXPECT_EQ(doc->info().tilesSize, 0);
    EXPECT_EQ(doc->picture(), nullptr);
    EXPECT_EQ(doc->points()[3].x, 0);
    EXPECT_TRUE(other.codes.empty());

    task.OnFinish(task.progress(), false, "");
    EXPECT_EQ(modeChecks, 1);
    ASSERT_NE(doc->picture(), nullptr);
    EXPECT_EQ(doc->info().tilesSize, QFileInfo(QString::fromStdString(geoArchivePath(D))).size());
    EXPECT_EQ(doc->points()[3].x, doc->info().width);
    EXPECT_EQ(doc->documentPath(), D);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_NE(std::find(other.codes.begin(), other.codes.end(), 11), other.codes.end());
    doc->RemoveView(&design);
    doc->RemoveView(&other);

    // The archive cannot be made (its name is taken by a folder): nothing changes.
    const std::string E = path("x.geomap.velm");
    auto untouched = newGeoDocument(E, area);
    ASSERT_TRUE(untouched->OnSaveDocument(E, m_prompt));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(geoArchivePath(E))));
    untouched->RecordUndo("Reset area");
    VelmGenerateGeoTaskAndOpenDoc failing(*untouched, provider("OSM.Mapnik"), area, 15, 15, E, false, prompt,
                                          nullptr, [] {});
    failing.Run(failing.progress());
    failing.OnFinish(failing.progress(), false, "");
    EXPECT_FALSE(failing.succeeded());
    EXPECT_EQ(untouched->picture(), nullptr);
    EXPECT_TRUE(untouched->undoStack().canUndo());
}

// Faults of the tile server: each test has a server of its own.
class GeoVersionFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    std::string path(const std::string &name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }
    QTemporaryDir m_dir;
};

TEST_F(GeoVersionFaults, ABigTileStopsTheRunAndLeavesNothingBehind)
{
    LoopbackDevServer server({"--big-tile-layer", "OSM.Mapnik:0"});
    ASSERT_TRUE(server.started()) << server.startError();
    useTileServer(server.base());
    const GeoBounds area = tileArea(18, 136250, 92500, 3, 2);
    const std::string D = path("big.geomap.velm");
    auto doc = newGeoDocument(D, area);
    RecordingPrompt prompt;
    GeoVersionRun run;
    EXPECT_FALSE(GenerateGeoVersion(*doc, D, provider("OSM.Mapnik"), area, 18, 18, false, nullptr, prompt, &run));
    ASSERT_FALSE(prompt.texts.empty());
    EXPECT_EQ(prompt.texts.front(), "Tile corrupted 18_136250_92500");
    EXPECT_TRUE(run.stopped);
    EXPECT_FALSE(run.cancelled);
    EXPECT_EQ(run.downloaded, 1);
    EXPECT_FALSE(run.saved);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(geoPicturePath(D))));
    // The refused tile is not kept: the next run asks the server again.
    EXPECT_FALSE(QFileInfo::exists(
        QString::fromStdString(geoDownloadFolder(D, provider("OSM.Mapnik")) + "/18_136250_92500")));
}

TEST_F(GeoVersionFaults, AMissingTileIsAPlaceholderInThePictureButNeverInTheCache)
{
    // Row 92496 is one whose northern edge, turned into degrees and back into pixels,
    // comes out a pixel short: the tiles must still sit on exact pixel rows.
    const GeoBounds area = tileArea(18, 136250, 92496, 3, 3);
    const std::string D = path("gap.geomap.velm");
    const std::string firstTile = geoDownloadFolder(D, provider("ArcGIS.World")) + "/18_136250_92496";
    auto doc = newGeoDocument(D, area);
    {
        // The host answers no tile: fewer than kGeoMissingTilesInARow, so each one
        // is drawn as the placeholder and what becomes of the run is the caller's.
        LoopbackDevServer down({"--unreachable-layer", "ArcGIS.World:0"});
        ASSERT_TRUE(down.started()) << down.startError();
        useTileServer(down.base());
        struct Case {
            MissingTiles policy;
            UserPrompt::Answer answer;
            bool made;
        };
        for (const Case c : {Case{MissingTiles::Refuse, UserPrompt::Answer::Yes, false},
                             Case{MissingTiles::Ask, UserPrompt::Answer::No, false},
                             Case{MissingTiles::Ask, UserPrompt::Answer::Yes, true},
                             Case{MissingTiles::Accept, UserPrompt::Answer::No, true}}) {
            SCOPED_TRACE(int(c.policy));
            RecordingPrompt prompt(c.answer);
            GeoVersionRun run;
            EXPECT_EQ(GenerateGeoVersion(*doc, D, provider("ArcGIS.World"), area, 18, 18, false, nullptr, prompt, &run,
                                         c.policy),
                      c.made);
            EXPECT_EQ(run.missing, 9);
            EXPECT_EQ(run.saved, c.made);
            ASSERT_EQ(prompt.texts.size(), 1u);
            EXPECT_EQ(prompt.texts[0].rfind("9 map tiles could not be downloaded (18_136250_92496, ", 0), 0u)
                << prompt.texts[0];
            // Never in the cache, whatever became of the run.
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(firstTile)));
            EXPECT_EQ(QFileInfo::exists(QString::fromStdString(geoPicturePath(D))), c.made);
            if (c.made)
                EXPECT_GT(strongRedPixels(QImage(QString::fromStdString(geoPicturePath(D))), QRect(0, 0, 256, 256)), 20);
        }
    }
    // Back on line, the next run fetches every tile: no placeholder is left.
    LoopbackDevServer up;
    ASSERT_TRUE(up.started()) << up.startError();
    useTileServer(up.base());
    RecordingPrompt prompt;
    ASSERT_TRUE(GenerateGeoVersion(*doc, D, provider("ArcGIS.World"), area, 18, 18, false, nullptr, prompt));
    const QImage picture(QString::fromStdString(geoPicturePath(D)));
    ASSERT_EQ(picture.size(), pictureSizeAt(area, 18));
    EXPECT_EQ(strongRedPixels(picture, picture.rect()), 0);
    expectTilesInPlace(picture, area, 18);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(firstTile)));
}

TEST_F(GeoVersionFaults, AHostThatIsDownStopsTheRunAfterTenTilesInARow)
{
    LoopbackDevServer down({"--unreachable-layer", "ArcGIS.World:0"});
    ASSERT_TRUE(down.started()) << down.startError();
    useTileServer(down.base());
    const GeoBounds area = tileArea(18, 136250, 92496, 4, 4);
    const std::string D = path("down.geomap.velm");
    auto doc = newGeoDocument(D, area);
    RecordingPrompt prompt;
    GeoVersionRun run;
    EXPECT_FALSE(GenerateGeoVersion(*doc, D, provider("ArcGIS.World"), area, 18, 18, false, nullptr, prompt, &run,
                                    MissingTiles::Accept));
    EXPECT_EQ(run.downloaded, kGeoMissingTilesInARow);
    ASSERT_EQ(prompt.texts.size(), 1u);
    EXPECT_EQ(prompt.texts[0].rfind("Failed to download map tile 18_136251_92498\n10 tiles in a row", 0), 0u)
        << prompt.texts[0];
    EXPECT_FALSE(run.saved);
}

} // namespace
