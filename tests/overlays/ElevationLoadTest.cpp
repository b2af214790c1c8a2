// Loading the elevation overlay of a map document: tiles from the development
// server, the cache file beside the document, the boundary contour and the picture
// positions of the contour nodes.

#include "model/DelaunayMesh.h"
#include "model/VelmDoc.h"
#include "overlays/elevation/ContourSet.h"
#include "overlays/elevation/ElevationData.h"
#include "overlays/elevation/ElevationGrid.h"
#include "overlays/elevation/SrtmTile.h"
#include "platform/Deployment.h"
#include "platform/UserPrompt.h"
#include "support/LoopbackDevServer.h"
#include "support/RecordingPrompt.h"
#include "support/SyntheticMap.h"
#include "support/TiePoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velm;
using velm::testing::LoopbackDevServer;
using velm::testing::RecordingPrompt;

namespace {

// Converts a standard string path to a QString.
QString q(const std::string &s) { return QString::fromStdString(s); }

// The folder that SrtmTile uses for downloaded tiles.
QDir tileFolder()
{
    return QDir(q(SrtmTile::Folder()));
}

// Removes only the files in the tile folder, not the folder itself, so each test starts without a
// tile.
void clearTileFolder()
{
    if (SrtmTile::Folder().empty())
        return; // never the working folder that an empty path would name
    QDir folder = tileFolder();
    for (const QString &name : folder.entryList(QDir::Files))
        folder.remove(name);
}

// Replaces only srtmBase in the current deployment, so tile downloads go to base.
void pointSrtmAt(const std::string &base)
{
    Deployment d = deployment();
    d.srtmBase = base;
    setDeployment(d);
}

class LoadElevationTest : public ::testing::Test {
protected:
    // The server's data are made by its make-srtm tool for tile N46E007, so the server holds that
    // tile.
    LoadElevationTest()
        : server([](const QString &data, int) {
            return velm::testing::runDevServerTool({"make-srtm", "--data", data, "N46E007"});
        })
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << server.startError();
        ASSERT_TRUE(dir.isValid());
        // Downloads go to this test's server, and the emptied tile folder forces the first load to
        // download.
        pointSrtmAt(server.base());
        clearTileFolder();
        // The document is saved into the temporary folder, where LoadElevation derives its cache
        // path from the document's path.
        path = dir.filePath("Trail map.velm").toStdString();
        const velm::testing::SyntheticMap map;
        doc.setPictureSize(map.width, map.height);
        doc.setHasPicture(true);
        // Twelve tie points from the synthetic map give the document its calibration.
        const TiePointSet points = map.points(12);
        for (std::size_t i = 0; i < points.size(); ++i)
            doc.points().add(points[i]);
        doc.SetModifiedFlag(true);
        // Saving clears the modified flag, and the prompt is cleared so each test sees only its
        // own messages.
        ASSERT_TRUE(doc.OnSaveDocument(path, prompt));
        ASSERT_FALSE(doc.IsModified());
        prompt.texts.clear();
    }

    void expectPicturesFollowTheCalibration()
    {
        // The picture position stored with each contour node must equal a fresh conversion of its
        // geographic position under the current calibration.
        for (const auto &contour : doc.contourSet().contours)
            for (const ContourNode &node : contour->nodes) {
                const PicturePoint p = doc.GeoToPictureInside(node.geo);
                ASSERT_EQ(node.picture.x, p.x);
                ASSERT_EQ(node.picture.y, p.y);
            }
    }

    LoopbackDevServer server;
    QTemporaryDir dir;
    std::string path;
    CVelmDoc doc;
    RecordingPrompt prompt;
};

} // namespace

