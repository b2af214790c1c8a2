// Fetching tiles from the development server: the tile folder as cache that only
// ever holds what a server sent, layered tiles composed from the layers that
// arrived, downloads cut off, stalled, oversized or not pictures at all, and the
// image writer chosen by extension.

#include "platform/Deployment.h"
#include "platform/HttpExchange.h"
#include "platform/UserPrompt.h"
#include "support/LoopbackDevServer.h"
#include "support/RecordingPrompt.h"
#include "tiles/TileFetch.h"
#include "tiles/TileProviders.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace velm;
using velm::testing::closedLoopbackPort;
using velm::testing::LoopbackDevServer;

namespace {

struct RecordingPrompt : velm::testing::RecordingPrompt {
    RecordingPrompt() : velm::testing::RecordingPrompt(Answer::None) {}
};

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

void useClosedTileServer()
{
    useTileServer("http://127.0.0.1:" + std::to_string(closedLoopbackPort()));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The image format of a file as its content shows, whatever its name says.
QByteArray contentFormat(const QString &path)
{
    QByteArray bytes = readAll(path);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).format();
}

// The image at an address, fetched with a plain GET.
QImage fetchImage(const std::string &url)
{
    const std::string base = url.substr(0, url.find('/', 7));
    HttpRequest request;
    request.host = "127.0.0.1";
    request.port = std::stoi(base.substr(base.rfind(':') + 1));
    request.target = url.substr(base.size());
    const HttpResult reply = HttpExchange::perform(request);
    if (!reply.ok)
        return {};
    return QImage::fromData(QByteArray::fromStdString(reply.body)).convertToFormat(QImage::Format_ARGB32);
}

// The placeholder: opaque white, with red text about 12 pixels high centred in the
// tile. Written losslessly, its anti-aliased edges blend only red and white.
void expectPlaceholder(const QImage &decoded, bool lossless = true)
{
    ASSERT_FALSE(decoded.isNull());
    ASSERT_EQ(decoded.size(), QSize(256, 256));
    const QImage tile = decoded.convertToFormat(QImage::Format_ARGB32);
    int left = 256, right = -1, top = 256, bottom = -1, strongRed = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const QColor c = tile.pixelColor(x, y);
            ASSERT_EQ(c.alpha(), 255);
            if (lossless) {
                ASSERT_EQ(c.green(), c.blue()) << x << "," << y; // red over white only
                ASSERT_EQ(c.red(), 255) << x << "," << y;
            }
            if (c.red() - c.green() < 64)
                continue; // white, or almost
            strongRed += c.red() > 200 && c.green() < 100 ? 1 : 0;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_GE(strongRed, 8);
    EXPECT_LE(bottom - top + 1, 16);
    EXPECT_GE(bottom - top + 1, 7);
    EXPECT_GT(right - left + 1, 50); // a line of text, not a dot
    EXPECT_LE(std::abs((left + right) - 255), 4);
    EXPECT_LE(std::abs((top + bottom) - 255), 8);
    for (const QPoint corner : {QPoint(0, 0), QPoint(255, 0), QPoint(0, 255), QPoint(255, 255)}) {
        const QColor c = tile.pixelColor(corner);
        EXPECT_GE(std::min({c.red(), c.green(), c.blue()}), lossless ? 255 : 245);
    }
}

// The top-most opaque pixel of `layers` (listed bottom first) over opaque white.
QColor topMost(const std::vector<QImage> &layers, int x, int y)
{
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const QColor c = it->pixelColor(x, y);
        if (c.alpha() == 255)
            return c;
    }
    return Qt::white;
}

class TileFetch : public ::testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    std::string file(const QString &name) const { return path(name).toStdString(); }
    QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
    RecordingPrompt m_prompt;
};

TEST_F(TileFetch, AnExistingSingleLayerTileIsTakenWithoutTheNetwork)
{
    useClosedTileServer();
    QFile existing(path("10_163_395"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("not even a picture");
    existing.close();

    EXPECT_EQ(GetTile(provider("OSM.Mapnik"), 10, 163, 395, file("10_163_395"), m_prompt), TileStatus::Ok);
    EXPECT_EQ(readAll(path("10_163_395")), QByteArray("not even a picture"));
    EXPECT_TRUE(m_prompt.texts.empty());
}

TEST_F(TileFetch, ASingleLayerTileHoldsTheServersBytesUnchanged)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    useTileServer(server.base());
    const CVelmTileProvider &arcgis = provider("ArcGIS.World");

    ASSERT_EQ(GetTile(arcgis, 10, 163, 395, file("10_163_395.jpg"), m_prompt), TileStatus::Ok);
    // The file keeps the server's PNG, whatever its name says.
    const QByteArray bytes = readAll(path("10_163_395.jpg"));
    EXPECT_TRUE(bytes.startsWith("\x89PNG"));
    const QImage expected = fetchImage(arcgis.FormatTileUrl(0, 10, 163, 395));
    EXPECT_EQ(QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32), expected);
    EXPECT_EQ(entries(), QStringList{"10_163_395.jpg"});
}