TEST_F(LoadElevationTest, DownloadsCachesAndReadsTheCacheUntilTheMapChanges)
{
    // The cache takes the document's name with .ele, in the same folder.
    const std::string cache = dir.filePath("Trail map.ele").toStdString();
    EXPECT_EQ(ElevationCachePath(doc), cache);

    // On failure, the first prompt message is printed.
    ASSERT_TRUE(LoadElevation(doc, nullptr, prompt)) << (prompt.texts.empty() ? "" : prompt.texts[0]);
    EXPECT_TRUE(prompt.texts.empty());
    ASSERT_NE(doc.elevationGrid(), nullptr);
    const std::vector<std::int16_t> samples = doc.elevationGrid()->samples;
    EXPECT_TRUE(QFile::exists(q(cache)));
    // The tile stays unpacked in the tile folder, and the downloaded zip is not kept.
    EXPECT_TRUE(tileFolder().exists("N46E007.hgt"));
    EXPECT_FALSE(tileFolder().exists("N46E007.hgt.zip"));

    const ContourSet &set = doc.contourSet();
    // The boundary is the last contour, so there is at least one height contour before it.
    ASSERT_GE(set.contours.size(), 2u);
    EXPECT_GT(set.segmentCount, 0);
    const Contour &boundary = *set.contours.back();
    EXPECT_EQ(boundary.level, Contour::kBoundaryLevel);
    const std::vector<GeoPoint> hull = ConvexHull(doc.points());
    // The boundary follows the convex hull of the tie points. Node 1 is the first hull point and
    // node 11 reaches the second, so each edge takes 11 nodes. The first and last nodes are equal,
    // closing the line.
    ASSERT_EQ(boundary.nodes.size(), 1 + 11 * (hull.size() - 1) + 1);
    EXPECT_EQ(boundary.nodes.front().geo.lat, boundary.nodes.back().geo.lat);
    EXPECT_EQ(boundary.nodes.front().geo.lon, boundary.nodes.back().geo.lon);
    EXPECT_EQ(boundary.nodes[1].geo.lat, hull[0].lat); // i = 0 repeats the edge's start
    EXPECT_EQ(boundary.nodes[11].geo.lon, hull[1].lon);
    expectPicturesFollowTheCalibration();
    // With a linear calibration, the area equals the picture's width times its height.
    if (doc.IsLinear()) {
        EXPECT_EQ(set.area, double(doc.width()) * doc.height());
    }

    // Unchanged: the cache is read, no tile is needed (none there, none reachable).
    clearTileFolder();
    // No one listens on this port, so any download attempt would fail.
    pointSrtmAt("http://127.0.0.1:" + std::to_string(velm::testing::closedLoopbackPort()));
    ASSERT_TRUE(LoadElevation(doc, nullptr, prompt));
    EXPECT_EQ(doc.elevationGrid()->samples, samples);
    EXPECT_FALSE(tileFolder().exists("N46E007.hgt"));

    // An edit moves the contours on the picture with the calibration; the save drops
    // the cache, so the next load needs the tiles again.
    const velm::testing::SyntheticMap map;
    // The new point sits 40 pixels right of and 25 up from where the map puts that place, so the
    // calibration changes.
    const GeoPoint g = map.geoOf(2100, 1400);
    ASSERT_NE(doc.AddPoint(velm::testing::tiePointAt(2100 + 40, 1400 - 25, g.lat, g.lon)), nullptr);
    // Adding a point moves the contours' picture positions at once.
    expectPicturesFollowTheCalibration();
    ASSERT_TRUE(doc.OnSaveDocument(path, prompt));
    EXPECT_FALSE(QFile::exists(q(cache)));
    // With no cache, an empty tile folder and no server, the load fails with the download message.
    EXPECT_FALSE(LoadElevation(doc, nullptr, prompt));
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"Failed to download srtm data"});

    // Back on the server, the tile is fetched again and a new cache is written.
    pointSrtmAt(server.base());
    prompt.texts.clear();
    ASSERT_TRUE(LoadElevation(doc, nullptr, prompt));
    EXPECT_TRUE(QFile::exists(q(cache)));
    EXPECT_TRUE(tileFolder().exists("N46E007.hgt"));
}

TEST_F(LoadElevationTest, DownloadsThatAreNoTileLeaveNothingBehind)
{
    // The server's own tile made 10 bytes long: a sound zip of no tile.
    QFile shortTile(QDir(server.dataFolder()).filePath("srtm/N46E007.hgt"));
    ASSERT_TRUE(shortTile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    shortTile.write("0123456789");
    shortTile.close();
    // The other replies come from the test route; the tile's path follows as a query
    // value it ignores.
    const std::string bytes = server.base() + "/test/bytes?";
    // 31457281 bytes is 30 MiB plus one, refused whether its length is announced or it arrives in
    // chunks. A reply that is no zip gives the archive error, and a zip with a wrong-sized tile
    // gives the storage message.
    const struct {
        const char *what;
        std::string base;
        std::string message; // its beginning
    } cases[] = {
        {"30 MiB + 1 bytes, announced", bytes + "n=31457281&x=", "Failed to download srtm data"},
        {"30 MiB + 1 bytes, in chunks", bytes + "n=31457281&chunked=1&x=", "Failed to download srtm data"},
        {"no zip", bytes + "n=100&x=", "Error opening archive: "},
        {"a zip of no tile", server.base(), "Invalid data storage"},
    };
    // Each reply must give exactly one message with the expected start and leave no file in the
    // tile folder, hidden ones included.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pointSrtmAt(c.base);
        prompt.texts.clear();
        EXPECT_FALSE(LoadElevation(doc, nullptr, prompt));
        ASSERT_EQ(prompt.texts.size(), 1u);
        EXPECT_EQ(prompt.texts[0].substr(0, c.message.size()), c.message);
        EXPECT_EQ(tileFolder().entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
}

TEST_F(LoadElevationTest, AFileWhereTheTileFolderBelongsIsReportedAndNothingIsWrittenElsewhere)
{
    // What an icon of that name once left there.
    const QString folder = tileFolder().absolutePath();
    // A file written at the folder's own path keeps the folder from being created.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocking(folder);
        ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
        blocking.write("an icon");
    }
    // The working folder is switched to an empty one, so a file written by relative path would
    // land there and be seen.
    QTemporaryDir work;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    const bool loaded = LoadElevation(doc, nullptr, prompt);
    // The working folder is restored before any assertion, so a failure cannot leave it changed.
    QDir::setCurrent(before);
    const QStringList written = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
    // The blocking file is removed so later tests can create the tile folder again.
    QFile::remove(folder);

    EXPECT_FALSE(loaded);
    // The message names the folder's absolute path.
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"Cannot create the folder '" + folder.toStdString() +
                                                     "': a file of that name is in the way"});
    EXPECT_EQ(written, QStringList{});
}