TEST_F(TileFetch, WithTheNetworkDownNothingIsCachedAndTheNextRequestAsksAgain)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    for (const char *name : {"4_3_5", "4_3_5.png", "4_3_5.jpg"}) {
        SCOPED_TRACE(name);
        useClosedTileServer();
        EXPECT_EQ(GetTile(provider("OSM.Cycle"), 4, 3, 5, file(name), m_prompt), TileStatus::Unavailable);
        EXPECT_FALSE(QFile::exists(path(name)));
        // Back on line, the tile is fetched: no placeholder stands in its way.
        useTileServer(server.base());
        EXPECT_EQ(GetTile(provider("OSM.Cycle"), 4, 3, 5, file(name), m_prompt), TileStatus::Ok);
        EXPECT_EQ(QImage(path(name)).convertToFormat(QImage::Format_ARGB32),
                  fetchImage(provider("OSM.Cycle").FormatTileUrl(0, 4, 3, 5)));
    }
    EXPECT_TRUE(m_prompt.texts.empty());
}

TEST_F(TileFetch, ACachedFileThatIsNoTileIsFetchedAgainOnce)
{
    LoopbackDevServer server;
    LoopbackDevServer notPicture({"--not-picture-layer", "OSM.Mapnik:0"});
    ASSERT_TRUE(server.started()) << server.startError();
    ASSERT_TRUE(notPicture.started()) << notPicture.startError();
    const CVelmTileProvider &mapnik = provider("OSM.Mapnik");

    // A stalled body from an earlier run, cached under the tile's name.
    QFile stale(path("10_163_395"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("<html>Service temporarily unavailable</html>");
    stale.close();
    useTileServer(server.base());
    FetchedTile got = FetchTileImage(mapnik, 10, 163, 395, file("10_163_395"), m_prompt);
    EXPECT_EQ(got.status, TileStatus::Ok);
    EXPECT_EQ(got.image.convertToFormat(QImage::Format_ARGB32), fetchImage(mapnik.FormatTileUrl(0, 10, 163, 395)));

    // A server that answers 200 with a page: not a tile, and nothing of it is kept.
    useTileServer(notPicture.base());
    got = FetchTileImage(mapnik, 10, 163, 396, file("10_163_396"), m_prompt);
    EXPECT_EQ(got.status, TileStatus::Corrupted);
    EXPECT_FALSE(QFile::exists(path("10_163_396")));
    EXPECT_TRUE(m_prompt.texts.empty());
}

TEST_F(TileFetch, AnOversizedReplyIsCutOffAndNotKept)
{
    LoopbackDevServer server({"--huge-tile-layer", "OSM.Mapnik:0"});
    ASSERT_TRUE(server.started()) << server.startError();
    useTileServer(server.base());
    EXPECT_EQ(GetTile(provider("OSM.Mapnik"), 10, 163, 395, file("10_163_395"), m_prompt), TileStatus::Unavailable);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(TileFetch, ACancelAbortsAStalledDownload)
{
    LoopbackDevServer server({"--stalled-layer", "OSM.Mapnik:0", "--stalled-layer", "TopOSM:1"});
    ASSERT_TRUE(server.started()) << server.startError();
    useTileServer(server.base());
    for (const char *id : {"OSM.Mapnik", "TopOSM"}) {
        SCOPED_TRACE(id);
        QElapsedTimer clock;
        clock.start();
        // Cancelled a moment into the download; the stall itself lasts 30 s.
        const TileCancel cancelled = [&clock] { return clock.elapsed() > 500; };
        EXPECT_EQ(GetTile(provider(id), 10, 163, 395, file("10_163_395"), m_prompt, cancelled), TileStatus::Cancelled);
        EXPECT_LT(clock.elapsed(), 20000);
    }
    EXPECT_FALSE(QFile::exists(path("10_163_395")));
}

TEST_F(TileFetch, ALayeredTileLeavesOutTheUnreachableLayer)
{
    LoopbackDevServer reference;
    LoopbackDevServer server({"--unreachable-layer", "OSM.OPM:2"});
    ASSERT_TRUE(reference.started()) << reference.startError();
    ASSERT_TRUE(server.started()) << server.startError();
    const CVelmTileProvider &opm = provider("OSM.OPM");
    ASSERT_EQ(opm.GetLayerCount(), 4);

    useTileServer(reference.base());
    std::vector<QImage> layers;
    for (int layer = 0; layer < 4; ++layer) {
        layers.push_back(fetchImage(opm.FormatTileUrl(layer, 12, 2132, 1448)));
        ASSERT_EQ(layers.back().size(), QSize(256, 256)) << "layer " << layer;
    }

    // A layer file of an earlier request is no layer of this one when its download fails.
    QImage stale(256, 256, QImage::Format_ARGB32);
    stale.fill(QColor(255, 0, 255));
    ASSERT_TRUE(stale.save(path("12_2132_1448.2"), "png"));
    const QByteArray staleBytes = readAll(path("12_2132_1448.2"));

    useTileServer(server.base());
    ASSERT_EQ(GetTile(opm, 12, 2132, 1448, file("12_2132_1448"), m_prompt), TileStatus::Ok);
    EXPECT_TRUE(m_prompt.texts.empty());
    // The layer files stay; the failed download left the old file as it was.
    QStringList expectedFiles{"12_2132_1448", "12_2132_1448.0", "12_2132_1448.1", "12_2132_1448.2",
                              "12_2132_1448.3"};
    EXPECT_EQ(entries(), expectedFiles);
    EXPECT_EQ(readAll(path("12_2132_1448.2")), staleBytes);

    // No extension: an uncompressed bitmap, so every pixel can be compared.
    EXPECT_EQ(contentFormat(path("12_2132_1448")), "bmp");
    const QImage composed = QImage(path("12_2132_1448")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(composed.size(), QSize(256, 256));
    const std::vector<QImage> arrived{layers[0], layers[1], layers[3]};
    int layerTwoWouldShow = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(composed.pixelColor(x, y), topMost(arrived, x, y)) << x << "," << y;
            layerTwoWouldShow += topMost(layers, x, y) != topMost(arrived, x, y) ? 1 : 0;
        }
    }
    // The missing layer would have changed the tile: the comparison above tells.
    EXPECT_GT(layerTwoWouldShow, 20);
}

TEST_F(TileFetch, ALayeredTileWithoutAnyLayerLeavesNoFile)
{
    useClosedTileServer();
    EXPECT_EQ(GetTile(provider("TopOSM"), 5, 16, 11, file("5_16_11"), m_prompt), TileStatus::Unavailable);
    EXPECT_TRUE(entries().isEmpty());
    // Layered tiles are always fetched again: an existing file does not count.
    QFile old(path("5_16_11"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("from before");
    old.close();
    EXPECT_EQ(GetTile(provider("TopOSM"), 5, 16, 11, file("5_16_11"), m_prompt), TileStatus::Unavailable);
    EXPECT_EQ(readAll(path("5_16_11")), QByteArray("from before"));
    EXPECT_TRUE(m_prompt.texts.empty());
}

TEST_F(TileFetch, ThePlaceholderIsRedTextOnWhite)
{
    expectPlaceholder(MakePlaceholderTile());
}

TEST_F(TileFetch, ACutOffDownloadNeverBecomesATile)
{
    LoopbackDevServer server({"--cut-off-layer", "OSM.Cycle:0", "--cut-off-layer", "TopOSM:2"});
    ASSERT_TRUE(server.started()) << server.startError();
    useTileServer(server.base());

    EXPECT_EQ(GetTile(provider("OSM.Cycle"), 10, 163, 395, file("cycle.png"), m_prompt), TileStatus::Unavailable);

    ASSERT_EQ(GetTile(provider("TopOSM"), 10, 163, 395, file("toposm.png"), m_prompt), TileStatus::Ok);
    // No half file under a layer's name or anywhere else in the folder.
    QStringList expectedFiles{"toposm.png", "toposm.png.0", "toposm.png.1"};
    EXPECT_EQ(entries(), expectedFiles);
    EXPECT_TRUE(m_prompt.texts.empty());
}

TEST_F(TileFetch, AFileThatCannotBeWrittenIsReported)
{
    LoopbackDevServer server;
    ASSERT_TRUE(server.started()) << server.startError();
    useTileServer(server.base());
    struct Case {
        const char *name;
        const char *provider;
        TileStatus status;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"missing-folder/1_0_0", "OSM.Mapnik", TileStatus::Unavailable, {}}, // the download cannot be kept
        {"missing-folder/1_0_0", "OSM.OPM", TileStatus::Unavailable, {}},    // nor any layer
        {"1_0_0.unknown", "OSM.OPM", TileStatus::SaveFailed, {"Failure saving tile"}}, // no writer for the name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.provider);
        RecordingPrompt prompt;
        EXPECT_EQ(GetTile(provider(c.provider), 1, 0, 0, file(c.name), prompt), c.status);
        EXPECT_EQ(prompt.texts, c.messages);
        EXPECT_FALSE(QFile::exists(path(c.name)));
    }
}

// The luminance quantisation table that the IJG encoder uses at a quality, in the
// order of the standard table (natural order).
std::array<int, 64> luminanceTable(int quality)
{
    static const int standard[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::array<int, 64> table{};
    for (int i = 0; i < 64; ++i)
        table[i] = std::clamp((standard[i] * scale + 50) / 100, 1, 255);
    return table;
}

// The first quantisation table of a JPEG file, in natural order; empty if none.
std::vector<int> firstQuantisationTable(const QByteArray &jpeg)
{
    static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const int at = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
    if (at < 0 || at + 5 + 64 > jpeg.size() || (jpeg[at + 4] & 0xF0) != 0)
        return {};
    std::vector<int> table(64);
    for (int i = 0; i < 64; ++i)
        table[zigzag[i]] = static_cast<unsigned char>(jpeg[at + 5 + i]);
    return table;
}

TEST_F(TileFetch, SaveImagePicksTheWriterByExtension)
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(QColor(30, 120, 200));
    for (int i = 0; i < 256; ++i)
        image.setPixelColor(i, i, QColor(250, 240, 10));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("folder.v2"));

    struct Case {
        const char *name;
        const char *format; // as QImageReader recognises the content; "" for no file
    };
    const Case cases[] = {
        {"tile", "bmp"},   {"folder.v2/tile", "bmp"}, {"tile.bmp", "bmp"},  {"tile.jpg", "jpeg"},
        {"tile.JPG", "jpeg"}, {"tile.jpeg", "jpeg"}, {"tile.png", "png"},  {"tile.Png", "png"},
        {"tile.xyz", ""},  {"tile.", "bmp"},     {"tile.dib", "bmp"},  {"tile.JFIF", "jpeg"},
        {"tile.jpe", "jpeg"}, {"tile.gif", ""}, // no GIF writer here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool expectFile = *c.format != '\0';
        EXPECT_EQ(SaveImage(path(c.name), image), expectFile);
        EXPECT_EQ(QFile::exists(path(c.name)), expectFile);
        if (expectFile) {
            EXPECT_EQ(contentFormat(path(c.name)), QByteArray(c.format));
        }
    }

    // The bitmap is uncompressed (BI_RGB or BI_BITFIELDS) and lossless.
    const QByteArray bmp = readAll(path("tile"));
    ASSERT_GT(bmp.size(), 34);
    const int compression = static_cast<unsigned char>(bmp[30]) | static_cast<unsigned char>(bmp[31]) << 8;
    EXPECT_TRUE(compression == 0 || compression == 3) << compression;
    EXPECT_GE(bmp.size(), 256 * 256 * 3);
    EXPECT_EQ(QImage(path("tile")).convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));

    // JPEG at quality 90: the encoder's scaled standard table.
    const std::vector<int> table = firstQuantisationTable(readAll(path("tile.jpg")));
    const std::array<int, 64> q90 = luminanceTable(90);
    EXPECT_EQ(table, std::vector<int>(q90.begin(), q90.end()));
}

TEST_F(TileFetch, SaveImageKeepsTheOldFileWhenWritingFails)
{
    QFile old(path("tile.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old tile");
    old.close();
    EXPECT_FALSE(SaveImage(path("tile.png"), QImage()));
    EXPECT_EQ(readAll(path("tile.png")), QByteArray("old tile"));
    EXPECT_EQ(entries(), QStringList{"tile.png"});
}

} // namespace