TEST_F(LoadElevationTest, TooLargeAnAreaKeepsTheEarlierGrid)
{
    ASSERT_TRUE(LoadElevation(doc, nullptr, prompt));
    const ElevationGrid *before = doc.elevationGrid();
    const std::vector<std::int16_t> samples = before->samples;
    const GeoPoint first = doc.points()[0].geo();
    // A point 1.2 degrees south of the first one stretches the area beyond what the load accepts.
    doc.AddPoint(velm::testing::tiePointAt(100, 2900, first.lat - 1.2, first.lon));
    EXPECT_FALSE(LoadElevation(doc, nullptr, prompt));
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"Map is too large to show elevation data"});
    // The refused load keeps the same grid object and its samples but clears the contours.
    EXPECT_EQ(doc.elevationGrid(), before);
    EXPECT_EQ(doc.elevationGrid()->samples, samples);
    EXPECT_TRUE(doc.contourSet().contours.empty());
}

TEST_F(LoadElevationTest, FlatTerrainStillGetsItsBoundaryAndMissingTilesAreReported)
{
    // A flat tile put into the tile folder by hand: it is used as it is.
    {
        // Tile N10E020, which the server does not have.
        QFile flat(q(SrtmTile(1200, 10, 20).LocalPath()));
        ASSERT_TRUE(flat.open(QIODevice::WriteOnly));
        QByteArray data(int(SrtmTile::kFileSize), '\0');
        // Each sample's high byte stays zero and its low byte is 200, so every height reads 200.
        for (int i = 0; i < data.size(); i += 2)
            data[i + 1] = char(200);
        ASSERT_EQ(flat.write(data), data.size());
    }
    CVelmDoc flatDoc;
    flatDoc.setPictureSize(1000, 1000);
    flatDoc.setHasPicture(true);
    // The four corners of a 0.1 degree square inside tile N10E020, plus its centre.
    const double corners[][4] = {{0, 0, 10.5, 20.5},     {1000, 0, 10.5, 20.6}, {1000, 1000, 10.4, 20.6},
                                 {0, 1000, 10.4, 20.5},  {500, 500, 10.45, 20.55}};
    for (const auto &c : corners)
        flatDoc.points().add(velm::testing::tiePointAt(c[0], c[1], c[2], c[3]));
    flatDoc.SetModifiedFlag(true);
    // Saving gives the document a path for its cache.
    ASSERT_TRUE(flatDoc.OnSaveDocument(dir.filePath("flat.velm").toStdString(), prompt));
    ASSERT_TRUE(LoadElevation(flatDoc, nullptr, prompt));
    // A flat grid has no height contours, only the boundary.
    ASSERT_EQ(flatDoc.contourSet().contours.size(), 1u);
    EXPECT_EQ(flatDoc.contourSet().contours[0]->level, Contour::kBoundaryLevel);
    // The contour interval is 10, with an index contour every 50.
    EXPECT_EQ(flatDoc.contourSet().interval, 10);
    EXPECT_EQ(flatDoc.contourSet().indexInterval, 50);
    EXPECT_EQ(ElevationAt(*flatDoc.elevationGrid(), 10.45, 20.55), 200);

    // The server has no tile there: 404.
    CVelmDoc away;
    away.setPictureSize(1000, 1000);
    away.setHasPicture(true);
    for (const auto &c : corners)
        away.points().add(velm::testing::tiePointAt(c[0], c[1], c[2] + 2, c[3]));
    away.SetModifiedFlag(true);
    prompt.texts.clear();
    EXPECT_FALSE(LoadElevation(away, nullptr, prompt));
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"Failed to download srtm data"});
}
